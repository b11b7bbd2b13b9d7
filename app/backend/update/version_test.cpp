/*
 * Tests the parsing the updater relies on: version order, release dates and the version field of a
 * signature's trusted comment. The tests work on plain strings and share no state.
 */
#include "app/backend/update/semver.h"

#include <gtest/gtest.h>

#include "app/backend/update/minisign.h"
#include "app/backend/update/updater.h"

namespace quorvane::app::update {
namespace {

// Malformed text records a failure and yields a default Version, so the calling test can go on.
Version v(std::string_view text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed) << text;
  return parsed.value_or(Version{});
}

// Each version is below the next: numbers, then pre-release precedence, then build metadata.
TEST(Version, Ordering) {
  // Numeric parts compare as numbers, so beta.2 is below beta.11, and a number ranks below a word.
  // A pre-release is below its release, and build metadata above it.
  const char* ascending[] = {
      "0.3.1-alpha",  "0.3.1-alpha.1", "0.3.1-alpha.beta", "0.3.1-beta",
      "0.3.1-beta.2", "0.3.1-beta.11", "0.3.1-rc.1",       "0.3.1",
      "0.3.1+1",      "0.3.1+2",       "0.3.1+10",         "0.3.1+a",
      "0.3.2",        "0.4.0",         "0.10.0",           "1.0.0",
  };
  // Compares neighbours; the rest of the order follows if "less than" is transitive.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i)
    EXPECT_LT(v(ascending[i]), v(ascending[i + 1])) << ascending[i] << " < " << ascending[i + 1];
  EXPECT_EQ(v("1.2.3-rc.1+b.5").to_string(), "1.2.3-rc.1+b.5");
}

TEST(Version, RejectsMalformed) {
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3+",
                          "1.2.x", "v1.2.3", "1.2.3-a..b", "1.2.3-ä"})
    EXPECT_FALSE(parse_version(bad)) << bad;
}

// Release dates keep their offset; the hour has no leading zero and the fraction keeps at
// least one digit.
TEST(ReleaseDate, FormatsAsTheProgramShowsIt) {
  // Trailing zeros of the fraction go, so .1000 shows as .1.
  struct Case {
    const char* rfc3339;
    const char* shown;
  } cases[] = {
      {"2025-06-01T09:05:00Z", "2025-06-01 9:05:00.0 +00:00:00"},
      {"2025-06-01T14:30:00.25+02:00", "2025-06-01 14:30:00.25 +02:00:00"},
      {"2025-06-01t00:00:07.123456789-05:30", "2025-06-01 0:00:07.123456789 -05:30:00"},
      {"2024-02-29 23:59:59.1000Z", "2024-02-29 23:59:59.1 +00:00:00"},
  };
  for (const auto& c : cases) {
    auto d = parse_rfc3339(c.rfc3339);
    ASSERT_TRUE(d) << c.rfc3339;
    EXPECT_EQ(format_date(*d), c.shown);
  }
  // 2025 is not a leap year, so its 29 February is refused while that of 2024 passes above.
  for (const char* bad : {"2025-06-01", "2025-06-01T09:05:00", "2025-13-01T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2025-06-01T09:05:00Zx", "2025-06-01T09:05:00.Z"})
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
}

TEST(TrustedComment, VersionField) {
  EXPECT_EQ(signed_version("timestamp:1\tfile:x\tversion:0.3.2"), "0.3.2");
  // Repeated leading v's are all stripped, and the field may stand anywhere in the comment.
  EXPECT_EQ(signed_version("version:vv0.3.2\tfile:x"), "0.3.2");
  EXPECT_EQ(signed_version("timestamp:1 version:0.3.2"), std::nullopt);  // not a field of its own
  EXPECT_EQ(signed_version("timestamp:1\tfile:x"), std::nullopt);
}

}  // namespace
}  // namespace quorvane::app::update
