/*
 * Holds cited_names to its contract from three sides. A table fixes chosen inputs and the names
 * they give, a random comparison checks the scanner against the same grammar run by PCRE2, and
 * large unclosed texts exercise its cost. Expected names are views: into literals in the table,
 * into the current round's text in the comparison.
 */
#include "core/ask/cite.h"

// pcre2.h needs the code unit width before it is included; 8 maps the unsuffixed pcre2_ names to
// the byte versions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <random>
#include <string>

#include <gtest/gtest.h>

namespace quorvane::ask {
namespace {

using Names = std::vector<std::string_view>;

TEST(AskCite, FindsNamesWithHeadingsAndLabels) {
  const std::pair<std::string_view, Names> cases[] = {
      {"See [[Plan]] and [[ Trip ]].", {"Plan", " Trip "}},
      {"[[Trip#Day 1]] [[Trip|the trip]] [[Trip#Day 1|day one]]", {"Trip", "Trip", "Trip"}},
      {"[[[Plan]]]", {"[Plan"}},
      {"[[Pl\nan]] [[Pl]an]] [[]] [[|x]] [[#h]]", {}},
      {"[[a#b#c]] [[a|b|c]] [[a|b#c]]", {"a", "a", "a"}},
      {"[[a#b|c\n]] [[d]]", {"d"}},
      {"[[Plan]", {}},
      {"[[a]][[b]]", {"a", "b"}},
      {"[[Café]]", {"Café"}},
  };
  for (const auto& [text, names] : cases) EXPECT_EQ(cited_names(text), names) << text;
}

// The scanner agrees with the citation pattern run by a regular-expression engine, on every
// short text over the characters that matter.
TEST(AskCite, AgreesWithThePattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  const char* pattern = R"(\[\[([^\]|#\n]+)(?:#[^\]|\n]*)?(?:\|[^\]\n]*)?\]\])";
  pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                                 0, &error, &offset, nullptr);
  ASSERT_NE(re, nullptr);
  pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);

  // A fixed seed gives the same texts on every run, so a failing text comes back.
  std::mt19937 rng(34);
  // Each bracket fills three of the eleven places, which makes double brackets likelier in texts
  // of at most 23 characters.
  const std::string_view alphabet = "[[[]]]|#\na ";
  for (int round = 0; round < 20000; ++round) {
    std::string text(rng() % 24, ' ');
    for (char& c : text) c = alphabet[rng() % alphabet.size()];
    Names expected;
    PCRE2_SIZE start = 0;
    while (start <= text.size() &&
           pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, md,
                       nullptr) > 0) {
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
      expected.push_back(std::string_view(text).substr(ov[2], ov[3] - ov[2]));
      // A match spans at least five characters, as in [[a]], so start always advances, and
      // searching on from its end keeps matches from overlapping.
      start = ov[1];
    }
    ASSERT_EQ(cited_names(text), expected) << '"' << text << '"';
  }
  pcre2_match_data_free(md);
  pcre2_code_free(re);
}

// Hostile answers run in linear time and constant stack.
TEST(AskCite, HugeUnterminatedTextsFinish) {
  std::string brackets;
  for (int i = 0; i < 500'000; ++i) brackets += "[[";
  EXPECT_TRUE(cited_names(brackets).empty());

  EXPECT_TRUE(cited_names("[[" + std::string(200'000, 'x')).empty());

  std::string headings;
  for (int i = 0; i < 100'000; ++i) headings += "[[a#";
  EXPECT_TRUE(cited_names(headings).empty());

  std::string labels;
  // A label may hold opening brackets, bars and hashes, so the first [[a| takes everything up to
  // the final ]] as its label and the whole text yields one name.
  for (int i = 0; i < 100'000; ++i) labels += "[[a|[[b#";
  labels += "]]";
  EXPECT_EQ(cited_names(labels), Names{"a"});
}

}  // namespace
}  // namespace quorvane::ask
