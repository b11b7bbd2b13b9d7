#include "core/index/vectors.h"

#include <sqlite3.h>

#include <cstring>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/embed/embedder.h"
#include "core/index/index.h"
#include "core/index/testing/temp_index.h"

namespace quorvane::index {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<ChunkToEmbed> pending(Index& ix, std::size_t limit = 1000,
                                  std::optional<std::int64_t> after = std::nullopt) {
  auto batch = ix.chunks_to_embed_after(limit, after);
  EXPECT_TRUE(batch) << batch.error().message();
  return batch ? *batch : std::vector<ChunkToEmbed>{};
}

std::vector<std::int64_t> ids(const std::vector<ChunkToEmbed>& batch) {
  std::vector<std::int64_t> out;
  for (const auto& c : batch) out.push_back(c.chunk_id);
  return out;
}

// Stores the same vector for every chunk of the batch; returns the count stored.
std::size_t store_all(Index& ix, const std::vector<ChunkToEmbed>& batch,
                      const std::vector<float>& vector) {
  std::vector<ChunkVector> items;
  for (const auto& c : batch) items.push_back({c.chunk_id, c.input, vector});
  auto stored = ix.store_vectors(items);
  EXPECT_TRUE(stored) << stored.error().message();
  return stored ? *stored : 0;
}

// Runs one statement on a separate raw connection: another program writing the same file.
void other_program(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

std::int64_t count(Index& ix, std::string_view sql) {
  auto st = ix.database().prepare(sql);
  EXPECT_TRUE(st);
  EXPECT_TRUE(*st->step());
  return st->column_int64(0);
}

// Four chunks: the title section and three headed sections.
constexpr std::string_view kFourChunks =
    "# Alpha\n\nintro\n\n## One\n\nfirst\n\n## Two\n\nsecond\n\n## Three\n\nthird\n";

// The blob is the floats in order, 4 little-endian bytes each, and decodes back exactly.
TEST(VectorBlob, LittleEndianFloatsInOrder) {
  const std::vector<float> v = {1.0f, -2.5f, 0.0f};
  const auto blob = encode_vector(v);
  ASSERT_EQ(blob.size(), 12u);
  const unsigned char one[4] = {0x00, 0x00, 0x80, 0x3f};    // 1.0f
  const unsigned char minus[4] = {0x00, 0x00, 0x20, 0xc0};  // -2.5f
  EXPECT_EQ(std::memcmp(blob.data(), one, 4), 0);
  EXPECT_EQ(std::memcmp(blob.data() + 4, minus, 4), 0);
  EXPECT_EQ(decode_vector(blob), v);
  EXPECT_THAT(decode_vector(std::span(blob).first(7)), IsEmpty());
  EXPECT_THAT(encode_vector({}), IsEmpty());
}

// The scan kernel gives the very floats embed::dot gives, for row counts and dimensions
// around its blocks of four and for a subset of rows.
TEST(VectorBlob, DotRowsMatchesDotExactly) {
  std::mt19937 rng(7);
  std::normal_distribution<float> dist;
  for (std::size_t dim : {1u, 4u, 37u, 384u})
    for (std::size_t count : {0u, 1u, 3u, 4u, 5u, 11u}) {
      std::vector<float> data(count * dim);
      for (auto& x : data) x = dist(rng);
      std::vector<float> q(dim);
      for (auto& x : q) x = dist(rng);
      std::vector<float> out(count);
      dot_rows(q, data.data(), count, out.data());
      for (std::size_t j = 0; j < count; ++j) {
        EXPECT_EQ(out[j], embed::dot(q, std::span(data).subspan(j * dim, dim)))
            << dim << ":" << count << "/" << j;
      }
      std::vector<std::uint32_t> rows;
      for (std::size_t j = count; j-- > 0;) rows.push_back(static_cast<std::uint32_t>(j));
      std::vector<float> picked(rows.size());
      dot_rows(q, data.data(), rows, picked.data());
      for (std::size_t j = 0; j < rows.size(); ++j) EXPECT_EQ(picked[j], out[rows[j]]);
    }
}

class VectorStore : public ::testing::Test {
 protected:
  testing::TempIndex tmp_;
  Index& ix() { return tmp_.index(); }
};

TEST_F(VectorStore, PendingChunksCarryTheirModelInput) {
  tmp_.add("a.md", kFourChunks);
  const auto batch = pending(ix());
  ASSERT_EQ(batch.size(), 4u);
  EXPECT_EQ(batch[0].input, "Alpha\n\nintro");
  EXPECT_EQ(batch[1].input, "Alpha \u203A One\n\nfirst");
}

// Pending chunks come in id order, bounded by the limit and starting after the given id.
TEST_F(VectorStore, PendingChunksAfterAnId) {
  tmp_.add("a.md", kFourChunks);
  tmp_.add("b.md", "# Beta\n\nintro\n\n## One\n\nx\n\n## Two\n\ny\n");
  auto all = pending(ix());
  ASSERT_EQ(ids(all), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6, 7}));
  all.resize(4);
  EXPECT_EQ(store_all(ix(), all, {1.0f, 0.0f}), 4u);

  EXPECT_THAT(ids(pending(ix(), 2)), ElementsAre(5, 6));
  EXPECT_THAT(ids(pending(ix(), 2, 6)), ElementsAre(7));
  EXPECT_THAT(ids(pending(ix(), 2, 7)), IsEmpty());
}

// A batch of 64 stores 64, and the next fetch after its last id continues behind it.
// Fetching pending chunks by id keeps the order asked for, with the same model input as the
// fetch in id order, and leaves out ids that have a vector meanwhile or do not exist.
TEST_F(VectorStore, PendingChunksById) {
  tmp_.add("a.md", kFourChunks);
  const auto in_order = pending(ix());
  EXPECT_EQ(store_all(ix(), {in_order[1]}, {1.0f, 0.0f}), 1u);
  const std::vector<std::int64_t> wanted = {4, 2, 99, 1};
  auto batch = ix().chunks_to_embed(wanted);
  ASSERT_TRUE(batch) << batch.error().message();
  EXPECT_THAT(ids(*batch), ElementsAre(4, 1));
  EXPECT_EQ((*batch)[0], in_order[3]);
  EXPECT_EQ((*batch)[1], in_order[0]);
}

TEST_F(VectorStore, StoresAFullBatchAndContinues) {
  std::string body = "# Many\n\nintro\n";
  for (int i = 0; i < 69; ++i)
    body += "\n## Part " + std::to_string(i) + "\n\ntext " + std::to_string(i) + "\n";
  tmp_.add("many.md", body);
  const auto first = pending(ix(), 64);
  ASSERT_EQ(first.size(), 64u);
  EXPECT_EQ(store_all(ix(), first, {0.5f, 0.5f}), 64u);
  const auto next = pending(ix(), 64, first.back().chunk_id);
  EXPECT_EQ(next.size(), 6u);
  EXPECT_GT(next.front().chunk_id, first.back().chunk_id);
  EXPECT_EQ(count(ix(), "SELECT count(*) FROM chunk_vectors"), 64);
}

// A vector for a chunk that is gone stores nothing and counts 0; the rest of the batch is
// stored.
TEST_F(VectorStore, ChunkGoneMeanwhileStoresNothing) {
  tmp_.add("a.md", kFourChunks);
  auto batch = pending(ix());
  const std::vector<float> v = {0.0f, 1.0f};
  std::vector<ChunkVector> items;
  for (const auto& c : batch) items.push_back({c.chunk_id, c.input, v});
  items.push_back({999, "nothing\n\nhere", v});
  auto stored = ix().store_vectors(items);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, 4u);
  EXPECT_EQ(count(ix(), "SELECT count(*) FROM chunk_vectors"), 4);
}

// SQLite gives a deleted chunk's id to the next chunk inserted. A vector computed for the old
// text must not be stored for the new text; the new chunk stays pending.
TEST_F(VectorStore, ReusedChunkIdWithOtherTextStaysPending) {
  tmp_.add("a.md", "# Alpha\n\nold words\n");
  const auto fetched = pending(ix());
  ASSERT_EQ(fetched.size(), 1u);

  // The note is saved again while its chunk is being embedded.
  tmp_.add("a.md", "# Alpha\n\nnew words\n");
  const auto now = pending(ix());
  ASSERT_EQ(now.size(), 1u);
  ASSERT_EQ(now[0].chunk_id, fetched[0].chunk_id);  // the id was reused
  ASSERT_NE(now[0].input, fetched[0].input);

  EXPECT_EQ(store_all(ix(), fetched, {1.0f, 0.0f}), 0u);
  EXPECT_EQ(ids(pending(ix())), ids(now));
  // The vector of the current text is taken.
  EXPECT_EQ(store_all(ix(), now, {0.0f, 1.0f}), 1u);
  EXPECT_THAT(pending(ix()), IsEmpty());
}

TEST_F(VectorStore, TermVectorsOnlyForExistingTerms) {
  tmp_.add("a.md", "# Alpha\n\nzephyr quorum\n");
  auto terms = ix().terms_to_embed();
  ASSERT_TRUE(terms);
  ASSERT_FALSE(terms->empty());
  EXPECT_TRUE(std::is_sorted(terms->begin(), terms->end()));

  const std::vector<float> v = {0.25f, -1.0f};
  std::vector<TermVector> items;
  for (const auto& t : *terms) items.push_back({t, v});
  items.push_back({"no-such-term", v});
  ASSERT_TRUE(ix().store_term_vectors(items));
  EXPECT_THAT(*ix().terms_to_embed(), IsEmpty());
  EXPECT_EQ(count(ix(), "SELECT count(*) FROM terms WHERE term = 'no-such-term'"), 0);
  EXPECT_EQ(count(ix(), "SELECT count(*) FROM terms WHERE length(vector) = 8"),
            static_cast<std::int64_t>(terms->size()));
}

// The same identity keeps every vector; another one discards them all and is recorded.
TEST_F(VectorStore, ModelChangeDiscardsEveryVector) {
  tmp_.add("a.md", kFourChunks);
  ASSERT_EQ(ix().set_embedding_model("engine/one"), true);
  store_all(ix(), pending(ix()), {1.0f});
  std::vector<TermVector> items;
  const std::vector<float> v = {1.0f};
  const auto terms = *ix().terms_to_embed();
  for (const auto& t : terms) items.push_back({t, v});
  ASSERT_TRUE(ix().store_term_vectors(items));
  ASSERT_EQ(ix().chunk_vectors().value()->size(), 4u);

  EXPECT_EQ(ix().set_embedding_model("engine/one"), false);
  EXPECT_EQ(count(ix(), "SELECT count(*) FROM chunk_vectors"), 4);

  EXPECT_EQ(ix().set_embedding_model("engine/two"), true);
  EXPECT_EQ(count(ix(), "SELECT count(*) FROM chunk_vectors"), 0);
  EXPECT_EQ(count(ix(), "SELECT count(*) FROM terms WHERE vector IS NOT NULL"), 0);
  EXPECT_EQ(count(ix(),
                  "SELECT count(*) FROM meta WHERE key = 'embedding_model' AND "
                  "value = 'engine/two'"),
            1);
  EXPECT_EQ(ix().chunk_vectors().value()->size(), 0u);
  EXPECT_EQ(ix().term_vectors().value()->size(), 0u);
}

class VectorCache : public VectorStore {};

// The cache holds each chunk with its note's row id and codes close to its vector; the entry
// is shared until a write makes it stale.
TEST_F(VectorCache, EveryChunkWithItsNote) {
  tmp_.add("a.md", "# Alpha\n\nx\n\n## One\n\ny\n");
  tmp_.add("b.md", "# Beta\n\nz\n");
  const auto batch = pending(ix());
  ASSERT_EQ(batch.size(), 3u);
  std::vector<ChunkVector> items;
  const std::vector<std::vector<float>> vs = {{1, 2}, {3, 4}, {5, 6}};
  for (std::size_t i = 0; i < 3; ++i) items.push_back({batch[i].chunk_id, batch[i].input, vs[i]});
  ASSERT_TRUE(ix().store_vectors(items));

  auto cache = ix().chunk_vectors();
  ASSERT_TRUE(cache);
  const Vectors& v = **cache;
  EXPECT_EQ(v.dimension, 2u);
  EXPECT_THAT(v.chunk_ids, ElementsAre(1, 2, 3));
  EXPECT_EQ(v.note_rowids[0], v.note_rowids[1]);
  EXPECT_NE(v.note_rowids[1], v.note_rowids[2]);
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<float> approx = v.approximation(i);
    for (std::size_t j = 0; j < 2; ++j) EXPECT_NEAR(approx[j], vs[i][j], vs[i][1] / 127.0);
  }
  EXPECT_EQ(ix().chunk_vectors().value().get(), cache->get());  // shared, not rebuilt
}

// Own writes empty the caches they make stale; an entry held by a reader stays intact.
TEST_F(VectorCache, OwnWritesEmptyWhatTheyMakeStale) {
  tmp_.add("a.md", "# Alpha\n\nzephyr\n");
  store_all(ix(), pending(ix()), {1.0f, 0.0f});
  const auto terms = *ix().terms_to_embed();
  std::vector<TermVector> items;
  const std::vector<float> v = {0.0f, 1.0f};
  for (const auto& t : terms) items.push_back({t, v});
  ASSERT_TRUE(ix().store_term_vectors(items));

  const auto chunks_before = *ix().chunk_vectors();
  const auto terms_before = *ix().term_vectors();
  ASSERT_EQ(chunks_before->size(), 1u);

  tmp_.add("b.md", "# Beta\n\nquorum\n");  // a note write: chunk vectors stale, terms not
  EXPECT_NE(ix().chunk_vectors().value().get(), chunks_before.get());
  EXPECT_EQ(ix().term_vectors().value().get(), terms_before.get());
  EXPECT_EQ(chunks_before->size(), 1u);  // the reader's entry is untouched

  store_all(ix(), pending(ix()), {0.0f, 1.0f});
  EXPECT_EQ(ix().chunk_vectors().value()->size(), 2u);

  const auto more = *ix().terms_to_embed();
  ASSERT_FALSE(more.empty());
  items.clear();
  for (const auto& t : more) items.push_back({t, v});
  ASSERT_TRUE(ix().store_term_vectors(items));
  EXPECT_EQ(ix().term_vectors().value()->size(), terms.size() + more.size());
}

// Another program's commit moves the data version, and the next read rebuilds the entry.
TEST_F(VectorCache, AnotherConnectionsWriteIsNoticed) {
  tmp_.add("a.md", "# Alpha\n\nx\n\n## One\n\ny\n");
  auto batch = pending(ix());
  store_all(ix(), {batch[0]}, {1.0f, 0.0f});
  ASSERT_EQ(ix().chunk_vectors().value()->size(), 1u);

  auto other = Index::open(tmp_.db_path());
  ASSERT_TRUE(other);
  const std::vector<float> v = {0.0f, 1.0f};
  std::vector<ChunkVector> items = {{batch[1].chunk_id, batch[1].input, v}};
  ASSERT_EQ((*other)->store_vectors(items).value(), 1u);

  EXPECT_EQ(ix().chunk_vectors().value()->size(), 2u);

  other_program(tmp_.db_path(), "UPDATE terms SET vector = x'0000803f'");
  EXPECT_EQ(ix().term_vectors().value()->dimension, 1u);
}

// A vector of another length than the first is left out instead of shifting the others;
// a value that is not a blob has no components at all.
TEST_F(VectorCache, VectorsOfAnotherLengthAreLeftOut) {
  tmp_.add("a.md", "# Alpha\n\nx\n\n## One\n\ny\n\n## Two\n\nz\n\n## Three\n\nw\n");
  const auto batch = pending(ix());
  ASSERT_EQ(batch.size(), 4u);
  const std::vector<std::vector<float>> vs = {{}, {1, 2}, {1, 2, 3}, {3, 4}};
  std::vector<ChunkVector> items;
  for (std::size_t i = 0; i < 4; ++i) items.push_back({batch[i].chunk_id, batch[i].input, vs[i]});
  ASSERT_TRUE(ix().store_vectors(items));
  other_program(tmp_.db_path(), "UPDATE chunk_vectors SET vector = 'text' WHERE chunk_id = " +
                                    std::to_string(batch[0].chunk_id));
  const auto cache = *ix().chunk_vectors();
  EXPECT_EQ(cache->dimension, 2u);
  EXPECT_THAT(cache->chunk_ids, ElementsAre(batch[1].chunk_id, batch[3].chunk_id));
  EXPECT_EQ(cache->size(), 2u);
}

}  // namespace
}  // namespace quorvane::index
