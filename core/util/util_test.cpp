#include "core/util/ulid.h"

#include <sys/resource.h>
#include <unistd.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "core/util/thread_priority.h"
#include "core/util/time.h"
#include "core/util/unicode.h"

namespace quorvane::util {
namespace {

TEST(Ulid, IsTwentySixCrockfordCharactersAndUnique) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_ulid();
    ASSERT_EQ(id.size(), 26u);
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Time, Rfc3339AndDateAreUtc) {
  EXPECT_EQ(rfc3339_utc(1714557600), "2024-05-01T10:00:00Z");
  EXPECT_EQ(utc_date(1714557600), "2024-05-01");
  EXPECT_EQ(rfc3339_now().size(), 20u);
}

// Lengths are scalar values; classes and case follow Unicode, not the C locale.
TEST(Unicode, ClassesCaseAndLengths) {
  EXPECT_EQ(char_count("Ünïcode"), 7u);
  EXPECT_EQ(take_chars("Straße", 5), "Straß");
  EXPECT_EQ(to_lower("ÜNÏCODE STRASSE"), "ünïcode strasse");
  EXPECT_EQ(lower_char(U'İ'), "i̇");
  EXPECT_TRUE(is_alphabetic(U'ß'));
  EXPECT_TRUE(is_numeric(U'Ⅻ'));
  EXPECT_TRUE(is_numeric(U'٣'));
  EXPECT_TRUE(is_whitespace(U'\u3000'));
  EXPECT_TRUE(is_control(U'\u0085'));
  EXPECT_FALSE(valid_utf8("\xff"));
  EXPECT_EQ(lossy("a\xff"), "a\uFFFD");
  EXPECT_EQ(trim("\u3000 x y\t\n"), "x y");
  EXPECT_EQ(nfd("é"), "e\u0301");
}

// The classes answer ASCII without asking ICU; the answers must be ICU's all the same.
TEST(Unicode, AsciiClassesAgreeWithIcu) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const auto u = static_cast<UChar32>(c);
    EXPECT_EQ(is_alphabetic(c), u_hasBinaryProperty(u, UCHAR_ALPHABETIC) != 0) << int(c);
    EXPECT_EQ(is_numeric(c), (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0) << int(c);
    EXPECT_EQ(is_whitespace(c), u_hasBinaryProperty(u, UCHAR_WHITE_SPACE) != 0) << int(c);
  }
  EXPECT_TRUE(is_whitespace(U'\u0085'));
  EXPECT_TRUE(is_whitespace(U'\u00a0'));
  EXPECT_TRUE(is_alphabetic(U'\u00aa'));
}

// Background priority belongs to the thread that asks for it: the rest of the process keeps
// its own, and a thread that is already nicer is never raised.
TEST(ThreadPriority, OnlyTheCallingThreadIsLoweredAndNeverRaised) {
  const int before = thread_nice();
  const int nicer = std::max(before, 15);
  int lowered = -100;
  int kept = -100;
  std::thread([&] {
    set_background_priority();
    lowered = thread_nice();
    std::thread([&] {
      ASSERT_EQ(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nicer), 0);
      set_background_priority();
      kept = thread_nice();
    }).join();
  }).join();
  EXPECT_EQ(lowered, std::max(before, kBackgroundNice));
  EXPECT_EQ(kept, nicer);
  EXPECT_EQ(thread_nice(), before);
}

}  // namespace
}  // namespace quorvane::util
