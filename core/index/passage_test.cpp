/*
 * Checks `cut` against a table of literal texts and limits, then `passage` against notes written
 * to a temporary index. Each fixture test adds its Markdown through `tmp_`, and `get` turns a
 * note's path into the id that `passage` expects. Because the text goes through indexing first,
 * these tests also depend on how a note is split into sections and chunks.
 */
#include "core/index/passage.h"

#include <gtest/gtest.h>

#include "core/index/database.h"
#include "core/index/testing/temp_index.h"

namespace quorvane::index {
namespace {

// `cut` keeps short texts as they are and shortens long ones at their last white space
// within the limit, counting characters.
TEST(Cut, ShortensAtTheLastWhiteSpace) {
  struct Case {
    const char* text;
    std::size_t limit;
    const char* expected;
  };
  const Case cases[] = {
      {"abcd efg  ", 10, "abcd efg  "},
      {"abcd efg  ", 9, "abcd efg\u2026"},
      {"ab cd\tef gh", 7, "ab cd\u2026"},
      {"abcdefghij", 4, "abcd\u2026"},
      {" abcdefghij", 5, "\u2026"},
      {"abc", 0, "\u2026"},
      {"", 0, ""},
      {"\u00e9\u20ac\u20ac\u20ac\u20ac", 5, "\u00e9\u20ac\u20ac\u20ac\u20ac"},
      {"\u20ac\u20ac\u3000\u20ac\u20ac", 4, "\u20ac\u20ac\u2026"},
      {"ab  \u00a0 cd", 6, "ab\u2026"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut(c.text, c.limit), c.expected) << c.text << " / " << c.limit;
  }
}

class PassageTest : public ::testing::Test {
 protected:
  std::optional<Passage> get(std::string_view path, std::string_view heading,
                             std::size_t limit = 1500) {
    auto stmt = tmp_.index().database().prepare("SELECT id FROM notes WHERE path = ?1");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind(1, path));
    auto row = stmt->step();
    // An unknown path becomes an id that no note is expected to have, so `passage` itself gets to
    // answer none.
    std::string id = row && *row ? std::string(stmt->column_text(0)) : std::string("missing");
    auto p = passage(tmp_.index(), id, heading, limit);
    // A database error fails the test here, so it cannot pass for a plain none.
    EXPECT_TRUE(p) << p.error().message();
    return p ? *p : std::nullopt;
  }
  testing::TempIndex tmp_;
};

TEST_F(PassageTest, JoinsTheChunksOfOneSectionInOrder) {
  // Three paragraphs of 1000 bytes make one section of three chunks.
  const std::string p1(1000, 'a'), p2(1000, 'b'), p3(1000, 'c');
  tmp_.add("n.md", "---\ntitle: N\n---\nintro\n\n## Long\n\n" + p1 + "\n\n" + p2 + "\n\n" + p3 +
                       "\n\n## Short\n\n   short text  \n");

  // The joined text has 3004 characters, three times 1000 plus two blank lines of two newlines, so
  // 5000 leaves it whole.
  auto long_one = get("n.md", "N \u203a Long", 5000);
  ASSERT_TRUE(long_one);
  EXPECT_EQ(long_one->text, p1 + "\n\n" + p2 + "\n\n" + p3);
  EXPECT_EQ(long_one->path, "n.md");
  EXPECT_EQ(long_one->title, "N");
  EXPECT_EQ(long_one->heading_path, "N \u203a Long");

  auto short_one = get("n.md", "N \u203a Short");
  ASSERT_TRUE(short_one);
  EXPECT_EQ(short_one->text, "short text");

  // The first 1002 characters are p1 and two newlines; the cut falls before the second newline and
  // trimming drops the first.
  auto cut_one = get("n.md", "N \u203a Long", 1002);
  ASSERT_TRUE(cut_one);
  EXPECT_EQ(cut_one->text, p1 + "\u2026");
}

TEST_F(PassageTest, EmptySectionGivesEmptyText) {
  tmp_.add("empty.md", "---\ntitle: E\n---\n");
  auto p = get("empty.md", "E");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text, "");
}

TEST_F(PassageTest, NoneForOtherCaseMissingNotesAndAttachments) {
  tmp_.add("n.md", "---\ntitle: N\n---\n## Part\n\ntext\n");
  tmp_.add("assets/a.md", "---\ntitle: A\n---\ntext\n");
  EXPECT_EQ(get("n.md", "N \u203a part"), std::nullopt);
  EXPECT_EQ(get("n.md", " N \u203a Part"), std::nullopt);
  EXPECT_EQ(get("nope.md", "N"), std::nullopt);
  EXPECT_EQ(get("assets/a.md", "A"), std::nullopt);
  // The exact heading is found, so the misses above on n.md come from the case and the leading
  // space.
  EXPECT_TRUE(get("n.md", "N \u203a Part"));
}

}  // namespace
}  // namespace quorvane::index
