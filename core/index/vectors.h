// The stored side of embeddings: the vector blob format, the records the embedding thread
// fetches and stores, and the in-memory copy of all term vectors (TermVectors) that
// related-term expansion scans (the chunk vectors' copy is in vector_cache.h).
//
// A vector blob is the vector's 32-bit floats in order, 4 bytes each, little-endian, so a
// database moves between machines unchanged. The dimension is whatever the model produces.
//
// The Index methods that read and write vectors are declared in index.h and run under the
// facade's index lock. The records and pure functions here may be used from any thread; a
// cache entry is immutable once built and may be read by any number of threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::index {

// One chunk that still lacks a vector, with the text the model embeds for it: the heading
// path, a blank line, the chunk text.
struct ChunkToEmbed {
  std::int64_t chunk_id = 0;
  std::string input;

  friend bool operator==(const ChunkToEmbed&, const ChunkToEmbed&) = default;
};

// One computed chunk vector for Index::store_vectors. `input` is the text that was embedded:
// the vector is stored only while the chunk still holds exactly that text, because SQLite
// hands the id of a deleted chunk to the next chunk inserted. Views; valid for the call.
struct ChunkVector {
  std::int64_t chunk_id = 0;
  std::string_view input;
  std::span<const float> vector;
};

// One computed term vector for Index::store_term_vectors. Views; valid for the call.
struct TermVector {
  std::string_view term;
  std::span<const float> vector;
};

// All stored term vectors as one flat float array (vector after vector), so that a scan
// reads contiguous memory. Only vectors of `dimension` components are kept.
struct TermVectors {
  std::vector<std::string> terms;
  std::vector<float> data;
  std::size_t dimension = 0;
  std::int64_t data_version = 0;

  std::size_t size() const { return terms.size(); }
  std::span<const float> vector(std::size_t i) const {
    return {data.data() + i * dimension, dimension};
  }
};

// The blob of a vector: 4 bytes per component, component 0 first, each little-endian.
std::vector<std::byte> encode_vector(std::span<const float> vector);

// The components of a blob; none when its length is not a multiple of 4 (such a blob was not
// written by encode_vector).
std::vector<float> decode_vector(std::span<const std::byte> blob);

// out[j] = embed::dot(query, vector of row rows[j]) for a flat array of vectors of
// query.size() components each. Every sum runs in the same order as embed::dot, so the results
// are the same floats; several rows are summed side by side to keep the processor busy.
// `out` must hold rows.size() floats.
void dot_rows(std::span<const float> query, const float* data, std::span<const std::uint32_t> rows,
              float* out);
// The same over the first `count` rows of the array, in order.
void dot_rows(std::span<const float> query, const float* data, std::size_t count, float* out);

}  // namespace quorvane::index
