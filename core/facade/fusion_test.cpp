#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/embed/local_embedder.h"
#include "core/embed/test_support.h"
#include "core/facade/quorvane.h"
#include "core/facade/testing/fake_embedder.h"

namespace quorvane {
namespace {

using ::testing::ElementsAre;
using testing::EmbeddingCortex;
using testing::FakeEmbedder;
using ::testing::IsEmpty;
using testing::seen;

std::vector<std::string> paths(const std::vector<index::SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

std::vector<std::string> terms_of(const std::vector<index::RelatedTerm>& terms) {
  std::vector<std::string> out;
  for (const auto& t : terms) out.push_back(t.term);
  return out;
}

class FacadeSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    cortex_.put("a.md", "# Alpha\n\nzephyr quorum\n");
    cortex_.put("b.md", "# Beta\n\nnimbus\n");
    cortex_.put("c.md", "# Gamma\n\nzephyr zephyr zephyr\n");
  }

  index::SearchQuery query(std::string text, bool expand = false) {
    index::SearchQuery q;
    q.text = std::move(text);
    q.expand = expand;
    return q;
  }

  EmbeddingCortex cortex_;
};

// With embeddings off the result is the keyword list, keyword scores and all, and no hit
// writes related_terms.
TEST_F(FacadeSearch, EmbeddingsOffIsTheKeywordList) {
  auto q = cortex_.open(nullptr);
  const auto hits = q->search(std::nullopt, query("zephyr", true));
  ASSERT_TRUE(hits);
  EXPECT_EQ(*hits, q->keyword_search(std::nullopt, query("zephyr")).value());
  ASSERT_EQ(hits->size(), 2u);
  for (const auto& h : *hits) {
    EXPECT_FALSE(nlohmann::ordered_json(h).contains("related_terms"));
    EXPECT_GT(h.breakdown.keyword, 0.0);
  }
}

// A model that is not ready is silent; any other failure prints one line per failed call and
// the search goes on with keywords. A blank question asks the model nothing.
TEST_F(FacadeSearch, EmbeddingFailuresNeverFailTheSearch) {
  auto fake = std::make_shared<FakeEmbedder>();
  fake->query_error = Error::not_ready();
  fake->query_terms_error = Error::not_ready();
  auto q = cortex_.open(fake);
  ASSERT_TRUE(q->embed_pending());
  const auto keyword = q->keyword_search(std::nullopt, query("zephyr")).value();

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(q->search(std::nullopt, query("zephyr", true)).value(), keyword);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  fake->query_error = Error::embedding("boom");
  fake->query_terms_error = Error::invalid("bang");
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(q->search(std::nullopt, query("zephyr", true)).value(), keyword);
  EXPECT_THAT(q->search(std::nullopt, query(" \t\n", true)).value(), IsEmpty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvane: query embedding failed: boom\n"
            "quorvane: query terms embedding failed: invalid input: bang\n");
}

// Related terms are chosen from the stored term vectors; only those through which a returned
// hit was found come back beside the hits.
TEST_F(FacadeSearch, RelatedTermsComeBackOnlyWhenAHitUsesThem) {
  auto fake = std::make_shared<FakeEmbedder>();
  fake->vectors = {{"zephyr", FakeEmbedder::axis(1.0f)},
                   {"quorum", FakeEmbedder::axis(1.0f)},
                   {"nimbus", FakeEmbedder::axis(0.9f)}};
  fake->query_error = Error::not_ready();
  auto q = cortex_.open(fake);
  ASSERT_TRUE(q->embed_pending());

  auto found = q->search_related(std::nullopt, query("zephyr", true));
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_THAT(paths(found->hits), ElementsAre("a.md", "c.md", "b.md"));
  EXPECT_THAT(terms_of(found->related_terms), ElementsAre("quorum", "nimbus"));
  EXPECT_GT(found->hits[0].score, 1.0 / 61.0);  // the keyword and the related-term list
  EXPECT_THAT(found->hits[0].related_terms, ElementsAre("quorum"));
  EXPECT_THAT(found->hits[2].related_terms, ElementsAre("nimbus"));
  EXPECT_FLOAT_EQ(static_cast<float>(found->related_terms[1].score),
                  embed::dot(FakeEmbedder::axis(1.0f), FakeEmbedder::axis(0.9f)));

  auto q1 = query("zephyr", true);
  q1.limit = 1;
  found = q->search_related(std::nullopt, q1);
  ASSERT_TRUE(found);
  ASSERT_THAT(paths(found->hits), ElementsAre("a.md"));
  EXPECT_THAT(terms_of(found->related_terms), ElementsAre("quorum"));
}

// End to end with the generated test model: the thread embeds every chunk and term, a search
// fuses a semantic part in, and another program's write to the index is noticed through the
// data version.
TEST(FixtureModel, ThreadEmbedsAndSearchFusesSemanticHits) {
  embed::testing::TempDir models;
  embed::testing::install_model(models.path());
  EmbeddingCortex cortex;
  cortex.put("a.md", "# Key rotation\n\nRotate the API keys every month.\n");
  cortex.put("b.md", "# Garden\n\nTomatoes need sun and water.\n\n## Pests\n\nAphids.\n");
  cortex.put("c.md", "# Travel\n\nTrains across the mountains.\n");

  testing::watch_embedding();
  auto q = cortex.open(std::make_shared<embed::LocalEmbedder>(models.path()));
  ASSERT_TRUE(q);
  Quorvane::start_embedding(q);
  ASSERT_TRUE(seen().wait_for([] { return !seen().pass_wakeups.empty(); }));
  EXPECT_EQ(cortex.pending_chunks(), 0);
  EXPECT_EQ(cortex.pending_terms(), 0);
  EXPECT_GT(cortex.count("SELECT count(*) FROM chunk_vectors"), 0);

  index::SearchQuery rotate;
  rotate.text = "rotate keys";
  rotate.expand = true;
  auto hits = q->search(std::nullopt, rotate);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 3u);  // the semantic list reaches every note
  EXPECT_EQ((*hits)[0].path, "a.md");
  EXPECT_LE((*hits)[0].score, (1.0 + 0.7 + 1.0) / 61.0);
  EXPECT_NE((*hits)[0].breakdown.semantic, 0.0);
  EXPECT_GT((*hits)[0].breakdown.keyword, 0.0);
  for (const auto& h : *hits) EXPECT_NE(h.breakdown.semantic, 0.0) << h.path;

  // Another program empties the vectors: the cached copy must not outlive that, and the
  // search falls back to the keyword list with its own scores.
  cortex.write("DELETE FROM chunk_vectors");
  rotate.expand = false;
  hits = q->search(std::nullopt, rotate);
  ASSERT_TRUE(hits);
  EXPECT_EQ(*hits, q->keyword_search(std::nullopt, rotate).value());
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].breakdown.semantic, 0.0);

  q.reset();
  EXPECT_EQ(seen().exits, 1);
  testing::unwatch_embedding();
}

}  // namespace
}  // namespace quorvane
