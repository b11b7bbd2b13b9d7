// ONNX Runtime behind the engine interface. ONNX Runtime reports failures by throwing
// Ort::Exception; every call into it sits inside a try block here, so no exception leaves
// this file.
#include "core/embed/internal/onnx_engine.h"

#include <array>
#include <cstdio>
#include <string_view>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <onnxruntime_cxx_api.h>

#include "core/embed/internal/model_hub.h"
#include "core/embed/internal/session_options.h"

namespace quorvane::embed::internal {
namespace fs = std::filesystem;
namespace {

// ONNX Runtime's log, one line per message on standard error.
void log_to_stderr(void* /*param*/, OrtLoggingLevel severity, const char* /*category*/,
                   const char* /*logid*/, const char* /*code_location*/, const char* message) {
  std::string_view level = severity >= ORT_LOGGING_LEVEL_ERROR     ? "error"
                           : severity == ORT_LOGGING_LEVEL_WARNING ? "warning"
                                                                   : "info";
  std::string line = message ? message : "";
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  std::fprintf(stderr, "quorvane: onnxruntime %.*s: %s\n", static_cast<int>(level.size()),
               level.data(), line.c_str());
}

// The process's one ONNX Runtime environment. It is never destroyed: embedders may be
// released during static destruction, and a session must not outlive its environment.
Ort::Env& ort_env() {
  static Ort::Env* env =
      new Ort::Env(ORT_LOGGING_LEVEL_WARNING, "quorvane", &log_to_stderr, nullptr);
  return *env;
}

enum class Input { Ids, Mask, Types };

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// ONNX Runtime allocates a few bytes once while it sets up its environment and never frees
// them. The leak checker of sanitizer builds would fail every program that loads a model;
// this tells it to ignore allocations made inside ONNX Runtime. Our own leaks still show.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
#endif

struct OnnxEngine::Session {
  Ort::Session session{nullptr};
  std::vector<std::string> input_names;  // in the model's order
  std::vector<Input> inputs;             // what each of them receives
  std::string output_name;
};

OnnxEngine::OnnxEngine(Tokenizer tokenizer, std::unique_ptr<Session> session)
    : tokenizer_(std::move(tokenizer)), session_(std::move(session)) {}

OnnxEngine::~OnnxEngine() = default;

Result<std::unique_ptr<OnnxEngine>> OnnxEngine::create(const fs::path& model_folder) {
  std::optional<fs::path> snapshot = complete_revision(model_folder);
  if (!snapshot) snapshot = QV_TRY(fetch_model(model_folder, hub_endpoint()));
  return load(*snapshot);
}

Result<std::unique_ptr<OnnxEngine>> OnnxEngine::load(const fs::path& snapshot) {
  auto tokenizer = QV_TRY(Tokenizer::from_file(snapshot / kTokenizerFile));
  const fs::path model = snapshot / kModelFile;
  auto s = std::make_unique<Session>();
  try {
    s->session = Ort::Session(ort_env(), model.c_str(), session_options());

    Ort::AllocatorWithDefaultOptions allocator;
    bool have_ids = false;
    bool have_mask = false;
    for (std::size_t i = 0; i < s->session.GetInputCount(); ++i) {
      std::string name = s->session.GetInputNameAllocated(i, allocator).get();
      if (name == "input_ids") {
        s->inputs.push_back(Input::Ids);
        have_ids = true;
      } else if (name == "attention_mask") {
        s->inputs.push_back(Input::Mask);
        have_mask = true;
      } else if (name == "token_type_ids") {
        s->inputs.push_back(Input::Types);
      } else {
        return std::unexpected(Error::embedding(
            fmt::format("{}: unsupported model input \"{}\"", model.string(), name)));
      }
      s->input_names.push_back(std::move(name));
    }
    if (!have_ids || !have_mask)
      return std::unexpected(
          Error::embedding(fmt::format("{}: the model lacks the input \"{}\"", model.string(),
                                       have_ids ? "attention_mask" : "input_ids")));
    for (std::size_t i = 0; i < s->session.GetOutputCount(); ++i) {
      if (std::string name = s->session.GetOutputNameAllocated(i, allocator).get();
          name == "last_hidden_state") {
        s->output_name = std::move(name);
        break;
      }
    }
    if (s->output_name.empty())
      return std::unexpected(Error::embedding(
          fmt::format("{}: the model has no output \"last_hidden_state\"", model.string())));
  } catch (const Ort::Exception& e) {
    return std::unexpected(
        Error::embedding(fmt::format("cannot load {}: {}", model.string(), e.what())));
  }
  return std::unique_ptr<OnnxEngine>(new OnnxEngine(std::move(tokenizer), std::move(s)));
}

Result<std::vector<std::vector<float>>> OnnxEngine::embed(std::span<const std::string> texts) {
  if (texts.empty()) return std::vector<std::vector<float>>{};
  Batch batch = tokenizer_.encode_batch(texts);
  return run(batch);
}

Result<std::vector<std::vector<float>>> OnnxEngine::run(Batch& batch) {
  std::vector<std::vector<float>> vectors;
  if (batch.rows == 0) return vectors;
  // Only a tokenizer without a post-processor can give a text no token at all; there is then
  // no first token to take the sentence vector from.
  if (batch.columns == 0) return std::unexpected(Error::embedding("the texts give no tokens"));
  try {
    Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
    const std::array<std::int64_t, 2> shape = {static_cast<std::int64_t>(batch.rows),
                                               static_cast<std::int64_t>(batch.columns)};
    std::vector<Ort::Value> values;
    std::vector<const char*> names;
    for (std::size_t i = 0; i < session_->inputs.size(); ++i) {
      std::vector<std::int64_t>& data = session_->inputs[i] == Input::Ids    ? batch.ids
                                        : session_->inputs[i] == Input::Mask ? batch.attention_mask
                                                                             : batch.type_ids;
      values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, data.data(), data.size(),
                                                              shape.data(), shape.size()));
      names.push_back(session_->input_names[i].c_str());
    }
    const char* output_name = session_->output_name.c_str();
    // The run's buffers come from ONNX Runtime's memory pool, which would otherwise keep the
    // largest run's memory (hundreds of megabytes for inputs of 512 tokens) for the rest of
    // the process: at the end of each run it gives back what no longer holds a tensor.
    Ort::RunOptions run_options;
    run_options.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");
    std::vector<Ort::Value> outputs = session_->session.Run(
        run_options, names.data(), values.data(), values.size(), &output_name, 1);

    if (outputs.size() != 1 || !outputs[0].IsTensor())
      return std::unexpected(Error::embedding("the model's \"last_hidden_state\" is not a tensor"));
    Ort::TensorTypeAndShapeInfo info = outputs[0].GetTensorTypeAndShapeInfo();
    std::vector<std::int64_t> dims = info.GetShape();
    if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || dims.size() != 3 ||
        dims[0] != shape[0] || dims[1] != shape[1] || dims[2] <= 0)
      return std::unexpected(Error::embedding(fmt::format(
          "the model's \"last_hidden_state\" is not float [{}, {}, hidden] but of type {} and "
          "shape [{}]",
          shape[0], shape[1], static_cast<int>(info.GetElementType()), fmt::join(dims, ", "))));
    const auto hidden = static_cast<std::size_t>(dims[2]);
    const float* data = outputs[0].GetTensorData<float>();
    vectors.reserve(batch.rows);
    for (std::size_t r = 0; r < batch.rows; ++r) {
      // The first token of each row is [CLS]: its output is the sentence vector.
      const float* cls = data + r * batch.columns * hidden;
      vectors.emplace_back(cls, cls + hidden);
    }
  } catch (const Ort::Exception& e) {
    return std::unexpected(Error::embedding(e.what()));
  }
  return vectors;
}

}  // namespace quorvane::embed::internal
