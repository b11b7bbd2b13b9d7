#include "core/index/vector_cache.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/index/index.h"
#include "core/index/search_types.h"
#include "core/index/semantic.h"
#include "core/index/testing/temp_index.h"
#include "core/index/vectors.h"

namespace quorvane::index {
namespace {

// 40 components: two full steps of the 16-wide code loop and a tail.
constexpr std::size_t kDim = 40;

float float_dot(std::span<const float> a, std::span<const float> b) {
  float s = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

double norm(std::span<const float> v) {
  double s = 0.0;
  for (float x : v) s += static_cast<double>(x) * x;
  return std::sqrt(s);
}

// Every field of each hit, doubles in hexadecimal, so that equal lists print equal (NaN
// included) and a difference shows where it is.
std::vector<std::string> exact(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const SearchHit& h : hits) {
    out.push_back(fmt::format("{} {} {} {} {} [{}] score {:a} relevance {:a} ({:a} {:a} {:a})",
                              h.note_id, h.path, h.title, h.status.value_or("-"), h.heading_path,
                              h.snippet, h.score, h.relevance, h.breakdown.keyword,
                              h.breakdown.semantic, h.breakdown.boost));
  }
  return out;
}

// Vectors near a few shared directions, so that many similarities lie within the codes' error
// of each other and the exact rescoring has real work; some vectors repeat exactly (ties).
class Clustered {
 public:
  explicit Clustered(unsigned seed) : rng_(seed) {
    for (int c = 0; c < 3; ++c) centres_.push_back(random_unit());
  }
  std::vector<float> next() {
    if (!made_.empty() && pick(5) == 0) return made_[pick(made_.size())];
    std::vector<float> v = centres_[pick(centres_.size())];
    std::normal_distribution<float> noise(0.0f, 0.03f);
    for (float& x : v) x += noise(rng_);
    // Now and then a vector with one dominant component, the worst case for a shared scale.
    if (pick(7) == 0) v[pick(kDim)] = 3.0f;
    made_.push_back(v);
    return v;
  }
  std::vector<float> random_unit() {
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<float> v(kDim);
    for (float& x : v) x = g(rng_);
    const double n = norm(v);
    for (float& x : v) x = static_cast<float>(x / n);
    return v;
  }
  std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }

 private:
  std::mt19937 rng_;
  std::vector<std::vector<float>> centres_;
  std::vector<std::vector<float>> made_;
};

// The codes stand for each vector within the stated bound, for vectors of every shape.
TEST(VectorCodes, SimilarityFromCodesLiesWithinTheBound) {
  testing::TempIndex tmp;
  Clustered gen(7);
  std::vector<std::vector<float>> stored;
  for (int n = 0; n < 30; ++n) tmp.add(fmt::format("n{}.md", n), fmt::format("# N{}\n\nx\n", n));
  auto pending = tmp.index().chunks_to_embed_after(1000, std::nullopt);
  ASSERT_TRUE(pending);
  std::vector<ChunkVector> items;
  for (std::size_t i = 0; i < pending->size(); ++i) {
    std::vector<float> v = gen.next();
    if (i == 0) std::fill(v.begin(), v.end(), 0.0f);                // all zero
    if (i == 1) std::fill(v.begin(), v.end(), 1e-30f);              // tiny
    if (i == 2) v.assign(kDim, 0.0f), v[5] = -2.5f, v[6] = 1e-7f;  // one component
    stored.push_back(v);
  }
  for (std::size_t i = 0; i < pending->size(); ++i)
    items.push_back({(*pending)[i].chunk_id, (*pending)[i].input, stored[i]});
  ASSERT_TRUE(tmp.index().store_vectors(items));
  const auto cache = *tmp.index().chunk_vectors();
  ASSERT_EQ(cache->size(), stored.size());

  for (int round = 0; round < 20; ++round) {
    std::vector<float> q = gen.random_unit();
    if (round % 2 == 1) for (float& x : q) x *= 37.0f;  // not a unit vector
    if (round == 2) q[0] = 40.0f;                         // one dominant component
    const QueryCodes codes = query_codes(q);
    ASSERT_TRUE(codes.usable);
    for (std::size_t s = 0; s < cache->slots(); ++s) {
      const float exact = float_dot(q, stored[static_cast<std::size_t>(cache->chunk_ids[s] - 1)]);
      const double approx = approximate_similarity(*cache, codes, s);
      EXPECT_LE(std::fabs(static_cast<double>(exact) - approx),
                similarity_bound(*cache, codes, s, approx))
          << "slot " << s << " round " << round;
    }
  }
  EXPECT_FALSE(query_codes(std::vector<float>(kDim, 0.0f)).usable);
  EXPECT_FALSE(query_codes(std::vector<float>(kDim, std::numeric_limits<float>::infinity())).usable);
}

// The semantic list from the codes is the list of a scan over every stored float: same notes,
// order, similarities, scores and relevances, for every filter and pool size, before and after
// writes that the cache applies to its entry instead of loading it again.
class CompactScan : public ::testing::Test {
 protected:
  Index& ix() { return tmp_.index(); }

  void write(int n, int version) {
    const char* status = n % 5 == 0 ? "status: retired\n" : "";
    std::string text = fmt::format("---\ntitle: Note {}\n{}---\n# Note {}\n\nbody {}\n", n,
                                   status, n, version);
    for (int h = 0; h < 1 + n % 4; ++h) text += fmt::format("\n## Part {}\n\ntext {} {}\n", h, n, version);
    tmp_.add(fmt::format("{}/n{}.md", n % 3 == 0 ? "a" : "b", n), text);
  }

  void embed_pending() {
    auto pending = ix().chunks_to_embed_after(100000, std::nullopt);
    ASSERT_TRUE(pending);
    std::vector<std::vector<float>> vs(pending->size());
    std::vector<ChunkVector> items;
    for (auto& v : vs) v = gen_.next();
    for (std::size_t i = 0; i < pending->size(); ++i)
      items.push_back({(*pending)[i].chunk_id, (*pending)[i].input, vs[i]});
    ASSERT_TRUE(ix().store_vectors(items));
  }

  void expect_same_as_float_scan(const char* when) {
    for (int round = 0; round < 6; ++round) {
      const std::vector<float> q = gen_.random_unit();
      for (const std::size_t pool : {1u, 4u, 25u, 500u}) {
        for (int filter = 0; filter < 3; ++filter) {
          SearchQuery query;
          query.include_history = filter == 1;
          if (filter == 2) query.folder = "a";
          auto fast = semantic_hits(ix(), query, q, pool);
          auto full = semantic_hits_by_float_scan(ix(), query, q, pool);
          ASSERT_TRUE(fast) << fast.error().message();
          ASSERT_TRUE(full) << full.error().message();
          ASSERT_FALSE(full->empty());
          EXPECT_EQ(exact(*fast), exact(*full)) << when << ", pool " << pool << ", filter " << filter;
        }
      }
    }
  }

  // The updated entry holds what a fresh load holds: the same rows and the same sums.
  void expect_entry_as_loaded() {
    const auto mine = *ix().chunk_vectors();
    auto other = Index::open(tmp_.db_path());
    ASSERT_TRUE(other);
    const auto fresh = *(*other)->chunk_vectors();
    ASSERT_EQ(mine->size(), fresh->size());
    for (std::size_t c = 0; c < kSearchClasses; ++c) {
      EXPECT_EQ(mine->class_sums[c].rows, fresh->class_sums[c].rows);
      EXPECT_TRUE(mine->class_sums[c].components == fresh->class_sums[c].components);
    }
  }

  testing::TempIndex tmp_;
  Clustered gen_{42};
};

TEST_F(CompactScan, SameHitsAsTheFloatScanThroughWrites) {
  for (int n = 0; n < 40; ++n) write(n, 0);
  embed_pending();
  expect_same_as_float_scan("after the first load");

  // Rewrites (new chunks, some vectors pending), a status change, removals, then vectors.
  for (int n = 0; n < 40; n += 7) write(n, 1);
  tmp_.add("b/n4.md", "---\nstatus: superseded\n---\n# Four\n\nnow history\n");
  ASSERT_TRUE(ix().remove("b/n8.md"));
  ASSERT_TRUE(ix().remove("a/n9.md"));
  expect_same_as_float_scan("after writes, before their vectors");
  embed_pending();
  expect_same_as_float_scan("after the new vectors");
  expect_entry_as_loaded();

  // A rolled-back batch leaves the cache to reload what it marked.
  auto failed = ix().batch([&](Index& i) -> Result<void> {
    QV_TRY(i.remove("b/n10.md"));
    return std::unexpected(Error::invalid("stop"));
  });
  EXPECT_FALSE(failed);
  expect_same_as_float_scan("after a rollback");
  expect_entry_as_loaded();

  // A chunk whose vector was replaced and then deleted before any read: the entry's vector is
  // no longer in the database. (Few writes at a time, so the entry is updated, not reloaded.)
  write(7, 2);
  auto of_seven = ix().chunks_to_embed_after(100000, std::nullopt);
  ASSERT_TRUE(of_seven);
  ASSERT_FALSE(of_seven->empty());
  embed_pending();
  ASSERT_TRUE(ix().chunk_vectors());
  auto stored = ix().store_vectors(std::vector<ChunkVector>{
      {of_seven->back().chunk_id, of_seven->back().input, gen_.next()}});
  ASSERT_EQ(stored.value_or(0), 1u);
  write(7, 3);
  tmp_.add("a/moved.md", "---\nid: moving\n---\n# Moving\n\nfirst place\n");
  embed_pending();
  expect_same_as_float_scan("after a replaced vector was deleted");
  expect_entry_as_loaded();
  // A note with an id moves, and one note is rewritten twice, before a read.
  ASSERT_TRUE(ix().remove("a/moved.md"));
  tmp_.add("b/moved.md", "---\nid: moving\n---\n# Moving\n\nsecond place\n");
  write(3, 3);
  write(3, 4);
  embed_pending();
  expect_same_as_float_scan("after a move and two rewrites");
  expect_entry_as_loaded();
}

// A load reads rows in batches that other threads quantise and sum while it reads the next:
// an entry loaded over several batches (the last one partial) is the entry the calling thread
// loads alone, and its semantic lists are those of the float scan.
TEST_F(CompactScan, LoadOverManyBatchesIsTheLoadOfOneThread) {
  for (int n = 0; n < 300; ++n) {
    std::string text = fmt::format("# Note {}\n\nbody {}\n", n, n);
    for (int h = 0; h < 30; ++h) text += fmt::format("\n## Part {}\n\ntext {} {}\n", h, n, h);
    tmp_.add(fmt::format("{}/n{}.md", n % 3 == 0 ? "a" : "b", n), text);
  }
  embed_pending();

  auto threaded_index = Index::open(tmp_.db_path());
  ASSERT_TRUE(threaded_index);
  const auto threaded = *(*threaded_index)->chunk_vectors();
  internal::test_refuse_threads = true;
  auto alone_index = Index::open(tmp_.db_path());
  ASSERT_TRUE(alone_index);
  const auto alone = (*alone_index)->chunk_vectors();
  internal::test_refuse_threads = false;
  ASSERT_TRUE(alone);
  const Vectors& a = *threaded;
  const Vectors& b = **alone;
  ASSERT_GT(a.size(), 9000u);
  ASSERT_EQ(a.size(), b.size());
  EXPECT_EQ(a.chunk_ids, b.chunk_ids);
  EXPECT_EQ(a.note_rowids, b.note_rowids);
  EXPECT_EQ(a.classes, b.classes);
  EXPECT_EQ(a.scales, b.scales);
  EXPECT_EQ(a.error_norms, b.error_norms);
  EXPECT_EQ(a.norms, b.norms);
  EXPECT_TRUE(a.codes == b.codes);
  ASSERT_EQ(a.block_sums.size(), b.block_sums.size());
  for (std::size_t block = 0; block < a.block_sums.size(); ++block) {
    for (std::size_t c = 0; c < kSearchClasses; ++c) {
      EXPECT_EQ(a.block_sums[block][c].rows, b.block_sums[block][c].rows);
      EXPECT_TRUE(a.block_sums[block][c].components == b.block_sums[block][c].components);
    }
  }
  for (std::size_t c = 0; c < kSearchClasses; ++c) {
    EXPECT_TRUE(a.class_sums[c].components == b.class_sums[c].components);
  }
  expect_same_as_float_scan("after a load over many batches");
}

// A stored vector with a component that is not a number ranks last and makes the mean
// undefined in both scans alike.
TEST_F(CompactScan, NonFiniteVectorAgreesToo) {
  for (int n = 0; n < 6; ++n) write(n, 0);
  embed_pending();
  tmp_.add("b/odd.md", "# Odd\n\nodd\n");
  auto pending = ix().chunks_to_embed_after(10, std::nullopt);
  ASSERT_TRUE(pending);
  ASSERT_EQ(pending->size(), 1u);
  std::vector<float> v = gen_.next();
  v[3] = std::numeric_limits<float>::quiet_NaN();
  const ChunkVector item{(*pending)[0].chunk_id, (*pending)[0].input, v};
  ASSERT_TRUE(ix().store_vectors({&item, 1}));
  expect_same_as_float_scan("with a NaN vector");
}

// A write through the index while a reader still holds the entry gives a new entry and leaves
// the reader's as it was.
TEST_F(CompactScan, ReadersKeepTheirEntry) {
  for (int n = 0; n < 6; ++n) write(n, 0);
  embed_pending();
  const auto before = *ix().chunk_vectors();
  const std::size_t rows = before->size();
  ASSERT_TRUE(ix().remove("a/n3.md"));
  const auto after = *ix().chunk_vectors();
  EXPECT_NE(after.get(), before.get());
  EXPECT_EQ(before->size(), rows);
  EXPECT_LT(after->size(), rows);
}

// Large scans are split between threads: the candidates are the k best of every slot (with
// bounds of nearly nothing, only those that reach the k-th code similarity).
TEST(VectorCodes, LargeScanCoversEverySlot) {
  constexpr std::size_t kRows = 300000;
  constexpr std::size_t kSmallDim = 16;
  Vectors v;
  v.dimension = kSmallDim;
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> code(-127, 127);
  v.codes.resize(kRows * kSmallDim);
  for (auto& c : v.codes) c = static_cast<std::int8_t>(code(rng));
  v.scales.assign(kRows, 0.01f);
  v.error_norms.assign(kRows, 0.0f);
  v.norms.assign(kRows, 0.0f);
  std::vector<float> q(kSmallDim);
  for (float& x : q) x = std::uniform_real_distribution<float>(-1, 1)(rng);
  std::vector<std::uint32_t> slots(kRows);
  for (std::size_t i = 0; i < kRows; ++i) slots[i] = static_cast<std::uint32_t>(i);

  const QueryCodes codes = query_codes(q);
  std::vector<double> approx(kRows);
  for (std::size_t i = 0; i < kRows; ++i) approx[i] = approximate_similarity(v, codes, i);
  for (std::size_t i = 0; i < kRows; i += 997) {
    double s = 0.0;
    for (std::size_t j = 0; j < kSmallDim; ++j) s += q[j] * v.codes[i * kSmallDim + j];
    EXPECT_NEAR(approx[i], 0.01 * s, 1e-3) << i;
  }

  constexpr std::size_t k = 50;
  const auto candidates = candidate_slots(v, q, slots, k);
  std::vector<double> sorted = approx;
  std::nth_element(sorted.begin(), sorted.begin() + (k - 1), sorted.end(), std::greater<>());
  const double kth = sorted[k - 1];
  const auto reaching =
      std::count_if(approx.begin(), approx.end(), [&](double a) { return a >= kth; });
  EXPECT_EQ(candidates.size(), static_cast<std::size_t>(reaching));
  for (std::uint32_t slot : candidates) EXPECT_GE(approx[slot], kth);

  // A system that refuses every helper thread gets the same candidates from this thread alone.
  internal::test_refuse_threads = true;
  const auto alone = candidate_slots(v, q, slots, k);
  internal::test_refuse_threads = false;
  EXPECT_EQ(alone, candidates);
}

}  // namespace
}  // namespace quorvane::index
