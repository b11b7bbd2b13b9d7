#include "core/terms/terms.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane::terms {
namespace {

using List = std::vector<std::string>;

bool has(const List& terms, const std::string& t) {
  return std::find(terms.begin(), terms.end(), t) != terms.end();
}

TEST(Terms, StopWordsAreTheSharedList) {
  EXPECT_EQ(kStopWords.size(), 72u);
  EXPECT_TRUE(std::is_sorted(kStopWords.begin(), kStopWords.end()));
  EXPECT_TRUE(is_stop_word("the"));
  EXPECT_FALSE(is_stop_word("The"));
  EXPECT_FALSE(is_stop_word("meaning"));
}

TEST(Vocabulary, BodyWordsAndRepeatedPairs) {
  EXPECT_EQ(vocabulary("", "Cache layout rules. Cache layout rules again.", {}),
            (List{"cache", "layout", "rules", "again", "cache layout", "layout rules"}));
}

// Which body words become terms.
TEST(Vocabulary, WordRules) {
  struct Case {
    const char* body;
    List terms;
  };
  const Case cases[] = {
      {"the meaning", {}},
      {"API IO io x2 2024 A1 Go", {"api", "io"}},
      {"abcdefghijklmnopqrstuvwxyzabcde", {}},
      {"abcdefghijklmnopqrstuvwxyzabcd", {"abcdefghijklmnopqrstuvwxyzabcd"}},
      {"Ünïcode ÉTÉ ÆØ", {"ünïcode", "été", "æø"}},
      {"data2 model data2 model", {"data2", "model"}},
  };
  for (const Case& c : cases) EXPECT_EQ(vocabulary("", c.body, {}), c.terms) << c.body;
}

TEST(Vocabulary, PairsNeedAdjacentAcceptedWordsOfOnePhrase) {
  const List t = vocabulary("", "alpha beta the gamma delta\nalpha beta the gamma delta", {});
  EXPECT_TRUE(has(t, "alpha beta"));
  EXPECT_TRUE(has(t, "gamma delta"));
  EXPECT_FALSE(has(t, "beta gamma"));
  // A line break, or a word too short to pair, ends the run as well.
  const List u = vocabulary("", "alpha\nbeta alpha\nbeta", {});
  EXPECT_FALSE(has(u, "alpha beta"));
  const List v = vocabulary("", "big AI model. big AI model.", {});
  EXPECT_FALSE(has(v, "ai model"));
  EXPECT_FALSE(has(v, "big model"));
  // Tabs and runs of blanks separate words inside a phrase.
  EXPECT_TRUE(has(vocabulary("", "vector\t\tindex; vector   index", {}), "vector index"));
}

TEST(Vocabulary, TitleAndTagPhrases) {
  struct Case {
    const char* title;
    List tags;
    List terms;
  };
  const Case cases[] = {
      {"Project Alpha Launch Plan", {}, {"project alpha launch plan"}},
      {"Notes", {}, {}},
      {"one two three four five", {}, {}},
      {"The Meaning", {}, {"the meaning"}},
      {"", {"machine-learning", "solo", "a/b/c/d/e"}, {"machine learning"}},
  };
  for (const Case& c : cases) EXPECT_EQ(vocabulary(c.title, "", c.tags), c.terms) << c.title;
}

TEST(QueryTerms, Table) {
  struct Case {
    const char* question;
    List terms;
  };
  const Case cases[] = {
      {"What is the vector index?", {"vector", "index", "vector index"}},
      {"How do vector embeddings work in practice today", {}},
      {"How do embeddings work in practice today", {"embeddings", "work", "practice", "today"}},
      {"cache cache", {"cache", "cache cache"}},
      {"a b", {}},
      {"what does term mean", {"term", "mean", "term mean"}},
      {"v2 2024", {"v2", "2024", "v2 2024"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(query_terms(c.question), c.terms) << c.question;
}

TEST(SameWord, Table) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"models", "model", true},  {"index", "indexes", true},           {"cat", "cats", true},
      {"cat", "category", false}, {"graph layout", "layout", true},     {"sss", "s", true},
      {"vector", "graph", false}, {"graph layout", "tree view", false}, {"über", "überall", true},
      {"ünï", "ünïx", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_word(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(same_word(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace quorvane::terms
