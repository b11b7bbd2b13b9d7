// The speech model: one whisper.cpp context loaded from the model file, shared by every session
// and the warm-up, and the cache that holds it for the rest of the process once loaded.
//
// Any thread may call load_model; concurrent callers wait for one load and share its model.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>

#include "app/backend/error/app_error.h"

struct whisper_context;

namespace quorvane::app::dictation {

// One loaded model file. Its recognition states are made per session (Transcriber); the
// context itself is only read by them, so it may be shared across threads.
class Model {
 public:
  explicit Model(whisper_context* context) : context_(context) {}
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  whisper_context* context() const { return context_; }

 private:
  whisper_context* context_;
};

// Empty until the first successful load_model, then holding that model for good: a model file
// deleted or replaced afterwards does not change it.
class ModelCache {
 public:
  // How many times a file was handed to the engine; for tests.
  std::size_t test_load_count() const { return loads_.load(); }

 private:
  friend AppResult<std::shared_ptr<Model>> load_model(ModelCache& cache,
                                                      const std::filesystem::path& path);
  std::mutex mutex_;              // held through a whole load
  std::shared_ptr<Model> model_;  // GUARDED_BY(mutex_)
  std::atomic<std::size_t> loads_ = 0;
};

// The cached model, or the model at `path` loaded into the cache (CPU only, no flash attention,
// no token timestamps). Holds the cache's lock for the whole load, so callers that arrive
// meanwhile wait and then share the model. Fails with "the speech model isn't downloaded yet"
// when `path` is not a regular file (links followed), or "couldn't load the speech model: {}"
// with the engine's description. A failure leaves the cache empty.
[[nodiscard]] AppResult<std::shared_ptr<Model>> load_model(ModelCache& cache,
                                                           const std::filesystem::path& path);

// Routes the engine's (whisper.cpp and ggml) log output away from the program's output, once
// per process. The first error line an engine call on this thread logs is kept for the error
// that call returns (see take_engine_error).
void silence_engine();

// Forgets the error kept for this thread; call before an engine call.
void clear_engine_error();
// The first error line the engine logged on this thread since clear_engine_error, without the
// engine's function-name prefix; `fallback` when it logged none.
std::string take_engine_error(std::string fallback);

}  // namespace quorvane::app::dictation
