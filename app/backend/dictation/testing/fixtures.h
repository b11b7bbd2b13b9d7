// Helpers shared by the dictation tests: the fixtures the build made, an event log that stands
// in for the page's channel, a fake audio host, and a loopback HTTP server that streams large
// bodies for the model download.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/backend/dictation/audio.h"
#include "app/backend/dictation/event.h"
#include "core/util/testing/scratch.h"

namespace quorvane::app::dictation::testing {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// A file the build generated: "tiny-model.bin", "speech.wav", "speech-16k.f32",
// "speech-10s-16k.f32".
std::filesystem::path fixture(std::string_view name);
// Raw 32-bit float samples from a fixture file.
std::vector<float> read_f32(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);
std::string read_file(const std::filesystem::path& path);

// Sends this process's standard error into a file until destruction, so that a test can wait
// for a line that a background thread writes.
class StderrFile {
 public:
  StderrFile();
  ~StderrFile();
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;
  std::string text() const;
  // Waits up to `timeout` until the text so far contains `part`.
  bool wait_for(std::string_view part, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

 private:
  TempDir dir_;
  int saved_ = -1;
};

// Collects the events a session sends, from any thread.
class EventLog {
 public:
  EventSink sink();
  std::vector<Event> events() const;
  // Waits up to `timeout` until `done` holds for the events so far; returns whether it did.
  bool wait(const std::function<bool(const std::vector<Event>&)>& done,
            std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Waits for an "end" event.
  bool wait_end(std::chrono::milliseconds timeout = std::chrono::seconds(60));

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

// An audio host whose one device behaves as the test says.
struct FakeAudio {
  bool has_device = true;
  AppResult<audio::StreamConfig> config = audio::StreamConfig{};
  std::optional<AppError> build_error;
  std::optional<AppError> play_error;
  // Runs on the stream's thread once it plays; delivers buffers through `deliver` until it
  // returns or `dropped` turns true.
  std::function<void(const audio::DataCallback& deliver, const std::atomic<bool>& dropped)> feed;
};
std::shared_ptr<audio::Host> fake_audio_host(std::shared_ptr<FakeAudio> fake);

// Bytes of a little-endian sample array, as a device delivers them.
template <class T>
std::vector<std::byte> bytes_of(const std::vector<T>& samples) {
  const auto* p = reinterpret_cast<const std::byte*>(samples.data());
  return std::vector<std::byte>(p, p + samples.size() * sizeof(T));
}

// A minimal HTTP/1.1 server on 127.0.0.1, one connection at a time, each closed after its
// response. Paths without a route get 404.
class HttpServer {
 public:
  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    // The body: `body` when set, else `size` bytes of pattern_byte(i).
    std::optional<std::string> body;
    std::uint64_t size = 0;
    bool send_length = true;  // without it the body ends when the connection closes
    std::optional<std::uint64_t> announced_length;  // a Content-Length other than the body's
  };

  HttpServer();
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::string url(std::string_view path) const;
  void route(std::string path, Response response);
  std::vector<std::string> requests() const;

  static char pattern_byte(std::uint64_t i) { return static_cast<char>((i * 31 + 7) & 0xFF); }
  // The SHA-256 of `size` pattern bytes.
  static std::string pattern_sha256(std::uint64_t size);

 private:
  void serve(std::stop_token stop);
  void answer(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Response> routes_;
  std::vector<std::string> requests_;
  std::jthread thread_;
};

}  // namespace quorvane::app::dictation::testing
