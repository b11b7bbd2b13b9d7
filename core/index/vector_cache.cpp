// The compact vector copy: quantisation and its error bound, exact float sums, loading,
// updating for marked chunks, and the approximate similarity scan.
//
// Notes on the design:
//  1. The bound. For a stored vector v with 8-bit codes c and scale a (v̂ = a·c, r = v − v̂),
//     a query q with 16-bit codes e and scale b (q̂ = b·e), the float similarity
//     s = fl(q·v) (summed as embed::dot sums) and the code similarity ŝ = a·b·Σ c_j e_j (the
//     integer sum exact, the two products in double):
//       |s − q·v|    ≤ γ_d ‖q‖‖v‖          (a float dot product of d components)
//       |q·v − q̂·v|  ≤ ‖q − q̂‖‖v‖         (Cauchy–Schwarz)
//       |q̂·v − q̂·v̂| ≤ ‖q̂‖‖r‖
//       |q̂·v̂ − ŝ|   ≤ 2⁻⁵⁰ |ŝ|            (two double roundings)
//     with γ_d = d·u ÷ (1 − d·u), u = 2⁻²⁴. similarity_bound adds these up with a margin; the
//     norms are computed in double and stored rounded up.
//  2. The sums. A row read again is added to its block's sum. A deleted row's floats are gone
//     from the database by the time the cache hears of it, so the deleting write hands them
//     over first (keep_removed) and they are subtracted; a block that lost a row whose floats
//     were not handed over is summed again from the database. Integer sums make the result
//     independent of the order of updates, so an updated entry equals a freshly loaded one.
//  3. A marked chunk is dropped and then read again by id: whatever the database holds now
//     (nothing, another vector, the same vector after a rollback) is what the entry holds.
#include "core/index/vector_cache.h"

#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include <immintrin.h>
#include <unordered_set>

#include "core/index/database.h"
#include "core/index/vectors.h"

namespace quorvane::index {
namespace {

namespace sql {

// The class expression repeats note_filter's conditions (search.cpp).
#define QUORVANE_SEARCH_CLASS                                                                 \
  "CASE WHEN n.folder = 'assets' THEN 2 "                                                     \
  "WHEN COALESCE(n.status, '') IN ('retired', 'superseded', 'deprecated') THEN 1 ELSE 0 END"

constexpr std::string_view kCountChunks = "SELECT count(*) FROM chunks";
constexpr std::string_view kLoadAll =
    "SELECT v.chunk_id, n.rowid, " QUORVANE_SEARCH_CLASS
    ", v.vector FROM chunk_vectors v "
    "JOIN chunks c ON c.chunk_id = v.chunk_id "
    "JOIN notes n ON n.id = c.note_id "
    "ORDER BY v.chunk_id";
constexpr std::string_view kLoadOne =
    "SELECT v.chunk_id, n.rowid, " QUORVANE_SEARCH_CLASS
    ", v.vector FROM chunk_vectors v "
    "JOIN chunks c ON c.chunk_id = v.chunk_id "
    "JOIN notes n ON n.id = c.note_id "
    "WHERE v.chunk_id = ?1";
constexpr std::string_view kVectorOf = "SELECT vector FROM chunk_vectors WHERE chunk_id = ?1";

#undef QUORVANE_SEARCH_CLASS

}  // namespace sql

constexpr double kUnitRoundoff = 0x1p-24;
// Components beyond this magnitude are clamped in the sums (no model produces them).
constexpr float kSumLimit = 0x1p36f;
// Rows of a scan per thread, at least.
constexpr std::size_t kRowsPerThread = 32768;
constexpr unsigned kMaxThreads = 8;

// The component in units of 2^-64, rounded to nearest (ties away from zero).
Int128 fixed_of(float value) {
  value = std::clamp(value, -kSumLimit, kSumLimit);
  // value = ±magnitude × 2^(exponent − 150), read from its bits.
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const int exponent = static_cast<int>((bits >> 23) & 0xff);
  std::uint64_t magnitude = bits & 0x7fffff;
  if (exponent != 0) magnitude |= 0x800000;
  if (magnitude == 0) return 0;
  const int shift = (exponent == 0 ? 1 : exponent) - 150 + 64;
  Int128 out = 0;
  if (shift >= 0) {
    out = static_cast<Int128>(magnitude) << shift;
  } else if (shift > -62) {
    const int down = -shift;
    out = static_cast<Int128>((magnitude + (std::uint64_t{1} << (down - 1))) >> down);
  }
  return negative ? -out : out;
}

bool all_finite(std::span<const float> v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
}

// The floats of a blob column; empty when the value is not a blob of whole floats.
std::vector<float> floats_of(const Statement& row, int column) {
  if (sqlite3_column_type(row.handle(), column) != SQLITE_BLOB) return {};
  return decode_vector(row.column_blob(column));
}

float rounded_up(double x) {
  return std::nextafter(static_cast<float>(x * (1.0 + 1e-9)), std::numeric_limits<float>::infinity());
}

// Fills one slot's codes, scale and norms from its floats. The loops are written so the
// compiler can vectorise them: the largest magnitude is found from the bits (for finite
// values the order of |x|'s bit patterns is the order of |x|), the sums of squares use eight
// partial sums (a different order of a few hundred positive terms moves a double sum far
// less than the margin rounded_up adds), and codes round by the float magic-number trick.
// Only the codes' choice is approximate; the error norm is measured from the codes chosen.
void quantise(std::span<const float> v, std::int8_t* code, float& scale, float& error_norm,
              float& norm) {
  const std::size_t d = v.size();
  std::uint32_t max_bits = 0;
  for (std::size_t j = 0; j < d; ++j) {
    max_bits = std::max(max_bits, std::bit_cast<std::uint32_t>(v[j]) & 0x7fffffffu);
  }
  if (max_bits >= 0x7f800000u) {  // an infinity or a NaN
    std::fill(code, code + d, std::int8_t{0});
    scale = std::numeric_limits<float>::quiet_NaN();
    error_norm = norm = std::numeric_limits<float>::infinity();
    return;
  }
  const double max_abs = std::bit_cast<float>(max_bits);
  constexpr std::size_t kLanes = 8;
  double norm2[kLanes] = {};
  std::size_t j = 0;
  for (; j + kLanes <= d; j += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const double x = v[j + k];
      norm2[k] += x * x;
    }
  }
  for (; j < d; ++j) norm2[0] += static_cast<double>(v[j]) * static_cast<double>(v[j]);

  scale = static_cast<float>(max_abs / 127.0);
  if (scale == 0.0f && max_abs > 0.0) scale = std::numeric_limits<float>::denorm_min();
  if (scale >= 0x1p-100f) {
    const float inverse = 1.0f / scale;
    constexpr float kRound = 0x1.8p23f;  // x + kRound − kRound rounds x to an integer
    for (std::size_t i = 0; i < d; ++i) {
      float c = (v[i] * inverse + kRound) - kRound;
      c = std::min(127.0f, std::max(-127.0f, c));
      code[i] = static_cast<std::int8_t>(c);
    }
  } else {
    for (std::size_t i = 0; i < d; ++i) {
      double c = 0.0;
      if (scale > 0.0f) {
        c = std::clamp(std::nearbyint(static_cast<double>(v[i]) / scale), -127.0, 127.0);
      }
      code[i] = static_cast<std::int8_t>(c);
    }
  }
  const double a = scale;
  double error2[kLanes] = {};
  j = 0;
  for (; j + kLanes <= d; j += kLanes) {
    for (std::size_t k = 0; k < kLanes; ++k) {
      const double r = static_cast<double>(v[j + k]) - a * static_cast<double>(code[j + k]);
      error2[k] += r * r;
    }
  }
  for (; j < d; ++j) {
    const double r = static_cast<double>(v[j]) - a * static_cast<double>(code[j]);
    error2[0] += r * r;
  }
  double n2 = 0.0;
  double e2 = 0.0;
  for (std::size_t k = 0; k < kLanes; ++k) {
    n2 += norm2[k];
    e2 += error2[k];
  }
  error_norm = rounded_up(std::sqrt(e2));
  norm = rounded_up(std::sqrt(n2));
}

// One row read from the database, as the entry takes it.
struct LoadedRow {
  std::int64_t chunk_id = 0;
  std::int64_t note_rowid = 0;
  std::uint8_t search_class = 0;
  std::vector<float> floats;
};

LoadedRow row_of(const Statement& row) {
  LoadedRow out;
  out.chunk_id = row.column_int64(0);
  out.note_rowid = row.column_int64(1);
  out.search_class = static_cast<std::uint8_t>(std::clamp<std::int64_t>(row.column_int64(2), 0, 2));
  out.floats = floats_of(row, 3);
  return out;
}

void reserve(Vectors& v, std::size_t rows) {
  v.chunk_ids.reserve(rows);
  v.note_rowids.reserve(rows);
  v.classes.reserve(rows);
  v.scales.reserve(rows);
  v.error_norms.reserve(rows);
  v.norms.reserve(rows);
  v.codes.reserve(rows * v.dimension);
}

// Puts a row into a slot (a free one when there is one), without touching the sums.
std::uint32_t place(Vectors& v, const LoadedRow& row) {
  std::uint32_t slot;
  if (!v.free_slots.empty()) {
    slot = v.free_slots.back();
    v.free_slots.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(v.chunk_ids.size());
    // Grow by a sixteenth, not by doubling: the codes are most of a searching program's memory.
    if (v.chunk_ids.size() == v.chunk_ids.capacity()) reserve(v, slot + slot / 16 + 64);
    v.chunk_ids.push_back(0);
    v.note_rowids.push_back(0);
    v.classes.push_back(Vectors::kFree);
    v.scales.push_back(0.0f);
    v.error_norms.push_back(0.0f);
    v.norms.push_back(0.0f);
    v.codes.resize(v.codes.size() + v.dimension);  // quantise writes every one
    if (v.block_sums.size() * Vectors::kBlockRows <= slot) v.block_sums.emplace_back();
  }
  v.chunk_ids[slot] = row.chunk_id;
  v.note_rowids[slot] = row.note_rowid;
  v.classes[slot] = row.search_class;
  quantise(row.floats, v.codes.data() + std::size_t{slot} * v.dimension, v.scales[slot],
           v.error_norms[slot], v.norms[slot]);
  v.slot_of[row.chunk_id] = slot;
  return slot;
}

void free_slot(Vectors& v, std::uint32_t slot) {
  v.slot_of.erase(v.chunk_ids[slot]);
  v.chunk_ids[slot] = 0;
  v.note_rowids[slot] = 0;
  v.classes[slot] = Vectors::kFree;
  v.free_slots.push_back(slot);
}

Result<std::int64_t> count(Database& db, std::string_view query) {
  auto statement = QV_TRY(db.prepare(query));
  if (!QV_TRY(statement.step())) return 0;
  return statement.column_int64(0);
}

// Rows read per step of a load: a whole number of sum blocks, small enough that the two
// buffers in flight stay a few megabytes.
constexpr std::size_t kLoadBatchRows = Vectors::kBlockRows * 32;

// Rows read from the database and not yet placed: their floats side by side.
struct LoadBatch {
  std::vector<std::int64_t> chunk_ids;
  std::vector<std::int64_t> note_rowids;
  std::vector<std::uint8_t> classes;
  std::vector<float> floats;  // dimension per row
  std::size_t size() const { return chunk_ids.size(); }
  void clear() {
    chunk_ids.clear();
    note_rowids.clear();
    classes.clear();
    floats.clear();
  }
};

// Copies a blob of whole floats (stored little-endian) to out.
void copy_floats(std::span<const std::byte> blob, float* out) {
  const std::size_t n = blob.size() / sizeof(float);
  if constexpr (std::endian::native == std::endian::little) {
    if (n != 0) std::memcpy(out, blob.data(), n * sizeof(float));
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, blob.data() + i * 4, 4);
      out[i] = std::bit_cast<float>(std::byteswap(bits));
    }
  }
}

// Runs work on a thread of its own, or here when the system refuses one; wait() joins it.
class Background {
 public:
  template <class Work>
  void start(Work&& work) {
    try {
      if (internal::test_refuse_threads.load()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      thread_ = std::thread(work);
    } catch (const std::system_error&) {
      work();
    }
  }
  void wait() {
    if (thread_.joinable()) thread_.join();
  }
  ~Background() { wait(); }

 private:
  std::thread thread_;
};

template <class Work>
void split(std::size_t n, unsigned parts, Work&& work);

// Quantises the rows of a batch placed at slots [first, first + batch.size()) (first a
// multiple of kBlockRows, the blocks there new) and sums its blocks, on several threads.
void fill_batch(Vectors& v, const LoadBatch& batch, std::size_t first) {
  const std::size_t d = v.dimension;
  const std::size_t blocks = (batch.size() + Vectors::kBlockRows - 1) / Vectors::kBlockRows;
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const unsigned parts = static_cast<unsigned>(std::min<std::size_t>({blocks, hardware, kMaxThreads}));
  split(blocks, parts, [&](std::size_t begin, std::size_t end, unsigned) {
    for (std::size_t b = begin; b < end; ++b) {
      auto& sums = v.block_sums[first / Vectors::kBlockRows + b];
      const std::size_t stop = std::min(batch.size(), (b + 1) * Vectors::kBlockRows);
      for (std::size_t i = b * Vectors::kBlockRows; i < stop; ++i) {
        const std::size_t slot = first + i;
        const std::span<const float> floats(batch.floats.data() + i * d, d);
        quantise(floats, v.codes.data() + slot * d, v.scales[slot], v.error_norms[slot],
                 v.norms[slot]);
        sums[batch.classes[i]].add(floats);
      }
    }
  });
}

// Gives the batch's rows the next slots; their codes and sums are left to fill_batch.
void append_batch(Vectors& v, const LoadBatch& batch) {
  const std::size_t first = v.slots();
  const std::size_t n = batch.size();
  if (v.chunk_ids.capacity() < first + n) reserve(v, first + n + (first + n) / 16 + 64);
  v.chunk_ids.insert(v.chunk_ids.end(), batch.chunk_ids.begin(), batch.chunk_ids.end());
  v.note_rowids.insert(v.note_rowids.end(), batch.note_rowids.begin(), batch.note_rowids.end());
  v.classes.insert(v.classes.end(), batch.classes.begin(), batch.classes.end());
  v.scales.resize(first + n);
  v.error_norms.resize(first + n);
  v.norms.resize(first + n);
  v.codes.resize((first + n) * v.dimension);  // fill_batch writes them
  v.block_sums.resize((first + n + Vectors::kBlockRows - 1) / Vectors::kBlockRows);
  for (std::size_t i = 0; i < n; ++i) {
    v.slot_of.emplace(batch.chunk_ids[i], static_cast<std::uint32_t>(first + i));
  }
}

// Loads every stored vector. This thread reads the rows a batch at a time; the batch read
// before is quantised and summed on other threads meanwhile.
Result<std::shared_ptr<Vectors>> load_all(Database& db, std::int64_t data_version) {
  auto v = std::make_shared<Vectors>();
  v->data_version = data_version;
  const auto rows = static_cast<std::size_t>(QV_TRY(count(db, sql::kCountChunks)));
  SmallPageCache small_cache(db);
  auto statement = QV_TRY(db.prepare(sql::kLoadAll));
  LoadBatch reading;
  LoadBatch filling;
  Background worker;
  // Hands the full batch to the worker, once the one before it is done.
  const auto hand_over = [&] {
    worker.wait();
    std::swap(reading, filling);
    reading.clear();
    if (filling.size() == 0) return;
    const std::size_t first = v->slots();
    append_batch(*v, filling);
    worker.start([&v, &filling, first] { fill_batch(*v, filling, first); });
  };
  while (true) {
    const auto stepped = statement.step();
    if (!stepped) {
      worker.wait();
      return std::unexpected(stepped.error());
    }
    if (!*stepped) break;
    if (sqlite3_column_type(statement.handle(), 3) != SQLITE_BLOB) continue;
    const auto blob = statement.column_blob(3);
    if (blob.size() % sizeof(float) != 0) continue;
    const std::size_t n = blob.size() / sizeof(float);
    if (n == 0) continue;
    if (v->dimension == 0) {
      v->dimension = n;
      // Room for the chunks that still wait for a vector, and a little more.
      reserve(*v, rows + rows / 64 + 64);
      v->slot_of.reserve(rows);
      reading.floats.reserve(kLoadBatchRows * n);
      filling.floats.reserve(kLoadBatchRows * n);
    }
    // A vector of another length (left by a broken write) is left out.
    if (n != v->dimension) continue;
    reading.chunk_ids.push_back(statement.column_int64(0));
    reading.note_rowids.push_back(statement.column_int64(1));
    reading.classes.push_back(
        static_cast<std::uint8_t>(std::clamp<std::int64_t>(statement.column_int64(2), 0, 2)));
    const std::size_t at = reading.floats.size();
    reading.floats.resize(at + n);
    copy_floats(blob, reading.floats.data() + at);
    if (reading.size() == kLoadBatchRows) hand_over();
  }
  hand_over();
  worker.wait();
  for (const auto& block : v->block_sums) {
    for (std::size_t c = 0; c < kSearchClasses; ++c) v->class_sums[c].add(block[c]);
  }
  return v;
}

// Sums the block's live rows again from the database and moves the class totals by the
// difference.
Result<void> resum_block(Database& db, Vectors& v, std::size_t block) {
  std::array<VectorSum, kSearchClasses> sums;
  const std::size_t end = std::min(v.slots(), (block + 1) * Vectors::kBlockRows);
  auto statement = QV_TRY(db.cached(sql::kVectorOf));
  for (std::size_t slot = block * Vectors::kBlockRows; slot < end; ++slot) {
    if (!v.live(slot)) continue;
    statement.reset();
    QV_TRY(statement.bind(1, v.chunk_ids[slot]));
    if (!QV_TRY(statement.step())) {
      return std::unexpected(Error::sqlite("a cached chunk vector is missing", SQLITE_ERROR));
    }
    sums[v.classes[slot]].add(floats_of(statement, 0));
  }
  for (std::size_t c = 0; c < kSearchClasses; ++c) {
    v.class_sums[c].subtract(v.block_sums[block][c]);
    v.class_sums[c].add(sums[c]);
  }
  v.block_sums[block] = std::move(sums);
  return {};
}

// Moves the sums of the slot's block and class by one row's floats, added or taken away.
void move_sums(Vectors& v, std::size_t slot, std::span<const float> floats, bool add) {
  VectorSum row;
  row.add(floats);
  auto& block = v.block_sums[slot / Vectors::kBlockRows][v.classes[slot]];
  auto& total = v.class_sums[v.classes[slot]];
  if (add) {
    block.add(row);
    total.add(row);
  } else {
    block.subtract(row);
    total.subtract(row);
  }
}

// Drops the marked chunks and reads them again. A dropped row whose floats were kept is
// taken out of the sums, a row read again is added to them; a block that lost a row whose
// floats are unknown is summed again from the database. False when a full load is the better
// way (the entry has no dimension yet, or a vector of another dimension arrived).
Result<bool> update(Database& db, Vectors& v, const std::unordered_set<std::int64_t>& ids,
                    const std::unordered_map<std::int64_t, std::vector<float>>& removed) {
  std::unordered_set<std::size_t> blocks;  // summed again
  for (std::int64_t id : ids) {
    auto at = v.slot_of.find(id);
    if (at == v.slot_of.end()) continue;
    const std::uint32_t slot = at->second;
    auto kept = removed.find(id);
    if (kept != removed.end() && kept->second.size() == v.dimension) {
      move_sums(v, slot, kept->second, /*add=*/false);
    } else {
      blocks.insert(slot / Vectors::kBlockRows);
    }
    free_slot(v, slot);
  }
  // Reused slots are handed out from the back of the free list; the lowest first keeps the
  // array dense.
  std::sort(v.free_slots.begin(), v.free_slots.end(), std::greater<>());
  auto statement = QV_TRY(db.cached(sql::kLoadOne));
  for (std::int64_t id : ids) {
    statement.reset();
    QV_TRY(statement.bind(1, id));
    if (!QV_TRY(statement.step())) continue;
    LoadedRow row = row_of(statement);
    if (row.floats.empty()) continue;
    if (row.floats.size() != v.dimension) return false;
    const std::uint32_t slot = place(v, row);
    move_sums(v, slot, row.floats, /*add=*/true);
  }
  for (std::size_t block : blocks) QV_TRY(resum_block(db, v, block));
  return true;
}

// The threads a scan of `rows` rows uses.
unsigned threads_for(std::size_t rows) {
  const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t wanted = std::max<std::size_t>(1, rows / kRowsPerThread);
  return static_cast<unsigned>(std::min<std::size_t>({wanted, hardware, kMaxThreads}));
}

// Σ code[j] × query[j], exact in 32 bits (query_codes keeps the terms small enough).
std::int32_t dot_codes_plain(const std::int16_t* query, const std::int8_t* code, std::size_t dim) {
  std::int32_t sum = 0;
  for (std::size_t j = 0; j < dim; ++j) sum += std::int32_t{code[j]} * query[j];
  return sum;
}

__attribute__((target("avx2"))) std::int32_t dot_codes_avx2(const std::int16_t* query,
                                                            const std::int8_t* code,
                                                            std::size_t dim) {
  __m256i acc = _mm256_setzero_si256();
  std::size_t j = 0;
  for (; j + 16 <= dim; j += 16) {
    const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(code + j));
    const __m256i q16 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(query + j));
    acc = _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_cvtepi8_epi16(c8), q16));
  }
  __m128i sum4 = _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
  sum4 = _mm_add_epi32(sum4, _mm_shuffle_epi32(sum4, 0x4e));
  sum4 = _mm_add_epi32(sum4, _mm_shuffle_epi32(sum4, 0xb1));
  std::int32_t sum = _mm_cvtsi128_si32(sum4);
  for (; j < dim; ++j) sum += std::int32_t{code[j]} * query[j];
  return sum;
}

using DotCodes = std::int32_t (*)(const std::int16_t*, const std::int8_t*, std::size_t);
const DotCodes dot_codes = __builtin_cpu_supports("avx2") ? dot_codes_avx2 : dot_codes_plain;

}  // namespace

void VectorSum::add(std::span<const float> vector) {
  ++rows;
  if (!all_finite(vector)) {
    ++non_finite;
    return;
  }
  if (components.empty()) components.assign(vector.size(), 0);
  for (std::size_t j = 0; j < vector.size() && j < components.size(); ++j) {
    components[j] += fixed_of(vector[j]);
  }
}

void VectorSum::add(const VectorSum& other) {
  rows += other.rows;
  non_finite += other.non_finite;
  if (other.components.empty()) return;
  if (components.empty()) components.assign(other.components.size(), 0);
  for (std::size_t j = 0; j < components.size() && j < other.components.size(); ++j) {
    components[j] += other.components[j];
  }
}

void VectorSum::subtract(const VectorSum& other) {
  rows -= other.rows;
  non_finite -= other.non_finite;
  if (other.components.empty()) return;
  if (components.empty()) components.assign(other.components.size(), 0);
  for (std::size_t j = 0; j < components.size() && j < other.components.size(); ++j) {
    components[j] -= other.components[j];
  }
}

double VectorSum::mean_dot(std::span<const float> q) const {
  if (rows == 0 || non_finite != 0) return std::numeric_limits<double>::quiet_NaN();
  if (components.empty()) return 0.0;
  const double n = static_cast<double>(rows);
  double out = 0.0;
  for (std::size_t j = 0; j < q.size() && j < components.size(); ++j) {
    const double mean = static_cast<double>(components[j]) * 0x1p-64 / n;
    out += static_cast<double>(q[j]) * mean;
  }
  return out;
}

std::vector<float> Vectors::approximation(std::size_t slot) const {
  std::vector<float> out(dimension);
  const auto c = code(slot);
  for (std::size_t j = 0; j < dimension; ++j) out[j] = scales[slot] * static_cast<float>(c[j]);
  return out;
}

namespace {

// Runs work(begin, end, part) over `parts` consecutive parts of [0, n), part 0 on this thread.
template <class Work>
void split(std::size_t n, unsigned parts, Work&& work) {
  if (parts <= 1) {
    work(std::size_t{0}, n, 0u);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(parts - 1);
  const std::size_t per = (n + parts - 1) / parts;
  const auto run_part = [&](unsigned t) {
    const std::size_t begin = std::min(n, t * per);
    work(begin, std::min(n, begin + per), t);
  };
  // Parts 1 to started - 1 run on threads of their own; a thread the system refuses leaves
  // its part and the rest to this thread.
  unsigned started = 1;
  for (; started < parts; ++started) {
    try {
      if (internal::test_refuse_threads.load()) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
      pool.emplace_back([&run_part, t = started] { run_part(t); });
    } catch (const std::system_error&) {
      break;
    }
  }
  run_part(0);
  for (unsigned t = started; t < parts; ++t) run_part(t);
  for (std::thread& t : pool) t.join();
}

}  // namespace

QueryCodes query_codes(std::span<const float> query) {
  QueryCodes out;
  if (query.empty() || !all_finite(query)) return out;
  double max_abs = 0.0;
  double norm2 = 0.0;
  for (float x : query) {
    max_abs = std::max(max_abs, std::fabs(static_cast<double>(x)));
    norm2 += static_cast<double>(x) * static_cast<double>(x);
  }
  if (max_abs == 0.0) return out;
  // Every partial sum of 8-bit by 16-bit products stays within 32 bits.
  const double limit = std::min(32767.0, std::floor(2147483647.0 / (127.0 * static_cast<double>(query.size()))));
  if (limit < 1.0) return out;
  out.scale = max_abs / limit;
  out.codes.resize(query.size());
  double code2 = 0.0;
  double error2 = 0.0;
  for (std::size_t j = 0; j < query.size(); ++j) {
    const double e = std::clamp(std::nearbyint(static_cast<double>(query[j]) / out.scale), -limit, limit);
    out.codes[j] = static_cast<std::int16_t>(e);
    const double approx = out.scale * e;
    code2 += approx * approx;
    const double r = static_cast<double>(query[j]) - approx;
    error2 += r * r;
  }
  out.norm = std::sqrt(norm2) * (1.0 + 1e-9);
  out.code_norm = std::sqrt(code2) * (1.0 + 1e-9);
  out.error_norm = std::sqrt(error2) * (1.0 + 1e-9);
  out.usable = true;
  return out;
}

double approximate_similarity(const Vectors& vectors, const QueryCodes& query, std::size_t slot) {
  const std::size_t dim = vectors.dimension;
  const std::int32_t sum = dot_codes(query.codes.data(), vectors.codes.data() + slot * dim, dim);
  return static_cast<double>(vectors.scales[slot]) * query.scale * static_cast<double>(sum);
}

double similarity_bound(const Vectors& vectors, const QueryCodes& query, std::size_t slot,
                        double approximate) {
  const double d = static_cast<double>(vectors.dimension);
  const double gamma = d * kUnitRoundoff / (1.0 - d * kUnitRoundoff);
  const double norm = static_cast<double>(vectors.norms[slot]);
  const double bound = (gamma * query.norm + query.error_norm) * norm +
                       query.code_norm * static_cast<double>(vectors.error_norms[slot]) +
                       0x1p-50 * std::fabs(approximate);
  return bound * (1.0 + 1e-6) + 1e-30;
}

std::vector<std::uint32_t> candidate_slots(const Vectors& vectors, std::span<const float> query,
                                           std::span<const std::uint32_t> slots, std::size_t k) {
  const QueryCodes q = query_codes(query);
  if (k == 0 || slots.size() <= k || !q.usable) return {slots.begin(), slots.end()};

  // Each part keeps the k highest lower bounds it saw; the k-th highest of all is a
  // similarity that k slots are sure to reach. Each slot's upper bound is kept for the cut.
  std::vector<double> high(slots.size());
  const unsigned parts = threads_for(slots.size());
  std::vector<std::vector<double>> lows(parts);
  split(slots.size(), parts, [&](std::size_t begin, std::size_t end, unsigned part) {
    std::priority_queue<double, std::vector<double>, std::greater<>> best;
    for (std::size_t i = begin; i < end; ++i) {
      const std::uint32_t slot = slots[i];
      const double a = approximate_similarity(vectors, q, slot);
      const double bound = similarity_bound(vectors, q, slot, a);
      high[i] = a + bound;
      const double low = a - bound;
      if (std::isnan(low)) continue;
      if (best.size() < k) {
        best.push(low);
      } else if (low > best.top()) {
        best.pop();
        best.push(low);
      }
    }
    auto& out = lows[part];
    out.reserve(best.size());
    while (!best.empty()) {
      out.push_back(best.top());
      best.pop();
    }
  });
  std::vector<double> all;
  for (const auto& part : lows) all.insert(all.end(), part.begin(), part.end());
  double threshold = -std::numeric_limits<double>::infinity();
  if (all.size() >= k) {
    std::nth_element(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k - 1), all.end(),
                     std::greater<>());
    threshold = all[k - 1];
  }

  // A slot whose upper bound stays below the threshold has k slots strictly above it. A NaN
  // bound (a vector that is not finite) keeps the slot.
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    if (!(high[i] < threshold)) out.push_back(slots[i]);
  }
  return out;
}

Result<void> ChunkVectorCache::keep_removed(Database& db,
                                            std::span<const std::int64_t> chunk_ids) {
  if (!entry_ || entry_->dimension == 0) return {};
  std::optional<Statement> statement;
  for (std::int64_t id : chunk_ids) {
    if (!entry_->slot_of.contains(id) || dirty_.contains(id) || removed_.contains(id)) continue;
    if (!statement) statement.emplace(QV_TRY(db.cached(sql::kVectorOf)));
    statement->reset();
    QV_TRY(statement->bind(1, id));
    if (!QV_TRY(statement->step())) continue;
    removed_.emplace(id, floats_of(*statement, 0));
  }
  return {};
}

Result<std::shared_ptr<const Vectors>> ChunkVectorCache::get(Database& db,
                                                             std::int64_t data_version) {
  if (entry_ && entry_->data_version == data_version) {
    if (!written_) return std::shared_ptr<const Vectors>(entry_);
    // Many marks (a large rescan) cost more to apply one by one than one load.
    if (entry_->dimension != 0 && dirty_.size() <= std::max<std::size_t>(64, entry_->size() / 8)) {
      // Someone still reads the entry: update a copy and leave theirs as it is.
      if (entry_.use_count() > 1) entry_ = std::make_shared<Vectors>(*entry_);
      auto updated = update(db, *entry_, dirty_, removed_);
      if (!updated) {
        clear();
        return std::unexpected(std::move(updated).error());
      }
      dirty_.clear();
      removed_.clear();
      written_ = false;
      if (*updated) return std::shared_ptr<const Vectors>(entry_);
    }
  }
  clear();
  entry_ = QV_TRY(load_all(db, data_version));
  return std::shared_ptr<const Vectors>(entry_);
}

}  // namespace quorvane::index
