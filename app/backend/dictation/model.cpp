// Loading the speech model, and the engine's log output.
#include "app/backend/dictation/model.h"

#include <exception>
#include <mutex>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <ggml.h>
#include <whisper.h>

namespace quorvane::app::dictation {
namespace {

// The first error of the current engine call on this thread. The engine logs an error as one
// line, sometimes continued by CONT pieces.
thread_local std::optional<std::string> t_engine_error;
thread_local bool t_continuing = false;

void discard_log(ggml_log_level level, const char* text, void*) {
  if (level == GGML_LOG_LEVEL_ERROR) {
    t_continuing = !t_engine_error.has_value();
    if (t_continuing) t_engine_error = text ? text : "";
  } else if (level == GGML_LOG_LEVEL_CONT) {
    if (t_continuing && text) *t_engine_error += text;
  } else {
    t_continuing = false;
  }
}

}  // namespace

void silence_engine() {
  static std::once_flag once;
  std::call_once(once, [] {
    whisper_log_set(&discard_log, nullptr);
    ggml_log_set(&discard_log, nullptr);
  });
}

void clear_engine_error() {
  t_engine_error.reset();
  t_continuing = false;
}

std::string take_engine_error(std::string fallback) {
  if (!t_engine_error) return fallback;
  std::string text = std::move(*t_engine_error);
  t_engine_error.reset();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  // "whisper_model_load: invalid model data (bad magic)": the function name is of no use to
  // the person reading it.
  const auto colon = text.find(": ");
  if (colon != std::string::npos &&
      text.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == colon)
    text.erase(0, colon + 2);
  return text.empty() ? fallback : text;
}

Model::~Model() { whisper_free(context_); }

AppResult<std::shared_ptr<Model>> load_model(ModelCache& cache, const std::filesystem::path& path) {
  std::lock_guard lock(cache.mutex_);
  if (cache.model_) return cache.model_;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec))
    return std::unexpected(AppError("the speech model isn't downloaded yet"));
  silence_engine();

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  params.gpu_device = 0;
  params.dtw_token_timestamps = false;
  cache.loads_.fetch_add(1);
  clear_engine_error();
  whisper_context* context = nullptr;
  std::string failure;
  try {
    context = whisper_init_from_file_with_params_no_state(path.c_str(), params);
  } catch (const std::exception& e) {
    // The loader throws for some damaged files (sizes it cannot allocate).
    failure = e.what();
  }
  if (!context) {
    if (failure.empty()) failure = take_engine_error("the file is not a model the engine can read");
    return std::unexpected(AppError(fmt::format("couldn't load the speech model: {}", failure)));
  }
  cache.model_ = std::make_shared<Model>(context);
  return cache.model_;
}

}  // namespace quorvane::app::dictation
