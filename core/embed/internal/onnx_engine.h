// OnnxEngine: the text-embedding engine. It reads a model folder (a snapshot holding
// "onnx/model.onnx" and "tokenizer.json"), runs the model with ONNX Runtime on the processor,
// and turns texts into sentence vectors: the model's output for the first token ([CLS]) of
// each text. Vectors are returned as the model gives them; scaling to unit length is the
// caller's step.
//
// ONNX Runtime's own diagnostics go to standard error, never to standard output, whose bytes
// belong to the memory server's protocol.
//
// Not thread-safe: one caller at a time (the embedder's model slot sees to that).
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/embed/internal/tokenizer.h"
#include "core/error/error.h"

namespace quorvane::embed::internal {

class OnnxEngine {
 public:
  // Loads the tokenizer and the model of a snapshot folder. Fails with Embedding when a file
  // is missing or unreadable, the tokenizer uses a part that is not implemented, or the model
  // lacks the inputs "input_ids" and "attention_mask", has an input other than those and
  // "token_type_ids", or has no output "last_hidden_state".
  [[nodiscard]] static Result<std::unique_ptr<OnnxEngine>> load(
      const std::filesystem::path& snapshot);

  // The engine for the model cache folder: loads the complete snapshot there, fetching the
  // model files from the model hub (see fetch_model) first when there is none. Blocks for the
  // whole download.
  [[nodiscard]] static Result<std::unique_ptr<OnnxEngine>> create(
      const std::filesystem::path& model_folder);

  OnnxEngine(const OnnxEngine&) = delete;
  OnnxEngine& operator=(const OnnxEngine&) = delete;
  ~OnnxEngine();

  // One model run over the texts as one batch, each truncated to kMaxTokens tokens and padded
  // to the longest: one vector per text, in order. An empty span gives no vectors and no run.
  // Fails with Embedding and ONNX Runtime's text when the run fails.
  [[nodiscard]] Result<std::vector<std::vector<float>>> embed(std::span<const std::string> texts);

  // One model run over texts already encoded and padded by tokenizer(): one vector per row, in
  // order. A batch without rows gives no vectors and no run. The batch's buffers are handed
  // to ONNX Runtime as they are, hence not const. Fails as embed does.
  [[nodiscard]] Result<std::vector<std::vector<float>>> run(Batch& batch);

  const Tokenizer& tokenizer() const { return tokenizer_; }

 private:
  struct Session;
  OnnxEngine(Tokenizer tokenizer, std::unique_ptr<Session> session);

  Tokenizer tokenizer_;
  std::unique_ptr<Session> session_;
};

}  // namespace quorvane::embed::internal
