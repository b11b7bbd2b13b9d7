// Chunking: sections between headings under their heading paths, long sections cut at blank
// lines at 1800 bytes, fences hiding headings.
#include "core/index/chunk.h"

#include <string>

#include <gtest/gtest.h>

#include "core/util/unicode.h"

namespace quorvane::index {
namespace {

std::string path(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) {
    // The second test covers an empty first part, which leaves out empty: path({"", "H"}) must
    // still give the separator before "H", as join_path does.
    if (!out.empty() || p != *parts.begin()) out += kHeadingSeparator;
    out += p;
  }
  return out;
}

// A section that trims to nothing makes no chunk, so both bodies reach the fallback at the end of
// chunk().
TEST(Chunk, EmptyBodyGivesOneEmptyChunkUnderTheTitle) {
  EXPECT_EQ(chunk("T", ""), (std::vector<Chunk>{{"T", "", 0}}));
  EXPECT_EQ(chunk("T", "  \n\n \t\n"), (std::vector<Chunk>{{"T", "", 0}}));
}

TEST(Chunk, HeadingPaths) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<Chunk> want;
  };
  // Headings with no text below them shape the path but use up no position: in "# Other\n##
  // Sub\ntext\n" the section of "Other" is empty, so the chunk under "Sub" is number 0.
  const Case cases[] = {
      {"level-1 heading equal to the title adds nothing",
       "# Title\n\nline\n",
       {{"Title", "line", 0}}},
      {"nested headings",
       "# Other\n## Sub\ntext\n",
       {{path({"Title", "Other", "Sub"}), "text", 0}}},
      {"a level-1 heading closes a level-2 one",
       "## A\na\n# B\nb\n",
       {{path({"Title", "A"}), "a", 0}, {path({"Title", "B"}), "b", 1}}},
      {"a heading closes one of the same level",
       "## A\n### B\n## C\nc\n",
       {{path({"Title", "C"}), "c", 0}}},
      {"text before the first heading stays under the title",
       "intro\n## A\na",
       {{"Title", "intro", 0}, {path({"Title", "A"}), "a", 1}}},
      {"closing hashes are stripped", "## Closed ##\nx\n", {{path({"Title", "Closed"}), "x", 0}}},
      {"so is the hash that ends a word",
       "## Learn C#\nx\n",
       {{path({"Title", "Learn C"}), "x", 0}}},
      {"a tab after the hashes opens a heading",
       "#\tWord\nx\n",
       {{path({"Title", "Word"}), "x", 0}}},
      {"a level-1 title heading closes the open headings and adds nothing",
       "# A\n# Title\nx\n",
       {{path({"Title"}), "x", 0}}},
      {"a title heading below level 1 is kept",
       "# A\n## Title\nx\n",
       {{path({"Title", "A", "Title"}), "x", 0}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(chunk("Title", c.body), c.want) << c.name;
  }
}

TEST(Chunk, LinesThatAreNotHeadings) {
  // In turn: no space after the hash, more than six hashes, leading spaces, nothing after the
  // hashes (twice), and a text that is empty once its closing hash is stripped.
  for (const char* line : {"#word", "####### seven", "  # indented", "#", "###", "#  #  "}) {
    std::string body = std::string(line) + "\nafter\n";
    auto chunks = chunk("T", body);
    ASSERT_EQ(chunks.size(), 1u) << line;
    EXPECT_EQ(chunks[0].heading_path, "T") << line;
    // The line stays in the text as body, but the section is trimmed, so "  # indented" loses its
    // leading spaces.
    EXPECT_EQ(chunks[0].text, util::trim(body)) << line;
  }
}

TEST(Chunk, FencesHideHeadingsAndEitherMarkerClosesThem) {
  // Any fence line flips the same flag, so "~~~" ends what "```" began and "# Real" counts again.
  // The fence lines themselves stay in the text.
  auto chunks = chunk("T", "```md\n# not a heading\n~~~\n# Real\nx\n");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (Chunk{"T", "```md\n# not a heading\n~~~", 0}));
  EXPECT_EQ(chunks[1], (Chunk{path({"T", "Real"}), "x", 1}));

  // An indented fence still counts as a fence.
  chunks = chunk("T", "  ~~~\n## hidden\n  ~~~\n");
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].heading_path, "T");
}

TEST(Chunk, LongSectionsAreCutAtBlankLines) {
  const std::string p1000(1000, 'a');
  const std::string p800(800, 'b');
  const std::string p801(801, 'c');

  // At 1802 bytes the section does enter the cutting loop, but 1000 + 800 is not over 1800, so the
  // two paragraphs are joined again.
  auto one = chunk("T", p1000 + "\n\n" + p800);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text.size(), 1802u) << "the separator is not counted against the limit";

  // One byte more makes 1000 + 801 = 1801, over the limit, so the first paragraph is pushed out
  // before the second is added.
  auto two = chunk("T", p1000 + "\n\n" + p801);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].text, p1000);
  EXPECT_EQ(two[1].text, p801);
  EXPECT_EQ(two[1].position, 1u);

  EXPECT_EQ(chunk("T", std::string(1800, 'x')).size(), 1u);
  // With no blank line to cut at, the loop sees one paragraph and an empty buffer, and so never
  // splits it.
  auto uncut = chunk("T", std::string(1801, 'x'));
  ASSERT_EQ(uncut.size(), 1u) << "one paragraph is never cut";
  EXPECT_EQ(uncut[0].text.size(), 1801u);
}

TEST(Chunk, WhitespaceOnlyPiecesAreDroppedAndPositionsStayDense) {
  // The lone " " paragraph between two full paragraphs becomes a piece of its own, which
  // holds only white space and so makes no chunk.
  const std::string full(1800, 'a');
  // 1800 + 1 pushes out the first paragraph, then 1 + 1800 pushes out the " ". Positions come from
  // the number of chunks kept, so the last one is 1, not 2.
  auto chunks = chunk("T", full + "\n\n \n\n" + full);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0], (Chunk{"T", full, 0}));
  EXPECT_EQ(chunks[1], (Chunk{"T", full, 1}));

  // A kept piece is not trimmed.
  const std::string big(1790, 'a');
  // Here 1790 + 1 fits, so the " " joins the first piece, making 1793 bytes with the separator;
  // the next 1790 then start a new piece.
  chunks = chunk("T", big + "\n\n \n\n" + big);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].text, big + "\n\n ");
}

TEST(Chunk, CrLfGivesTheSameChunksAsLf) {
  const std::string lf = "intro\n## A\nline one\nline two\n\n```\n# x\n```\n# B\nb\n";
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  // Fences, headings and the blank line are all recognised after the "\r" is dropped, and the text
  // is rebuilt with bare "\n".
  EXPECT_EQ(chunk("T", crlf), chunk("T", lf));
}

TEST(Chunk, EmptyTitle) {
  auto chunks = chunk("", "before\n# H\nx\n");
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].heading_path, "");
  // Each heading brings its own separator, so under an empty title the path starts with one.
  EXPECT_EQ(chunks[1].heading_path, " \u203A H");
}

}  // namespace
}  // namespace quorvane::index
