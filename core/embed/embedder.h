// Embedder: the source of sentence vectors for the rest of the core. The embedding thread asks
// it for document and term vectors, search for query and query-term vectors, and opening a
// cortex records its model_id in the index. One embedder is created per program with
// default_embedder and shared (std::shared_ptr) by every cortex the program opens; all of its
// operations may be called from several threads at once.
//
// Vectors are unit length (a vector of zeros stays as it is); their dimension is whatever the
// model produces. Similarity everywhere is dot() of two such vectors.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error/error.h"

namespace quorvane::embed {

// Expected total size of the model files, the figure download progress is reported against.
inline constexpr std::uint64_t kModelDownloadBytes = 133806100;

class Embedder {
 public:
  virtual ~Embedder() = default;

  // The identity of the model and its preparation, stored in the index: an index holding
  // vectors of another identity discards them. Does no model work.
  virtual std::string model_id() const = 0;

  // One vector per text, in order, for chunk texts as given. Waits for the model, and loads
  // it on first use (which may download it). Fails with Embedding.
  [[nodiscard]] virtual Result<std::vector<std::vector<float>>> embed_documents(
      std::span<const std::string> texts) = 0;

  // How many model positions each document text fills, in order: its tokens, special ones
  // included, after truncation to the model's longest input. A model run pads its inputs to
  // the longest, so texts of like counts batched together waste little of it. Waits for and
  // loads the model as embed_documents does (the count needs the model's tokenizer), but once
  // it is loaded counts without holding it, so other callers' model runs go on meanwhile.
  // Fails with Embedding.
  [[nodiscard]] virtual Result<std::vector<std::size_t>> token_counts(
      std::span<const std::string> texts) = 0;

  // The vector of a search question. Never waits and never loads the model: fails with
  // NotReady while the model is not loaded yet or busy, and with Embedding otherwise.
  [[nodiscard]] virtual Result<std::vector<float>> embed_query(std::string_view text) = 0;

  // One vector per vocabulary term, in order. Waits for and loads the model as
  // embed_documents does. Fails with Embedding.
  [[nodiscard]] virtual Result<std::vector<std::vector<float>>> embed_terms(
      std::span<const std::string> terms) = 0;

  // The vectors of the terms of a search question, the same inputs as embed_terms. Never
  // waits, as embed_query: fails with NotReady or Embedding.
  [[nodiscard]] virtual Result<std::vector<std::vector<float>>> embed_query_terms(
      std::span<const std::string> terms) = 0;

  // Why the model could not be loaded (its download or its files), while it is not loaded and
  // its last load failed; none otherwise. Never waits for the model.
  virtual std::optional<std::string> load_failure() const { return std::nullopt; }

  // Whether a load of the model runs now (with its download, when the model's files are not
  // all there yet). Never waits for the model.
  virtual bool loading() const { return false; }
};

// The program's embedder: none when QUORVANE_EMBEDDINGS is exactly "off" in any ASCII letter
// case; otherwise a new LocalEmbedder over model_dir() with nothing loaded. Touches no file.
std::optional<std::shared_ptr<Embedder>> default_embedder();

// The model cache folder: QUORVANE_MODEL_DIR when set (as it is, even empty or relative);
// else XDG_CACHE_HOME (when set, even empty), or the home folder's ".cache", or the temporary
// folder, joined with "quorvane" and "models". Never fails; creates nothing.
std::filesystem::path model_dir();

// How far the model download has come in the cache folder model_folder: none when a revision
// of the model is complete; otherwise (bytes present in the repository's "blobs" folder,
// kModelDownloadBytes). A missing or unreadable folder counts 0 bytes. Reads only.
std::optional<std::pair<std::uint64_t, std::uint64_t>> model_download(
    const std::filesystem::path& model_folder);

// The sum of the products of equal positions, over the shorter length (0 for an empty list).
float dot(std::span<const float> a, std::span<const float> b);

}  // namespace quorvane::embed
