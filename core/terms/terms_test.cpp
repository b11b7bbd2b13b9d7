/*
 * Pins the vocabulary, question-term and same-word rules with literal tables, then checks
 * vocabulary against a second implementation on random text. That reference handles only a body,
 * so the random test passes an empty title and no tags, and title and tag phrases are covered by
 * their own table. Most list checks compare whole lists, so they also fix the order: body words,
 * then pairs, each by first appearance.
 */
#include "core/terms/terms.h"

#include <gtest/gtest.h>

#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>

#include "core/util/unicode.h"

namespace quorvane::terms {
namespace {

using List = std::vector<std::string>;

bool has(const List& terms, const std::string& t) {
  return std::find(terms.begin(), terms.end(), t) != terms.end();
}

TEST(Terms, StopWordsAreTheSharedList) {
  // The array type already fixes 72 entries, so removing a word alone would leave an empty view at
  // the end. The sorted check below catches that, because an empty view sorts before "your".
  EXPECT_EQ(kStopWords.size(), 72u);
  EXPECT_TRUE(std::is_sorted(kStopWords.begin(), kStopWords.end()));
  EXPECT_TRUE(is_stop_word("the"));
  EXPECT_FALSE(is_stop_word("The"));
  EXPECT_FALSE(is_stop_word("meaning"));
}

TEST(Vocabulary, BodyWordsAndRepeatedPairs) {
  // "cache layout" and "layout rules" each occur twice and are kept; "rules again" occurs once and
  // is dropped. "rules cache" is no pair at all, because the full stop ends the phrase.
  EXPECT_EQ(vocabulary("", "Cache layout rules. Cache layout rules again.", {}),
            (List{"cache", "layout", "rules", "again", "cache layout", "layout rules"}));
}

// Which body words become terms.
TEST(Vocabulary, WordRules) {
  struct Case {
    const char* body;
    List terms;
  };
  // Lengths count characters, not bytes: "ÆØ" takes four bytes but obeys the two-character rule.
  // "Go", "A1" and "x2" fail that rule because both characters must be upper-case letters, and
  // "2024" has no letter. The long words have 31 and 30 letters, either side of the limit. "data2"
  // is a term, but its digit keeps it out of pairs even when repeated.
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
  // The stop word between them breaks the run, although both words are accepted.
  EXPECT_FALSE(has(t, "beta gamma"));
  // A line break, or a word too short to pair, ends the run as well.
  const List u = vocabulary("", "alpha\nbeta alpha\nbeta", {});
  // If a line break counted as a blank, this pair would occur twice and be kept.
  EXPECT_FALSE(has(u, "alpha beta"));
  const List v = vocabulary("", "big AI model. big AI model.", {});
  // "AI" is accepted as a word but is too short to pair. It still stands between its neighbours,
  // so "big" and "model" do not become adjacent either.
  EXPECT_FALSE(has(v, "ai model"));
  EXPECT_FALSE(has(v, "big model"));
  // Tabs and runs of blanks separate words inside a phrase.
  EXPECT_TRUE(has(vocabulary("", "vector\t\tindex; vector   index", {}), "vector index"));
}

// The vocabulary rules written the plain way (a string per word, a string per pair), against
// which the single-pass vocabulary is compared on random text.
namespace reference {

// Runs of separators give no empty pieces. The clear after the move is needed because a moved-from
// string has an unspecified value.
std::vector<std::u32string> cut(std::u32string_view s, bool (*is_separator)(char32_t)) {
  std::vector<std::u32string> out;
  std::u32string cur;
  for (char32_t c : s) {
    if (is_separator(c)) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Needs both forms of the word: the upper-case rule reads the original, while the stop and noise
// lists hold lower-case words.
bool accepted(std::u32string_view word, const std::string& lower) {
  static const List noise = {"mean",       "term",      "word",     "means",    "meant",
                             "terms",      "thing",     "words",    "define",   "things",
                             "defined",    "meaning",   "anything", "meanings", "something",
                             "definition", "everything"};
  if (word.size() > 30 || word.size() < 2) return false;
  if (std::none_of(word.begin(), word.end(), util::is_alphabetic)) return false;
  if (word.size() == 2 && !std::all_of(word.begin(), word.end(), [](char32_t c) {
        return util::is_alphabetic(c) && u_isUUppercase(static_cast<UChar32>(c));
      }))
    return false;
  return !is_stop_word(lower) && !has(noise, lower);
}

// Cuts the body into phrases, then words, adding accepted words at once and only counting pairs.
// Pairs are added after the last phrase, since the second sighting may come in a later one.
List body_terms(std::string_view body) {
  List terms;
  const auto add = [&](std::string t) {
    if (!has(terms, t)) terms.push_back(std::move(t));
  };
  // The map iterates in byte order, so a separate list remembers the order in which pairs were
  // first seen.
  std::map<std::string, unsigned> pair_counts;
  List pair_order;
  // Only blanks and tabs keep a phrase going. Line breaks, hyphens, underscores and a non-breaking
  // space all end it.
  const auto phrase_break = [](char32_t c) {
    return !util::is_alphanumeric(c) && c != U' ' && c != U'\t';
  };
  for (const std::u32string& phrase : cut(util::decode(body), phrase_break)) {
    std::optional<std::string> previous;
    bool previous_pairable = false;
    for (const std::u32string& word : cut(phrase, util::is_whitespace)) {
      std::string lower = util::to_lower(util::encode(word));
      if (!accepted(word, lower)) {
        // Forgetting the previous word stops a pair from forming across a rejected one. The stale
        // previous_pairable does no harm, as previous is tested first.
        previous.reset();
        continue;
      }
      const bool pairable =
          word.size() >= 3 && std::all_of(word.begin(), word.end(), util::is_alphabetic);
      if (previous && previous_pairable && pairable) {
        std::string pair = *previous + " " + lower;
        if (pair_counts[pair]++ == 0) pair_order.push_back(std::move(pair));
      }
      // Adds a copy, because the next line moves the string into previous.
      add(lower);
      previous = std::move(lower);
      previous_pairable = pairable;
    }
  }
  for (std::string& pair : pair_order)
    if (pair_counts[pair] >= 2) add(std::move(pair));
  return terms;
}

}  // namespace reference

// Random bodies built from pieces that exercise every rule: repeated words (pairs), stop and
// noise words, two-letter words in both cases, digits, accented and non-Latin letters,
// blanks, tabs, line breaks, punctuation, a non-breaking space and broken UTF-8.
TEST(Vocabulary, SinglePassAgreesWithThePlainRulesOnRandomText) {
  // Pieces are joined with nothing between them, so "cache" and "data" can fuse into one word, and
  // a broken UTF-8 piece can land inside a word or at the end of the body.
  const std::vector<std::string> pieces = {"cache",
                                           "Layout",
                                           "RULES",
                                           "the",
                                           "meaning",
                                           "IO",
                                           "io",
                                           "Go",
                                           "x2",
                                           "2024",
                                           "A1",
                                           "Ünïcode",
                                           "ÉTÉ",
                                           "ÆØ",
                                           "日本語",
                                           "straße",
                                           "abcdefghijklmnopqrstuvwxyzabcd",
                                           "abcdefghijklmnopqrstuvwxyzabcde",
                                           "naïve",
                                           "ΣΊΣΥΦΟΣ",
                                           " ",
                                           " ",
                                           "  ",
                                           "\t",
                                           "\n",
                                           ". ",
                                           ", ",
                                           "-",
                                           "_",
                                           "\xc2\xa0",
                                           "\xff",
                                           "\xe2\x82",
                                           "\xc3\xa9",
                                           "data",
                                           "flow"};
  // The standard fixes this generator's output for a given seed, so each run tests the same 400
  // bodies. Using the remainder avoids the library distributions, whose results may differ between
  // implementations.
  std::mt19937 random(19);
  for (int round = 0; round < 400; ++round) {
    std::string body;
    const int n = static_cast<int>(random() % 60);
    for (int i = 0; i < n; ++i) body += pieces[random() % pieces.size()];
    EXPECT_EQ(vocabulary("", body, {}), reference::body_terms(body)) << "body: " << body;
  }
}

TEST(Vocabulary, TitleAndTagPhrases) {
  struct Case {
    const char* title;
    List tags;
    List terms;
  };
  // Stop and noise words stay in title phrases: "The Meaning" is kept whole. One word or five
  // words give no phrase, and a hyphen in a tag separates words.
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
  // Without stop words, the second question has five words and gives nothing; the third has four,
  // so it gives the words but no joined phrase. "cache cache" yields one distinct word, yet both
  // occurrences count towards the phrase. Unlike in a body, noise words and words without letters
  // are kept.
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
  // "sss" matches "s" only if all trailing "s" are dropped, leaving both empty. "cat" is too short
  // to match inside "category". "ünï" has five bytes but three characters, so it also falls below
  // the limit of four.
  const Case cases[] = {
      {"models", "model", true},  {"index", "indexes", true},           {"cat", "cats", true},
      {"cat", "category", false}, {"graph layout", "layout", true},     {"sss", "s", true},
      {"vector", "graph", false}, {"graph layout", "tree view", false}, {"über", "überall", true},
      {"ünï", "ünïx", false},
  };
  for (const Case& c : cases) {
    // Checked both ways round, since the order of the arguments must not matter.
    EXPECT_EQ(same_word(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(same_word(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

}  // namespace
}  // namespace quorvane::terms
