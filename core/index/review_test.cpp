// Review dates: calendar arithmetic with months cut back to the month's end, and every
// unreadable base date or interval meaning no review date rather than a default.
#include "core/index/review.h"

#include <gtest/gtest.h>

#include "core/note/meta.h"

namespace quorvane::index {
namespace {

using Opt = std::optional<std::string>;

TEST(Review, DueDates) {
  struct Case {
    Opt verified, created, every, want;
  };
  const Case cases[] = {
      {{}, "2024-01-31", "1m", "2024-02-29"},
      {{}, "2024-01-31", "2w", "2024-02-14"},
      {"2024-02-29", "2020-01-01", "1y", "2025-02-28"},
      {{}, "2024-01-31", "0d", "2024-01-31"},
      {{}, "2024-01-01", {}, "2024-06-29"},  // 180 days by default.
      {{}, "2024-01-31T10:20:30Z", "1d", "2024-02-01"},
      {{}, "2023-12-31", "+2m", "2024-02-29"},
      {{}, "2024-01-15", " 3 w ", "2024-02-05"},
      {{}, "2024-01-15", "\u00a012d\u2003", "2024-01-27"},  // Unicode white space trims.
      {{}, "2024-01-15", "10D", {}},
      {{}, "2024-01-15", "1.5m", {}},
      {{}, "2024-01-15", "-1d", {}},
      {{}, "2024-01-15", "d", {}},
      {{}, "2024-01-15", "+d", {}},
      {{}, "2024-01-15", "", {}},
      {{}, "2024-01-15", "4294967296d", {}},
      {{}, "2024-01-15", "1\u00e9", {}},
      {{}, "2024-3-1", "1d", {}},    // Shorter than 10 bytes.
      {{}, "2024-02-30", "1d", {}},  // Not a calendar date.
      {{}, "2024/01/15", "1d", {}},
      {"soon", "2024-01-15", "1d", {}},  // An unreadable verified date does not fall back.
      {{}, {}, "1d", {}},
      {{}, "9999-12-31", "1d", {}},  // Past the supported range.
      {{}, "2024-01-15", "4294967295y", {}},
      {{}, "2024-01-15", "00000000000007d", "2024-01-22"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(review_due(c.verified, c.created, c.every), c.want)
        << c.verified.value_or("-") << " / " << c.created.value_or("-") << " + "
        << c.every.value_or("-");
  }
}

TEST(Review, FromNoteMeta) {
  note::NoteMeta meta;
  meta.created = "2024-01-31";
  meta.review_every = "1m";
  EXPECT_EQ(review_due(meta), Opt("2024-02-29"));
  meta.verified = "2024-03-01";
  EXPECT_EQ(review_due(meta), Opt("2024-04-01"));
}

TEST(Review, TodayIsAnIsoDate) {
  std::string t = today();
  ASSERT_EQ(t.size(), 10u);
  EXPECT_TRUE(parse_date(t).has_value()) << t;
}

}  // namespace
}  // namespace quorvane::index
