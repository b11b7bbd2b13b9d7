#include "core/ops/ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "core/cortex/testing/cortex_folder_test.h"

#include "core/cortex/cortex.h"
#include "core/links/links.h"

namespace fs = std::filesystem;

namespace quorvane::ops {
namespace {

class OpsTest : public testing::CortexFolderTest {
 protected:
  fs::path put(const std::string& rel) { return touch(rel); }

  // Sets the file's modification and access times to a fixed second long ago.
  static void age(const fs::path& p) {
    const struct timespec times[2] = {{1000, 0}, {2000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  }

  static struct stat stat_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0);
    return st;
  }
};

// The deletion stamp moves the modification time to now and keeps the access time, also for
// a note nobody may write (it goes through the path, not through an open for writing).
TEST_F(OpsTest, MarkDeletedStampsNowAndKeepsAccessTime) {
  for (bool read_only : {false, true}) {
    const fs::path p = put(".trash/notes/Plan.md");
    age(p);
    if (read_only) fs::permissions(p, fs::perms::owner_read);
    const time_t before = ::time(nullptr);
    mark_deleted(*cortex_, ".trash/notes/Plan.md");
    const struct stat st = stat_of(p);
    EXPECT_GE(st.st_mtim.tv_sec, before) << read_only;
    EXPECT_EQ(st.st_atim.tv_sec, 1000) << read_only;
    fs::permissions(p, fs::perms::owner_all);
  }
}

// Stamping never fails: a folder, a missing file and a refused path are left as they are.
TEST_F(OpsTest, MarkDeletedIgnoresWhatItCannotStamp) {
  fs::create_directories(cortex_->root() / ".trash/dir");
  age(cortex_->root() / ".trash/dir");
  mark_deleted(*cortex_, ".trash/dir");
  EXPECT_EQ(stat_of(cortex_->root() / ".trash/dir").st_mtim.tv_sec, 2000);
  mark_deleted(*cortex_, ".trash/missing.md");
  mark_deleted(*cortex_, "../outside.md");
  mark_deleted(*cortex_, "");
  EXPECT_FALSE(fs::exists(cortex_->root() / ".trash/missing.md"));
}

links::Relocation moved(std::initializer_list<std::pair<std::string, std::string>> paths,
                        std::initializer_list<std::pair<std::string, std::string>> titles = {}) {
  links::Relocation r;
  for (const auto& [a, b] : paths) r.paths.emplace(a, b);
  for (const auto& [a, b] : titles) r.titles.emplace(a, b);
  return r;
}

// The prefilter lets through exactly the notes that may mention a moved name: by its file
// name in any letter case, percent-encoded, or by an old title key.
TEST(OpsPrefilter, MatchesMovedNamesInEveryWrittenForm) {
  const auto filter = prefilter(moved({{"projects/Old Plan.md", "archive/Old Plan.md"},
                                       {"projects/img/chart (1).png", "archive/img/chart (1).png"},
                                       {"C# notes.md", "x/C# notes.md"}},
                                      {{"weekly sync", "Weekly"}}));
  ASSERT_NE(filter, nullptr);
  struct {
    const char* text;
    bool want;
  } cases[] = {
      {"see [[old plan]]", true},
      {"see [x](../projects/Old%20Plan.md)", true},
      {"![c](img/chart%20%281%29.png)", true},
      {"![c](img/CHART (1).PNG)", true},
      {"[x](C%23%20notes.md)", true},
      {"[[Weekly Sync]]", true},
      {"nothing to see: plan, chart, notes", false},
      {"Old  Plan", false},
      {"", false},
      {"invalid \xff utf-8 then [[Old Plan]]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(filter->matches(c.text), c.want) << c.text;
}

// Reading a Markdown destination decodes every escape, not only the ones rewriting writes, so
// a name counts as mentioned in any percent-encoded spelling of its characters.
TEST(OpsPrefilter, MatchesNamesEncodedByOtherWriters) {
  const auto filter = prefilter(
      moved({{"notes/Café.md", "archive/Café.md"}, {"notes/Q1, Q2.md", "archive/Q1, Q2.md"}}));
  ASSERT_NE(filter, nullptr);
  struct {
    const char* text;
    bool want;
  } cases[] = {
      {"[c](notes/Caf%C3%A9.md)", true},  {"[c](notes/caf%c3%a9.md)", true},
      {"[q](Q1%2C%20Q2.md)", true},       {"[q](Q1%2c Q2.md)", true},
      {"[c](notes/Caf%C3%A8.md)", false}, {"[q](Q1%2E%20Q2.md)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(filter->matches(c.text), c.want) << c.text;
}

// Regular-expression characters in names are literals.
TEST(OpsPrefilter, NamesAreLiterals) {
  const auto filter =
      prefilter(moved({{"a+b (draft).md", "c/a+b (draft).md"}, {"x.y.md", "c/x.y.md"}}));
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(filter->matches("[[a+b (draft)]]"));
  EXPECT_FALSE(filter->matches("aab (draft)"));
  EXPECT_TRUE(filter->matches("x.y"));
  EXPECT_FALSE(filter->matches("xzy"));
}

// No terms, or too many, mean no prefilter: every note then goes to the full link scan.
TEST(OpsPrefilter, OnlyForOneToFiveThousandTerms) {
  EXPECT_EQ(prefilter(links::Relocation{}), nullptr);
  EXPECT_EQ(prefilter(moved({{".md", "x/.md"}})), nullptr);  // the only term is empty
  EXPECT_NE(prefilter(moved({{"md", "x/md"}})), nullptr);    // too short to lose ".md"

  links::Relocation many;
  for (int i = 0; i < 5001; ++i) {
    many.paths.emplace("f/n" + std::to_string(i) + ".md", "g/n" + std::to_string(i) + ".md");
  }
  EXPECT_EQ(prefilter(many), nullptr);
  many.paths.erase("f/n0.md");
  const auto filter = prefilter(many);
  ASSERT_NE(filter, nullptr);
  EXPECT_TRUE(filter->matches("[[N4999]]"));
  // Duplicates count once: the same name in two folders is one term.
  many.paths.emplace("h/n1.md", "g/x/n1.md");
  EXPECT_NE(prefilter(many), nullptr);
}

TEST(OpsPrefilter, OversizedPatternIsNone) {
  EXPECT_EQ(Prefilter::build({"a", "b"}, 1), nullptr);
  EXPECT_NE(Prefilter::build({"a", "b"}, kPrefilterMaxCompiledBytes), nullptr);
}

}  // namespace
}  // namespace quorvane::ops
