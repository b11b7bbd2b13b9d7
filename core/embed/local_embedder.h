// LocalEmbedder: the Embedder that runs the bge-small-en-v1.5 sentence-embedding model on the
// local processor. The model is loaded lazily, by the first call that may wait (documents or
// terms), which also downloads it into the model folder when it is missing. It then stays
// loaded for the embedder's life. A failed load (offline, a broken file) is not tried again at
// once: waiting calls fail with the same error until a back-off has passed, 30 s after the
// first failure, doubling with each further one up to an hour, so a program that embeds on
// every save does not start a download on every save.
//
// Thread-safe. One mutex, the model slot, guards the engine: at most one load or model run at
// a time. Document and term calls block on it; query calls only try it and fail with NotReady
// when it is taken or the model is not loaded, so a search never waits for the model.
//
// A call's inputs run in batches in order of their token counts, each padded to its longest,
// so that a call of mixed lengths wastes little on padding; vectors come back in the inputs'
// order. A batch holds at most kBatchSize inputs and kBatchTokens model positions (inputs
// times their padded length), so long inputs go in smaller batches: a model run's memory
// grows with its positions times its padded length (the attention scores), and a batch of 32
// inputs of 512 tokens took about 2 GB; within the budget a run of 512-token inputs holds some
// 300 MB, and runs of inputs of a few hundred tokens still have thousands of positions, which
// keeps the matrix products efficient. A text's vector does not depend on the batch it lands
// in: the attention mask keeps padding out of every real token's output.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/embed/embedder.h"

namespace quorvane::embed {

namespace internal {
class OnnxEngine;
class Tokenizer;
}  // namespace internal

class LocalEmbedder final : public Embedder {
 public:
  // The identity stored in indexes. It must never change: a change makes every index discard
  // its vectors once.
  static constexpr std::string_view kModelId = "quorvane-onnx/bge-small-en-v1.5";

  // Texts put in front of inputs that are not documents.
  static constexpr std::string_view kQueryPrefix =
      "Represent this sentence for searching relevant passages: ";
  static constexpr std::string_view kTermPrefix = "the meaning of the word ";

  // Texts per model run, at most.
  static constexpr std::size_t kBatchSize = 32;
  // Model positions per model run (inputs times the longest one's token count), at most; an
  // input longer than this still runs, alone.
  static constexpr std::size_t kBatchTokens = 4096;

  // How many inputs each model run takes, in turn, of inputs with these token counts in
  // ascending order: as many as kBatchSize and kBatchTokens allow. Empty for no inputs.
  static std::vector<std::size_t> batch_sizes(std::span<const std::size_t> sorted_tokens);

  // An embedder over the model cache folder; nothing is loaded or checked yet.
  explicit LocalEmbedder(std::filesystem::path model_folder);
  ~LocalEmbedder() override;
  LocalEmbedder(const LocalEmbedder&) = delete;
  LocalEmbedder& operator=(const LocalEmbedder&) = delete;

  const std::filesystem::path& model_folder() const { return model_folder_; }

  std::string model_id() const override;
  [[nodiscard]] Result<std::vector<std::vector<float>>> embed_documents(
      std::span<const std::string> texts) override;
  // Fails with Embedding "empty embedding" when the run gives no vector.
  [[nodiscard]] Result<std::vector<std::size_t>> token_counts(
      std::span<const std::string> texts) override;
  [[nodiscard]] Result<std::vector<float>> embed_query(std::string_view text) override;
  [[nodiscard]] Result<std::vector<std::vector<float>>> embed_terms(
      std::span<const std::string> terms) override;
  [[nodiscard]] Result<std::vector<std::vector<float>>> embed_query_terms(
      std::span<const std::string> terms) override;
  std::optional<std::string> load_failure() const override;
  bool loading() const override { return loading_.load(std::memory_order_relaxed); }

  // The wait after the n-th failed load in a row (n >= 1) before a waiting call loads again.
  static std::chrono::seconds load_backoff(int failures);

 private:
  enum class Wait { Block, Never };

  // The model run shared by the four vector operations; inputs are already prefixed.
  [[nodiscard]] Result<std::vector<std::vector<float>>> run(std::span<const std::string> inputs,
                                                            Wait wait);
  // REQUIRES: slot_ held.
  [[nodiscard]] Result<std::vector<std::vector<float>>> run_locked(
      std::span<const std::string> inputs);
  // Loads the engine into the empty slot, unless the back-off after a failed load still runs.
  // REQUIRES: slot_ held.
  [[nodiscard]] Result<void> load_locked();

  // Constant after construction.
  const std::filesystem::path model_folder_;

  // The model slot.
  std::mutex slot_;
  std::unique_ptr<internal::OnnxEngine> engine_;  // GUARDED_BY(slot_); set once, never reset
  bool damaged_ = false;                          // GUARDED_BY(slot_)
  // The loaded engine's tokenizer, published once the engine is in the slot. The engine is
  // never replaced and a tokenizer never changes, so it is read without the slot.
  std::atomic<const internal::Tokenizer*> tokenizer_{nullptr};

  // The last failed load, kept apart from the slot so a status read never waits for a load.
  struct Failure {
    Error error;
    int count = 0;
    std::chrono::steady_clock::time_point retry_at;
  };
  mutable std::mutex failure_mutex_;
  std::optional<Failure> failure_;  // GUARDED_BY(failure_mutex_)
  // Set while load_locked builds the engine (downloading what is missing); read without the
  // slot, so a status read never waits for a load.
  std::atomic<bool> loading_{false};
};

}  // namespace quorvane::embed
