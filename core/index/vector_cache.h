// The in-memory copy of every stored chunk vector that semantic search scans (Vectors), and
// the slot that keeps it current (ChunkVectorCache).
//
// The copy is compact: each vector is held as 8-bit codes with a scale of its own, a quarter
// of the stored floats, together with a bound on how far a similarity computed from the codes
// can lie from the similarity computed from the floats. Semantic search ranks by the codes and
// then reads the floats of the few chunks that could still be among the best from the
// database, so its results are those of a scan over the floats. The mean similarity that
// relevance needs comes from exact sums of the stored floats, kept per block of rows and per
// search class.
//
// A write through the owning Index marks the chunks it deleted or gave a vector; the next read
// drops and reloads just those rows instead of loading everything again. The deleting write
// first hands over the vectors it is about to delete, so the sums lose exactly those. Another program's
// commit (the data version moved) or a model change makes the next read load everything.
//
// Threads: like Index, one thread at a time, under the facade's index lock. An entry handed
// out is never changed while anyone else holds it: a read that must update an entry another
// holder still uses updates a copy.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/error/error.h"

namespace quorvane::index {

class Database;

namespace internal {
// For tests: while set, every helper thread a scan asks for is refused, as a system out of
// threads would refuse it.
inline std::atomic<bool> test_refuse_threads{false};
}  // namespace internal

__extension__ typedef __int128 Int128;

// An allocator whose resize leaves new elements of a trivial type uninitialised, so growing
// a large array does not write every new page before its real values are written.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// Which searches see a chunk, by its note: Default ones by every search, History ones (status
// "retired", "superseded" or "deprecated") only with include_history, Never ones (the assets
// folder) by none. The same conditions as note_filter.
enum class SearchClass : std::uint8_t { Default = 0, History = 1, Never = 2 };
inline constexpr std::size_t kSearchClasses = 3;

// The exact sum of a set of float vectors: each component rounded to a multiple of 2^-64
// (components beyond ±2^36 clamped), summed as integers, so the sum does not depend on the
// order of additions and removals. Vectors with a component that is not finite are only
// counted.
struct VectorSum {
  std::vector<Int128> components;  // empty while nothing finite was added
  std::size_t rows = 0;
  std::size_t non_finite = 0;

  void add(std::span<const float> vector);
  void add(const VectorSum& other);
  void subtract(const VectorSum& other);
  // The mean of the dot products of q with the summed vectors, computed as q · (sum ÷ rows)
  // in double with the components in order. NaN when no row or a non-finite row is counted.
  double mean_dot(std::span<const float> q) const;
};

// The compact copy. Rows live in slots; a slot freed by a write is reused by a later row, so
// the slot order is not the chunk order (search orders ties by chunk id, never by slot).
struct Vectors {
  // Slots per block of float sums.
  static constexpr std::size_t kBlockRows = 128;
  // The class value of a free slot.
  static constexpr std::uint8_t kFree = 0xff;

  std::size_t dimension = 0;
  std::int64_t data_version = 0;
  // Per slot.
  std::vector<std::int64_t> chunk_ids;
  // The rowid of the chunk's note (note filters work on rowids).
  std::vector<std::int64_t> note_rowids;
  std::vector<std::uint8_t> classes;  // SearchClass, or kFree
  // The vector is about scale × codes; NaN scale for a vector with a non-finite component.
  std::vector<float> scales;
  // Upper bounds of ‖vector − scale × codes‖ and of ‖vector‖ (Euclidean norms); infinite for
  // a vector with a non-finite component.
  std::vector<float> error_norms;
  std::vector<float> norms;
  std::vector<std::int8_t, UninitialisedAllocator<std::int8_t>> codes;  // dimension per slot
  std::vector<std::uint32_t> free_slots;
  std::unordered_map<std::int64_t, std::uint32_t> slot_of;  // chunk id → slot
  // Per block and class, the sum of the block's floats; and the totals per class.
  std::vector<std::array<VectorSum, kSearchClasses>> block_sums;
  std::array<VectorSum, kSearchClasses> class_sums;

  // Live rows.
  std::size_t size() const { return slot_of.size(); }
  std::size_t slots() const { return chunk_ids.size(); }
  bool live(std::size_t slot) const { return classes[slot] != kFree; }
  std::span<const std::int8_t> code(std::size_t slot) const {
    return {codes.data() + slot * dimension, dimension};
  }
  // The vector the codes stand for (scale × code), for tests and checks.
  std::vector<float> approximation(std::size_t slot) const;
};

// A query in 16-bit codes with one scale, so that its products with the vectors' codes are
// summed exactly in integers. Not usable for a query with a component that is not finite or
// with no component other than zero.
struct QueryCodes {
  std::vector<std::int16_t> codes;
  double scale = 0.0;
  double norm = 0.0;        // ‖query‖, rounded up
  double code_norm = 0.0;   // ‖scale × codes‖, rounded up
  double error_norm = 0.0;  // ‖query − scale × codes‖, rounded up
  bool usable = false;
};
QueryCodes query_codes(std::span<const float> query);

// The similarity of the query to a slot's codes, and a bound on its distance from the float
// similarity embed::dot gives for the stored vector: |dot − approximate| ≤ bound.
double approximate_similarity(const Vectors& vectors, const QueryCodes& query, std::size_t slot);
double similarity_bound(const Vectors& vectors, const QueryCodes& query, std::size_t slot,
                        double approximate);

// The slots among `slots` (live ones) whose float similarity to the query may be among the k
// highest, judged by their codes and bounds: every slot left out has a float similarity below
// that of k returned slots. All of them when there are at most k or the query is not usable.
// A slot whose vector is not finite is always returned. Several threads share a large call.
std::vector<std::uint32_t> candidate_slots(const Vectors& vectors, std::span<const float> query,
                                           std::span<const std::uint32_t> slots, std::size_t k);

// The slot of the owning Index: the current entry and the chunks its own writes touched.
class ChunkVectorCache {
 public:
  // The entry as of `data_version`: the kept one when nothing changed, the kept one updated
  // for the marked chunks when only this connection wrote, else one loaded from scratch.
  [[nodiscard]] Result<std::shared_ptr<const Vectors>> get(Database& db,
                                                           std::int64_t data_version);
  // Notes that the chunk lost its vector, got one, or was deleted (after a rollback it may
  // still be there: the next read simply reloads it).
  void mark(std::int64_t chunk_id) {
    if (!entry_) return;
    dirty_.insert(chunk_id);
    written_ = true;
  }
  // Also for a write that touched no vector: the next read then hands out a new entry when
  // someone still holds the current one.
  void mark(std::span<const std::int64_t> chunk_ids) {
    if (!entry_) return;
    dirty_.insert(chunk_ids.begin(), chunk_ids.end());
    written_ = true;
  }
  // Before a write deletes these chunks: reads the vectors the entry holds for them, so the
  // next read subtracts them from the sums and need not sum their blocks again. A chunk
  // already marked may hold another vector in the database than in the entry: it is left out.
  [[nodiscard]] Result<void> keep_removed(Database& db, std::span<const std::int64_t> chunk_ids);
  // Forgets the entry; the next read loads everything.
  void clear() {
    entry_.reset();
    dirty_.clear();
    removed_.clear();
    written_ = false;
  }
  bool empty() const { return entry_ == nullptr; }

 private:
  std::shared_ptr<Vectors> entry_;
  std::unordered_set<std::int64_t> dirty_;
  // The vectors the entry holds for chunks a write deleted (or was about to), read from the
  // database while it still held the same ones.
  std::unordered_map<std::int64_t, std::vector<float>> removed_;
  bool written_ = false;  // a write since the entry was handed out
};

}  // namespace quorvane::index
