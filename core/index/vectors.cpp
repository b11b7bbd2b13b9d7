// The vector store: the model identity, what still lacks a vector, storing vectors, and the
// in-memory copies of all vectors that the searches scan.
//
// Notes on the design:
//  1. Vectors of two models are never mixed: set_embedding_model discards every stored vector
//     in the same transaction that records a new identity.
//  2. A chunk vector is stored only while its chunk row holds exactly the text that was
//     embedded. The embedding thread fetches, releases the index lock, runs the model and
//     stores; meanwhile a save may delete the chunk and SQLite may give its id to a chunk of
//     the new text. Checking mere existence would attach the old text's vector to it for good
//     (a stored vector is never recomputed); checking the text leaves it pending instead.
//  3. Caches are emptied (or, for chunk vectors, told which chunks changed) only after a
//     successful commit; a failed write leaves them as they were. Another program's writes are
//     noticed through data_version at the next read.
//  4. A cache entry is never changed while a reader holds it, so a search keeps scanning its
//     entry while a newer one replaces it.
#include "core/index/vectors.h"

#include <sqlite3.h>

#include <bit>
#include <cstring>
#include <limits>

#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/index.h"

namespace quorvane::index {
namespace {

namespace sql {

constexpr std::string_view kReadModel = "SELECT value FROM meta WHERE key = 'embedding_model'";
constexpr std::string_view kWriteModel =
    "INSERT OR REPLACE INTO meta(key, value) VALUES ('embedding_model', ?1)";

constexpr std::string_view kChunksToEmbed =
    "SELECT c.chunk_id, c.heading_path, c.text FROM chunks c "
    "LEFT JOIN chunk_vectors v ON v.chunk_id = c.chunk_id "
    "WHERE v.chunk_id IS NULL AND c.chunk_id > ?2 ORDER BY c.chunk_id LIMIT ?1";

constexpr std::string_view kChunkToEmbed =
    "SELECT c.heading_path, c.text FROM chunks c WHERE c.chunk_id = ?1 "
    "AND NOT EXISTS (SELECT 1 FROM chunk_vectors v WHERE v.chunk_id = ?1)";

// ?3 is the embedded text. It must equal the input that model_input builds, so the two
// expressions stay in step (heading path, two line feeds, text).
constexpr std::string_view kStoreVector =
    "INSERT OR REPLACE INTO chunk_vectors (chunk_id, vector) "
    "SELECT ?1, ?2 WHERE EXISTS (SELECT 1 FROM chunks WHERE chunk_id = ?1 "
    "AND heading_path || char(10) || char(10) || text = ?3)";

constexpr std::string_view kTermsToEmbed =
    "SELECT term FROM terms WHERE vector IS NULL ORDER BY term";
constexpr std::string_view kStoreTermVector = "UPDATE terms SET vector = ?2 WHERE term = ?1";

constexpr std::string_view kCountTermVectors =
    "SELECT count(*) FROM terms WHERE vector IS NOT NULL";
constexpr std::string_view kLoadTermVectors =
    "SELECT term, vector FROM terms WHERE vector IS NOT NULL";

}  // namespace sql

// The components of a column, none for a value that is not a blob or a blob whose length is
// not a multiple of 4.
std::span<const std::byte> blob_of(const Statement& row, int column) {
  if (sqlite3_column_type(row.handle(), column) != SQLITE_BLOB) return {};
  auto blob = row.column_blob(column);
  if (blob.size() % sizeof(float) != 0) return {};
  return blob;
}

// The floats of a blob, decoded into `floats` (reused from row to row, so a cache load
// allocates nothing per row).
void read_floats(std::span<const std::byte> blob, std::vector<float>& floats) {
  const std::size_t n = blob.size() / sizeof(float);
  floats.resize(n);
  if constexpr (std::endian::native == std::endian::little) {
    if (n != 0) std::memcpy(floats.data(), blob.data(), n * sizeof(float));
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, blob.data() + i * 4, 4);
      floats[i] = std::bit_cast<float>(std::byteswap(bits));
    }
  }
}

// Appends a blob's floats to a reserved flat array. Copying through the small reused buffer
// writes the big array once; resizing it first would zero every new page before the copy.
void append_floats(std::vector<float>& out, std::span<const std::byte> blob,
                   std::vector<float>& scratch) {
  read_floats(blob, scratch);
  out.insert(out.end(), scratch.begin(), scratch.end());
}

Result<std::int64_t> count(Database& db, std::string_view query) {
  auto statement = QV_TRY(db.prepare(query));
  if (!QV_TRY(statement.step())) return 0;
  return statement.column_int64(0);
}

}  // namespace

std::vector<std::byte> encode_vector(std::span<const float> vector) {
  std::vector<std::byte> blob(vector.size() * sizeof(float));
  if constexpr (std::endian::native == std::endian::little) {
    if (!vector.empty()) std::memcpy(blob.data(), vector.data(), blob.size());
  } else {
    for (std::size_t i = 0; i < vector.size(); ++i) {
      const auto bits = std::byteswap(std::bit_cast<std::uint32_t>(vector[i]));
      std::memcpy(blob.data() + i * 4, &bits, 4);
    }
  }
  return blob;
}

std::vector<float> decode_vector(std::span<const std::byte> blob) {
  std::vector<float> out;
  if (blob.size() % sizeof(float) != 0) return out;
  read_floats(blob, out);
  return out;
}

namespace {

// Four floats side by side (GCC vector extension), and a lane selection for shuffles.
using Lanes = float __attribute__((vector_size(16)));
using LaneIndex = std::int32_t __attribute__((vector_size(16)));

Lanes load(const float* p) {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The scan kernel. Four rows at a time, one per lane: each lane adds its products in index
// order exactly as embed::dot does (so the floats are the same), while the four lanes do the
// work of four rows per instruction. row(j) gives the start of the j-th vector to score.
template <class RowAt>
void dot_many(std::span<const float> query, std::size_t count, RowAt row, float* out) {
  const std::size_t dim = query.size();
  const float* q = query.data();
  std::size_t j = 0;
  for (; j + 4 <= count; j += 4) {
    const float* a = row(j);
    const float* b = row(j + 1);
    const float* c = row(j + 2);
    const float* d = row(j + 3);
    // Lane k of `sum` is the sum of row k. Four components of each row are loaded at once and
    // transposed, so each lane still adds its products one index at a time.
    Lanes sum = {0.0f, 0.0f, 0.0f, 0.0f};
    std::size_t i = 0;
    for (; i + 4 <= dim; i += 4) {
      const Lanes ra = load(a + i), rb = load(b + i), rc = load(c + i), rd = load(d + i);
      const Lanes ab_lo = __builtin_shuffle(ra, rb, LaneIndex{0, 4, 1, 5});
      const Lanes ab_hi = __builtin_shuffle(ra, rb, LaneIndex{2, 6, 3, 7});
      const Lanes cd_lo = __builtin_shuffle(rc, rd, LaneIndex{0, 4, 1, 5});
      const Lanes cd_hi = __builtin_shuffle(rc, rd, LaneIndex{2, 6, 3, 7});
      sum += q[i] * __builtin_shuffle(ab_lo, cd_lo, LaneIndex{0, 1, 4, 5});
      sum += q[i + 1] * __builtin_shuffle(ab_lo, cd_lo, LaneIndex{2, 3, 6, 7});
      sum += q[i + 2] * __builtin_shuffle(ab_hi, cd_hi, LaneIndex{0, 1, 4, 5});
      sum += q[i + 3] * __builtin_shuffle(ab_hi, cd_hi, LaneIndex{2, 3, 6, 7});
    }
    for (; i < dim; ++i) sum += q[i] * Lanes{a[i], b[i], c[i], d[i]};
    out[j] = sum[0];
    out[j + 1] = sum[1];
    out[j + 2] = sum[2];
    out[j + 3] = sum[3];
  }
  for (; j < count; ++j) {
    const float* a = row(j);
    float s = 0.0f;
    for (std::size_t i = 0; i < dim; ++i) s += q[i] * a[i];
    out[j] = s;
  }
}

}  // namespace

void dot_rows(std::span<const float> query, const float* data, std::span<const std::uint32_t> rows,
              float* out) {
  const std::size_t dim = query.size();
  dot_many(
      query, rows.size(), [&](std::size_t j) { return data + std::size_t{rows[j]} * dim; }, out);
}

void dot_rows(std::span<const float> query, const float* data, std::size_t count, float* out) {
  const std::size_t dim = query.size();
  dot_many(
      query, count, [&](std::size_t j) { return data + j * dim; }, out);
}

Result<bool> Index::set_embedding_model(std::string_view model_id) {
  {
    auto read = QV_TRY(db_.cached(sql::kReadModel));
    if (QV_TRY(read.step()) && read.column_text(0) == model_id) return false;
  }
  auto transaction = QV_TRY(Transaction::begin(db_, TransactionMode::Deferred));
  QV_TRY(db_.exec("DELETE FROM chunk_vectors"));
  QV_TRY(db_.exec("UPDATE terms SET vector = NULL"));
  QV_TRY(db_.execute(sql::kWriteModel, model_id));
  QV_TRY(transaction.commit());
  chunk_vectors_.clear();
  term_vectors_.clear();
  return true;
}

namespace {

// The model input of a chunk row whose heading path and text are the columns `first` and
// `first` + 1. Must stay in step with kStoreVector's comparison.
Result<std::string> model_input(const Statement& row, int first) {
  const std::string_view heading_path = QV_TRY(text(row, first));
  const std::string_view body = QV_TRY(text(row, first + 1));
  std::string input;
  input.reserve(heading_path.size() + 2 + body.size());
  input.append(heading_path).append("\n\n").append(body);
  return input;
}

}  // namespace

Result<std::vector<ChunkToEmbed>> Index::chunks_to_embed_after(std::size_t limit,
                                                               std::optional<std::int64_t> after) {
  auto statement = QV_TRY(db_.cached(sql::kChunksToEmbed));
  const auto bounded = static_cast<std::int64_t>(
      std::min<std::size_t>(limit, std::numeric_limits<std::int64_t>::max()));
  QV_TRY(statement.bind(1, bounded));
  QV_TRY(statement.bind(2, after.value_or(std::numeric_limits<std::int64_t>::min())));
  std::vector<ChunkToEmbed> out;
  while (QV_TRY(statement.step())) {
    ChunkToEmbed item;
    item.chunk_id = statement.column_int64(0);
    item.input = QV_TRY(model_input(statement, 1));
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<ChunkToEmbed>> Index::chunks_to_embed(std::span<const std::int64_t> chunk_ids) {
  auto statement = QV_TRY(db_.cached(sql::kChunkToEmbed));
  std::vector<ChunkToEmbed> out;
  for (const std::int64_t id : chunk_ids) {
    statement.reset();
    QV_TRY(statement.bind(1, id));
    if (!QV_TRY(statement.step())) continue;
    ChunkToEmbed item;
    item.chunk_id = id;
    item.input = QV_TRY(model_input(statement, 0));
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::size_t> Index::store_vectors(std::span<const ChunkVector> items) {
  auto transaction = QV_TRY(Transaction::begin(db_, TransactionMode::Deferred));
  std::size_t stored = 0;
  {
    auto statement = QV_TRY(db_.cached(sql::kStoreVector));
    for (const ChunkVector& item : items) {
      statement.reset();
      QV_TRY(statement.bind(1, item.chunk_id));
      QV_TRY(statement.bind_blob(2, encode_vector(item.vector)));
      QV_TRY(statement.bind(3, item.input));
      QV_TRY(statement.run());
      stored += static_cast<std::size_t>(db_.changes());
    }
  }
  QV_TRY(transaction.commit());
  for (const ChunkVector& item : items) chunk_vectors_.mark(item.chunk_id);
  return stored;
}

Result<std::vector<std::string>> Index::terms_to_embed() {
  auto statement = QV_TRY(db_.cached(sql::kTermsToEmbed));
  std::vector<std::string> out;
  while (QV_TRY(statement.step())) out.emplace_back(QV_TRY(text(statement, 0)));
  return out;
}

Result<void> Index::store_term_vectors(std::span<const TermVector> items) {
  auto transaction = QV_TRY(Transaction::begin(db_, TransactionMode::Deferred));
  {
    auto statement = QV_TRY(db_.cached(sql::kStoreTermVector));
    for (const TermVector& item : items) {
      statement.reset();
      QV_TRY(statement.bind(1, item.term));
      QV_TRY(statement.bind_blob(2, encode_vector(item.vector)));
      QV_TRY(statement.run());
    }
  }
  QV_TRY(transaction.commit());
  term_vectors_.clear();
  return {};
}

Result<std::shared_ptr<const Vectors>> Index::chunk_vectors() {
  const std::int64_t version = QV_TRY(data_version());
  return chunk_vectors_.get(db_, version);
}

Result<std::shared_ptr<const TermVectors>> Index::term_vectors() {
  const std::int64_t version = QV_TRY(data_version());
  if (auto cached = term_vectors_.get(version)) return cached;

  auto entry = std::make_shared<TermVectors>();
  entry->data_version = version;
  const auto rows = static_cast<std::size_t>(QV_TRY(count(db_, sql::kCountTermVectors)));
  entry->terms.reserve(rows);
  std::vector<float> scratch;
  auto statement = QV_TRY(db_.prepare(sql::kLoadTermVectors));
  while (QV_TRY(statement.step())) {
    const auto blob = blob_of(statement, 1);
    const std::size_t n = blob.size() / sizeof(float);
    if (n == 0) continue;
    if (entry->dimension == 0) {
      entry->dimension = n;
      entry->data.reserve(rows * n);
    }
    if (n != entry->dimension) continue;
    entry->terms.emplace_back(QV_TRY(text(statement, 0)));
    append_floats(entry->data, blob, scratch);
  }
  std::shared_ptr<const TermVectors> shared = std::move(entry);
  term_vectors_.put(version, shared);
  return shared;
}

}  // namespace quorvane::index
