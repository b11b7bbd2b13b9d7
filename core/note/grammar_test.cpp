#include "core/note/grammar.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvane::note::grammar {
namespace {

TEST(Grammar, PatternsAreTheSharedSources) {
  const std::pair<const Pattern*, std::size_t> lengths[] = {
      {&inline_code(), 9}, {&tag(), 29},     {&fence(), 35},    {&scheme(), 25},
      {&heading(), 32},    {&md_link(), 47}, {&wikilink(), 91},
  };
  for (const auto& [p, n] : lengths) EXPECT_EQ(p->source().size(), n) << p->source();
}

TEST(Grammar, ClassesAreUnicodeAware) {
  // \s takes a no-break space, \w takes accented letters.
  ASSERT_TRUE(tag().find("x\u00A0#caf\u00E9s"));
  EXPECT_EQ(tag().find("x\u00A0#caf\u00E9s")->str(1), "caf\u00E9s");
  EXPECT_EQ(md_link().find("[a](\u2003dest)")->str(1), "dest");
  // \w is letters, marks, decimal digits and connector punctuation: a decomposed accent and
  // an undertie stay in the tag, a superscript two (a number, not a decimal digit) ends it.
  EXPECT_EQ(tag().find("#cafe\u0301s")->str(1), "cafe\u0301s");
  EXPECT_EQ(tag().find("#a\u203Fb")->str(1), "a\u203Fb");
  EXPECT_EQ(tag().find("#x\u00B2y")->str(1), "x");
  EXPECT_EQ(tag().find("#x\u0663y")->str(1), "x\u0663y");
}

TEST(Grammar, FindAllNeverOverlapsAndResumesAtMatchEnd) {
  // The white space before the second tag is consumed by the first search only if adjacent.
  const std::vector<Match> ms = tag().find_all("#a #b(#c)");
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_EQ(ms[0].str(1), "a");
  EXPECT_EQ(ms[1].str(1), "b");
  EXPECT_EQ(ms[2].str(1), "c");
  EXPECT_EQ(ms[1].begin(), 2u);
  // "^" outside multi-line mode is the start of the text only, not of a resumed search.
  EXPECT_EQ(scheme().find_all("a:b:c").size(), 1u);
  EXPECT_FALSE(scheme().find("xa:", 1));
}

TEST(Grammar, GroupsReportWhetherTheyTookPart) {
  const std::optional<Match> m = wikilink().find("see [[T#h|l]]");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->str(), "[[T#h|l]]");
  EXPECT_EQ(m->str(1), "T");
  EXPECT_FALSE(m->matched(2));
  EXPECT_EQ(m->str(7), "");
}

TEST(Grammar, HeadingAndFenceUseLineAnchors) {
  const std::vector<Match> hs = heading().find_all("# A #\ntext\n## B\r\n####### C\n");
  ASSERT_EQ(hs.size(), 2u);
  EXPECT_EQ(hs[0].str(2), "A");
  EXPECT_EQ(hs[1].str(1), "##");
  EXPECT_EQ(hs[1].str(2), "B\r");
  const std::optional<Match> f = fence().find("x\n```py\ncode\n~~~~ tail\nafter");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->str(), "```py\ncode\n~~~~ tail");
}

TEST(Grammar, InvalidUtf8NeverMatchesAndNeverFails) {
  const std::string text =
      "#ok \xFF#bad \xC3 [[x\xFEy]] [[fine]] `a\x80"
      "b`";
  EXPECT_EQ(tag().find_all(text).size(), 1u);
  const std::vector<Match> links = wikilink().find_all(text);
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0].str(1), "fine");
  EXPECT_FALSE(inline_code().find(text));
  EXPECT_TRUE(inline_code().find(text + " `ok`"));
}

TEST(Grammar, PathologicalLinesEndTheSearchInsteadOfHanging) {
  // A heading text followed by a long run that the lazy group must retry at every length.
  const std::string line = "# a" + std::string(200'000, ' ') + "x";
  const std::optional<Match> m = heading().find(line);
  if (m) {
    EXPECT_EQ(m->str(2).back(), 'x');
  }
}

TEST(Grammar, SearchesFromManyThreadsAtOnce) {
  std::vector<std::jthread> threads;
  std::atomic<int> found{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&found] {
      for (int i = 0; i < 200; ++i)
        found += static_cast<int>(wikilink().find_all("[[a]] [[b]] #t").size() +
                                  tag().find_all("[[a]] [[b]] #t").size());
    });
  }
  threads.clear();
  EXPECT_EQ(found.load(), 8 * 200 * 3);
}

}  // namespace
}  // namespace quorvane::note::grammar
