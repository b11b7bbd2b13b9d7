// Dictation: the service behind the page's four dictation commands. It knows where the speech
// model lives, downloads it, loads it once per process into a shared cache (in the background
// at start-up and after a download), and starts and stops dictation sessions: the microphone
// thread "dictation-mic" (capture.h) and the recognition thread "dictation-whisper"
// (transcriber.h), which report to the page through the session's events channel.
//
// One service lives for the whole program. Every member may be called from any thread; start
// and download block their caller (until the microphone is open, for the whole download).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/backend/dictation/audio.h"
#include "app/backend/dictation/event.h"
#include "app/backend/dictation/model.h"
#include "app/backend/dictation/session.h"
#include "app/backend/error/app_error.h"

namespace quorvane::app::dictation {

inline constexpr std::string_view kModelFile = "ggml-small.en-q5_1.bin";
// The smaller model of earlier versions, deleted once the current one is downloaded.
inline constexpr std::string_view kOldModelFile = "ggml-base-q5_1.bin";

// Where the speech model is downloaded from unless the service is told otherwise: the file
// among the engine's model files on the public model hub, whose address is HF_ENDPOINT when set
// and not empty (as for the embedding model), read at each call.
std::string default_model_url();

class Dictation {
 public:
  struct Options {
    // The microphone's audio host; alsa_host() when null.
    std::shared_ptr<audio::Host> audio;
    // The download address; default_model_url() at each download when unset.
    std::optional<std::string> model_url;
  };

  // `models_dir` is the application data folder's "models"; nothing creates it until a
  // download needs it. The model cache starts empty and no session runs.
  explicit Dictation(std::filesystem::path models_dir, Options options = {});
  Dictation(const Dictation&) = delete;
  Dictation& operator=(const Dictation&) = delete;

  // The model file: QUORVANE_WHISPER_MODEL taken literally when set, else models_dir joined with
  // kModelFile. Worked out anew at every use.
  std::filesystem::path model_path() const;
  // Whether the model path names a regular file (links followed); size and content aside.
  bool model_installed() const;

  Status status() const;

  // Downloads the model unless it is installed (then at once, with no progress). Sends
  // [received, total] at most every 100 ms and [total, total] at the end, then warms. Fails
  // with "model path has no folder", "couldn't reach the model server" (with the HTTP client's
  // description), "the download was interrupted" (with the read error), "the download stopped
  // early ({} of {} bytes)", "the downloaded speech model is damaged (checksum mismatch)" when
  // the server announced a SHA-256 that the file does not have, or the system's error text.
  // Downloads wait for one another, so two never write the same partial file.
  [[nodiscard]] AppResult<void> download(const ProgressSink& progress);

  // Starts loading the model on the thread "dictation-warm" when it is installed; returns at
  // once. A failed load is reported on standard error.
  void warm();

  // Stops the running session (without waiting for it), then starts a new one reporting to
  // `events`. Blocks until the microphone is open. Fails with "the speech model isn't
  // downloaded yet" (starting no thread), the microphone's error, "the microphone thread
  // stopped", or the system's error text when a thread cannot be started.
  [[nodiscard]] AppResult<void> start(EventSink events);

  // Sets the running session's stop flag and forgets it; its threads end on their own. Does
  // nothing without a session.
  void stop();

  // The shared model cache, for tests.
  const std::shared_ptr<ModelCache>& test_model_cache() const { return model_cache_; }

 private:
  // Constant after construction.
  const std::filesystem::path models_dir_;
  const std::shared_ptr<ModelCache> model_cache_;
  const std::shared_ptr<audio::Host> audio_;
  const std::optional<std::string> model_url_;

  std::mutex stop_mutex_;
  StopFlag stop_flag_;  // GUARDED_BY(stop_mutex_): the latest session's flag, or none

  std::mutex download_mutex_;  // held through a whole download
};

}  // namespace quorvane::app::dictation
