#include "core/index/semantic.h"

#include <cmath>
#include <map>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/index/index.h"
#include "core/index/search.h"
#include "core/index/testing/temp_index.h"
#include "core/index/vectors.h"

namespace quorvane::index {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A 2-dimensional unit vector whose dot product with (1, 0) is exactly c.
std::vector<float> unit(float c) { return {c, std::sqrt(1.0f - c * c)}; }
const std::vector<float> kQuestion = {1.0f, 0.0f};

// embed::dot's sum, written out so this test needs only the index module.
float embed_dot(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

std::vector<std::string> note_ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

class Semantic : public ::testing::Test {
 protected:
  Index& ix() { return tmp_.index(); }

  // Stores a vector for every pending chunk whose heading path begins with one of the titles.
  void embed(const std::map<std::string, std::vector<float>>& by_title) {
    auto batch = ix().chunks_to_embed_after(10000, std::nullopt);
    ASSERT_TRUE(batch);
    std::vector<ChunkVector> items;
    for (const auto& c : *batch) {
      for (const auto& [title, v] : by_title) {
        if (c.input.starts_with(title + "\n") || c.input.starts_with(title + " \u203A")) {
          items.push_back({c.chunk_id, c.input, v});
        }
      }
    }
    ASSERT_TRUE(ix().store_vectors(items));
  }

  // Adds vocabulary terms with vectors.
  void vocabulary(const std::vector<std::pair<std::string, std::vector<float>>>& terms) {
    std::vector<TermVector> items;
    for (const auto& [term, v] : terms) {
      auto st = ix().database().prepare("INSERT OR IGNORE INTO terms(term) VALUES (?1)");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind(1, term));
      ASSERT_TRUE(st->run());
      items.push_back({term, v});
    }
    ASSERT_TRUE(ix().store_term_vectors(items));
  }

  std::vector<SearchHit> semantic(const SearchQuery& q, const std::vector<float>& question,
                                  std::size_t pool = 100) {
    auto hits = semantic_hits(ix(), q, question, pool);
    EXPECT_TRUE(hits) << hits.error().message();
    return hits ? *hits : std::vector<SearchHit>{};
  }

  std::vector<RelatedTerm> related(const std::vector<QueryTermVector>& input) {
    auto terms = ix().related_terms(input);
    EXPECT_TRUE(terms) << terms.error().message();
    return terms ? *terms : std::vector<RelatedTerm>{};
  }

  std::vector<SearchHit> search(const SearchQuery& q, std::optional<std::vector<float>> question,
                                const std::vector<RelatedTerm>& terms = {}) {
    std::optional<std::span<const float>> view;
    if (question) view = std::span<const float>(*question);
    auto hits = ix().search_expanded(q, view, terms);
    EXPECT_TRUE(hits) << hits.error().message();
    return hits ? *hits : std::vector<SearchHit>{};
  }

  testing::TempIndex tmp_;
};

// Relevance is the boosted distance above the mean, relative to the spread between the mean
// and the best similarity, clamped to 0..1.
TEST_F(Semantic, RelevanceAgainstMeanAndSpread) {
  tmp_.add("a.md", "# Alpha\n\nfirst   text\nwith lines\n");
  tmp_.add("b.md", "# Beta\n\nsecond\n");
  tmp_.add("c.md", "# Gamma\n\nthird\n");
  tmp_.add("d.md", "---\nstatus: proposed\n---\n# Delta\n\nfourth\n");
  // Similarities 1, 0.5, 0 and (proposed, factor 0.9) 1: mean 0.625, spread 0.375.
  embed(
      {{"Alpha", unit(1.0f)}, {"Beta", unit(0.5f)}, {"Gamma", unit(0.0f)}, {"Delta", unit(1.0f)}});

  const auto hits = semantic({}, kQuestion);
  ASSERT_THAT(note_ids(hits), ElementsAre("a.md", "d.md", "b.md", "c.md"));
  EXPECT_EQ(hits[0].snippet, "first text with lines");
  EXPECT_EQ(hits[0].heading_path, "Alpha");
  EXPECT_EQ(hits[0].breakdown, (ScoreBreakdown{0.0, 1.0, 1.0}));
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0);
  EXPECT_DOUBLE_EQ(hits[0].relevance, 1.0);
  EXPECT_DOUBLE_EQ(hits[1].score, 0.9);
  EXPECT_DOUBLE_EQ(hits[1].relevance, 0.9);  // the best similarity, boost below 1
  EXPECT_DOUBLE_EQ(hits[2].relevance, 0.0);  // below the mean
  EXPECT_THAT(hits[2].related_terms, IsEmpty());
}

TEST_F(Semantic, ChunkAtTheMeanHasRelevanceZeroAndALoneChunkOne) {
  tmp_.add("a.md", "# Alpha\n\nx\n");
  tmp_.add("b.md", "# Beta\n\ny\n");
  tmp_.add("c.md", "# Gamma\n\nz\n");
  embed({{"Alpha", unit(1.0f)}, {"Beta", unit(0.5f)}, {"Gamma", unit(0.0f)}});
  auto hits = semantic({}, kQuestion);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_DOUBLE_EQ(hits[1].relevance, 0.0);

  SearchQuery only_c;
  tmp_.add("solo/c.md", "# Solo\n\nq\n");
  embed({{"Solo", unit(0.1f)}});
  only_c.folder = "solo";
  hits = semantic(only_c, kQuestion);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_DOUBLE_EQ(hits[0].relevance, 1.0);  // no spread
}

// The mean and maximum are taken over the chunks the filter allows, not over the pool; a
// filter that allows nothing gives nothing.
TEST_F(Semantic, FilterDecidesTheStatisticsAndPoolOnlyCuts) {
  tmp_.add("p/a.md", "# Alpha\n\nx\n");
  tmp_.add("p/b.md", "# Beta\n\ny\n");
  tmp_.add("c.md", "# Gamma\n\nz\n");
  embed({{"Alpha", unit(1.0f)}, {"Beta", unit(0.75f)}, {"Gamma", unit(0.0f)}});

  // Pool 2 keeps a and b; the mean is still over all three (7/12), so b has 0.4.
  auto all = semantic({}, kQuestion, 2);
  ASSERT_THAT(note_ids(all), ElementsAre("p/a.md", "p/b.md"));
  EXPECT_NEAR(all[1].relevance, 0.4, 1e-12);

  SearchQuery in_p;
  in_p.folder = "p";
  auto filtered = semantic(in_p, kQuestion);
  ASSERT_THAT(note_ids(filtered), ElementsAre("p/a.md", "p/b.md"));
  EXPECT_DOUBLE_EQ(filtered[1].relevance, 0.0);  // mean 0.875, b below it

  SearchQuery nowhere;
  nowhere.folder = "missing";
  EXPECT_THAT(semantic(nowhere, kQuestion), IsEmpty());
}

TEST_F(Semantic, OneHitPerNoteFromItsBestChunk) {
  tmp_.add("a.md", "# Alpha\n\nintro\n\n## Deep\n\nbest part\n");
  auto batch = *ix().chunks_to_embed_after(10, std::nullopt);
  ASSERT_EQ(batch.size(), 2u);
  const auto lo = unit(0.2f), hi = unit(0.9f);
  std::vector<ChunkVector> items = {{batch[0].chunk_id, batch[0].input, lo},
                                    {batch[1].chunk_id, batch[1].input, hi}};
  ASSERT_TRUE(ix().store_vectors(items));
  const auto hits = semantic({}, kQuestion);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].heading_path, "Alpha \u203A Deep");
  EXPECT_EQ(hits[0].snippet, "best part");
  EXPECT_FLOAT_EQ(static_cast<float>(hits[0].breakdown.semantic), 0.9f);
}

TEST_F(Semantic, NothingToCompareGivesAnEmptyList) {
  tmp_.add("a.md", "# Alpha\n\nx\n");
  EXPECT_THAT(semantic({}, kQuestion), IsEmpty());  // no vectors yet
  embed({{"Alpha", unit(1.0f)}});
  EXPECT_THAT(semantic({}, {1.0f, 0.0f, 0.0f}), IsEmpty());  // another model's dimension
  EXPECT_THAT(semantic({}, kQuestion).size(), 1u);
}

// ---- Related terms.

// Each query term picks up to its allowance of close vocabulary terms (6 for a lone word, 3
// when the question has two or more words), never a form of a question word.
TEST_F(Semantic, RelatedTermsAllowanceAndSameWord) {
  vocabulary({{"notes", unit(0.99f)},
              {"alpha", unit(0.98f)},
              {"bravo", unit(0.97f)},
              {"charlie", unit(0.96f)},
              {"delta", unit(0.95f)},
              {"echo", unit(0.94f)},
              {"foxtrot", unit(0.93f)},
              {"golf", unit(0.92f)},
              {"far", unit(0.5f)}});
  const auto one = related({{"note", kQuestion}});
  std::vector<std::string> got;
  for (const auto& t : one) got.push_back(t.term);
  EXPECT_THAT(got, ElementsAre("alpha", "bravo", "charlie", "delta", "echo", "foxtrot"));
  EXPECT_FLOAT_EQ(static_cast<float>(one[0].score), 0.98f);

  // Two single words (the phrase does not count): 3 each; the second word points elsewhere.
  const auto two = related({{"note", kQuestion}, {"zzz", {0.0f, -1.0f}}, {"note zzz", kQuestion}});
  got.clear();
  for (const auto& t : two) got.push_back(t.term);
  EXPECT_THAT(got, ElementsAre("alpha", "bravo", "charlie"));
}

// The 0.82 threshold is compared in float; a term chosen by two query terms keeps the higher
// similarity; query terms of another dimension are skipped.
TEST_F(Semantic, RelatedTermsThresholdAndBestScore) {
  vocabulary({{"edge", unit(0.82f)}, {"under", unit(std::nextafter(0.82f, 0.0f))}});
  const auto exact = related({{"x1", kQuestion}});
  ASSERT_EQ(exact.size(), 1u);
  EXPECT_EQ(exact[0], (RelatedTerm{"edge", static_cast<double>(0.82f)}));

  // x2 lies closer to both; "edge" keeps the higher of its two similarities.
  const auto both = related({{"x1", kQuestion}, {"x2", unit(0.9f)}});
  ASSERT_EQ(both.size(), 2u);
  const float closer = embed_dot(unit(0.9f), unit(0.82f));
  for (const auto& t : both) {
    if (t.term == "edge") {
      EXPECT_EQ(t.score, static_cast<double>(closer));
    }
  }
  EXPECT_THAT(related({{"x3", {1.0f, 0.0f, 0.0f}}}), IsEmpty());  // another dimension
  EXPECT_THAT(related({}), IsEmpty());
}

TEST_F(Semantic, AtMostEightRelatedTermsByScoreThenText) {
  // Two phrases (no single word: 6 picks each) choose five and four terms, all at 1.
  const std::vector<float> e2 = {0.0f, 1.0f};
  vocabulary({{"iiii", kQuestion},
              {"hhhh", e2},
              {"gggg", kQuestion},
              {"ffff", e2},
              {"eeee", kQuestion},
              {"dddd", e2},
              {"cccc", kQuestion},
              {"bbbb", e2},
              {"aaaa", kQuestion}});
  std::vector<std::string> got;
  for (const auto& t : related({{"q1 q2", kQuestion}, {"q3 q4", e2}})) got.push_back(t.term);
  EXPECT_THAT(got, ElementsAre("aaaa", "bbbb", "cccc", "dddd", "eeee", "ffff", "gggg", "hhhh"));
}

TEST_F(Semantic, NoTermVectorsNoRelatedTerms) {
  tmp_.add("a.md", "# Alpha\n\nzephyr\n");  // terms without vectors
  EXPECT_THAT(related({{"zephyr", kQuestion}}), IsEmpty());
}

// Hits of several related terms merge per note: the better hit wins, every term that found
// the note is listed in related-list order.
TEST_F(Semantic, RelatedHitsMergePerNote) {
  tmp_.add("a.md", "# Alpha\n\nquorum quorum quorum zephyr\n");
  tmp_.add("b.md", "# Beta\n\nzephyr only\n");
  const std::vector<RelatedTerm> terms = {{"quorum", 0.95}, {"zephyr", 0.9}};
  auto hits = related_hits(ix(), {}, terms, 10);
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 2u);
  const SearchHit& a = (*hits)[0].path == "a.md" ? (*hits)[0] : (*hits)[1];
  const SearchHit& b = (*hits)[0].path == "b.md" ? (*hits)[0] : (*hits)[1];
  EXPECT_THAT(a.related_terms, ElementsAre("quorum", "zephyr"));
  EXPECT_THAT(b.related_terms, ElementsAre("zephyr"));
  EXPECT_LE(b.relevance, 0.9);
  EXPECT_TRUE(
      std::is_sorted(hits->begin(), hits->end(),
                     [](const SearchHit& x, const SearchHit& y) { return x.score > y.score; }));
  // A term holding a double quote stays one phrase.
  EXPECT_TRUE(related_hits(ix(), {}, std::vector<RelatedTerm>{{"say \"hi\" OR x", 0.9}}, 10));
}

// ---- Fusion.

// Without related terms or semantic hits the result is the keyword list as it is.
TEST_F(Semantic, KeywordOnlyIsTheKeywordList) {
  tmp_.add("a.md", "# Alpha\n\nzephyr zephyr\n");
  tmp_.add("b.md", "# Beta\n\nzephyr\n");
  SearchQuery q;
  q.text = "zephyr";
  auto expected = keyword_search(ix(), q);
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->size(), 2u);
  EXPECT_EQ(search(q, std::nullopt), *expected);
  EXPECT_EQ(search(q, kQuestion), *expected);  // a question vector but no stored vectors
  for (const auto& h : search(q, std::nullopt)) {
    EXPECT_FALSE(nlohmann::ordered_json(h).contains("related_terms"));
    EXPECT_GT(h.score, 0.0);
  }
}

// A note first in both lists scores 2/61; a note only the semantic list found, second there,
// scores 1/62 and comes after it.
TEST_F(Semantic, ReciprocalRankFusion) {
  tmp_.add("a.md", "# Alpha\n\nzephyr rotation\n");
  tmp_.add("b.md", "# Beta\n\ngardening\n");
  embed({{"Alpha", unit(1.0f)}, {"Beta", unit(0.6f)}});
  SearchQuery q;
  q.text = "zephyr";
  const auto hits = search(q, kQuestion);
  ASSERT_THAT(note_ids(hits), ElementsAre("a.md", "b.md"));
  EXPECT_DOUBLE_EQ(hits[0].score, 2.0 / 61.0);
  EXPECT_DOUBLE_EQ(hits[1].score, 1.0 / 62.0);
  EXPECT_GT(hits[0].breakdown.keyword, 0.0);
  EXPECT_DOUBLE_EQ(hits[0].breakdown.semantic, 1.0);
  EXPECT_EQ(hits[1].breakdown.keyword, 0.0);
  EXPECT_FLOAT_EQ(static_cast<float>(hits[1].breakdown.semantic), 0.6f);
  EXPECT_THAT(hits[0].snippet, ::testing::HasSubstr("\x02zephyr\x03"));  // from the keyword list
}

// One-letter words run no keyword statement: the result is the semantic list in rank order;
// min_relevance cuts it; limits are clamped.
TEST_F(Semantic, SemanticOnlyRanksFilterAndLimit) {
  tmp_.add("a.md", "# Alpha\n\nx\n");
  tmp_.add("b.md", "# Beta\n\ny\n");
  tmp_.add("c.md", "# Gamma\n\nz\n");
  embed({{"Alpha", unit(1.0f)}, {"Beta", unit(0.75f)}, {"Gamma", unit(0.05f)}});
  SearchQuery q;
  q.text = "a b";
  auto hits = search(q, kQuestion);
  ASSERT_THAT(note_ids(hits), ElementsAre("a.md", "b.md", "c.md"));
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61.0);
  EXPECT_DOUBLE_EQ(hits[1].score, 1.0 / 62.0);
  EXPECT_DOUBLE_EQ(hits[2].score, 1.0 / 63.0);

  // Mean 0.6, max 1: b's relevance 0.375 lies below the midpoint.
  q.min_relevance = 0.5;
  EXPECT_THAT(note_ids(search(q, kQuestion)), ElementsAre("a.md"));

  q.min_relevance = 0.0;
  q.limit = 0;
  EXPECT_EQ(search(q, kQuestion).size(), 1u);
  q.limit = 1000;
  EXPECT_EQ(search(q, kQuestion).size(), 3u);
}

// Equal fused scores keep keyword order first.
TEST_F(Semantic, EqualScoresKeepKeywordNotesFirst) {
  tmp_.add("k.md", "# Kappa\n\nzephyr\n");
  tmp_.add("s.md", "# Sigma\n\nnothing alike\n");
  embed({{"Sigma", unit(1.0f)}});
  SearchQuery q;
  q.text = "zephyr";
  const auto hits = search(q, kQuestion);
  ASSERT_THAT(note_ids(hits), ElementsAre("k.md", "s.md"));
  EXPECT_EQ(hits[0].score, hits[1].score);
}

// A note found by the question's words and by a related term lists the term, and its keyword
// part is the larger of the two.
TEST_F(Semantic, RelatedTermJoinsAKeywordHit) {
  tmp_.add("a.md", "# Alpha\n\nzephyr quorum quorum quorum\n");
  tmp_.add("b.md", "# Beta\n\nquorum\n");
  SearchQuery q;
  q.text = "zephyr";
  const auto keyword = *keyword_search(ix(), q);
  auto by_term = *related_hits(ix(), q, std::vector<RelatedTerm>{{"quorum", 0.9}}, 100);
  const auto hits = search(q, std::nullopt, {{"quorum", 0.9}});
  ASSERT_THAT(note_ids(hits), ElementsAre("a.md", "b.md"));
  double term_keyword = 0.0;
  double rank = 0.0;
  for (std::size_t r = 0; r < by_term.size(); ++r) {
    if (by_term[r].path == "a.md") {
      term_keyword = by_term[r].breakdown.keyword;
      rank = static_cast<double>(r);
    }
  }
  EXPECT_DOUBLE_EQ(hits[0].score, 1.0 / 61.0 + 0.7 / (61.0 + rank));
  EXPECT_THAT(hits[0].related_terms, ElementsAre("quorum"));
  EXPECT_DOUBLE_EQ(hits[0].breakdown.keyword, std::max(keyword[0].breakdown.keyword, term_keyword));
  EXPECT_THAT(hits[1].related_terms, ElementsAre("quorum"));
  EXPECT_TRUE(nlohmann::ordered_json(hits[1]).contains("related_terms"));
}

}  // namespace
}  // namespace quorvane::index
