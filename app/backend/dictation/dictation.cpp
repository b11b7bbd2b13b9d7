// The dictation service: model path, status, download, warm-up, start and stop.
//
// Notes on the design:
//
// 1. The download streams into "<model>.part" beside the model and renames it over the model
//    only after the body is complete, synced, of the expected length, and, when the server
//    announced the file's SHA-256, of that digest: the model is native code's input at every
//    start, so a damaged file must never take its place. A file that is too short or damaged is
//    deleted; after other failures the partial file stays, and the next download truncates it.
// 2. "couldn't reach the model server" covers everything before the final response's body
//    begins (no connection, TLS, an error status); failures after that are "the download was
//    interrupted".
// 3. A session's threads are never joined by the service: the recognition thread joins the
//    microphone thread, and both end on their own after the stop flag is set. The start
//    command waits only for the microphone's handshake.
#include "app/backend/dictation/dictation.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "app/backend/dictation/capture.h"
#include "app/backend/dictation/transcriber.h"
#include "core/embed/hub_headers.h"

namespace quorvane::app::dictation {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kDefaultHub = "https://huggingface.co";
constexpr std::string_view kModelRepo = "ggerganov/whisper.cpp";

// Names the calling thread; the system takes at most 15 characters.
void name_thread(std::string_view name) {
  const std::string cut(name.substr(0, 15));
  (void)pthread_setname_np(pthread_self(), cut.c_str());  // A name is only a debugging aid.
}

AppError system_error(int err) { return AppError(std::strerror(err)); }

// Starts `fn` on a new detached thread named `name`.
AppResult<void> spawn_detached(std::string_view name, std::function<void()> fn) {
  try {
    std::thread([name = std::string(name), fn = std::move(fn)] {
      name_thread(name);
      fn();
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(AppError(e.code().message()));
  }
  return {};
}

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)curl_global_init(CURL_GLOBAL_DEFAULT);  // Failure shows at the first transfer.
  });
}

// One download's state, shared with libcurl's callbacks.
struct Transfer {
  const ProgressSink* progress = nullptr;
  fs::path partial;
  int fd = -1;
  int write_errno = 0;        // a failed write or create, for the system's error text
  bool body_started = false;  // the final response's headers are complete (note 2)
  long status = 0;            // of the response whose headers are arriving
  std::uint64_t total = kModelBytes;
  std::uint64_t received = 0;
  std::chrono::steady_clock::time_point last_progress;
  embed::HubHeaders headers;
  std::optional<embed::Sha256> sha256;
  CURL* curl = nullptr;
};

// Creates (or truncates) the partial file and fixes the total, once the body begins.
bool open_partial(Transfer& t) {
  if (t.fd >= 0) return true;
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length >= 0)
    t.total = static_cast<std::uint64_t>(length);
  t.fd = ::open(t.partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (t.fd < 0) {
    t.write_errno = errno;
    return false;
  }
  t.last_progress = std::chrono::steady_clock::now();
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  t->headers.header_line(line);
  if (line.starts_with("HTTP/")) {
    const auto space = line.find(' ');
    t->status =
        space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
  } else if ((line == "\r\n" || line == "\n") && t->status >= 200 && t->status < 300) {
    t->body_started = true;
  }
  return line.size();
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->body_started = true;
  if (!open_partial(*t)) return 0;  // makes libcurl stop with a write error
  for (std::size_t done = 0; done < n;) {
    const ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->write_errno = errno;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  t->sha256->update(std::span<const char>(data, n));
  t->received += n;
  const auto now = std::chrono::steady_clock::now();
  if (now - t->last_progress > std::chrono::milliseconds(100)) {
    (void)(*t->progress)(t->received, t->total);  // An undelivered progress message is harmless.
    t->last_progress = now;
  }
  return n;
}

struct Fd {
  int& fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::string default_model_url() {
  const char* v = std::getenv("HF_ENDPOINT");
  std::string hub = v && *v ? v : std::string(kDefaultHub);
  while (hub.ends_with('/')) hub.pop_back();
  return fmt::format("{}/{}/resolve/main/{}", hub, kModelRepo, kModelFile);
}

Dictation::Dictation(fs::path models_dir, Options options)
    : models_dir_(std::move(models_dir)),
      model_cache_(std::make_shared<ModelCache>()),
      audio_(options.audio ? std::move(options.audio) : audio::alsa_host()),
      model_url_(std::move(options.model_url)) {}

fs::path Dictation::model_path() const {
  if (const char* v = std::getenv("QUORVANE_WHISPER_MODEL")) return fs::path(v);
  return models_dir_ / kModelFile;
}

bool Dictation::model_installed() const {
  std::error_code ec;
  return fs::is_regular_file(model_path(), ec);
}

Status Dictation::status() const {
  Status s;
  s.model_installed = model_installed();
  return s;
}

AppResult<void> Dictation::download(const ProgressSink& progress) {
  std::lock_guard serial(download_mutex_);
  const fs::path path = model_path();
  std::error_code ec;
  if (fs::is_regular_file(path, ec)) return {};
  const fs::path folder = path.parent_path();
  if (folder.empty()) return std::unexpected(AppError("model path has no folder"));
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(AppError(ec.message()));

  init_curl();
  const std::string url = model_url_ ? *model_url_ : default_model_url();
  Transfer t;
  t.progress = &progress;
  t.partial = fs::path(path).replace_extension("part");
  auto sha = embed::Sha256::create();
  if (!sha) return std::unexpected(AppError::from(sha.error()));
  t.sha256 = std::move(*sha);
  Fd close_partial{t.fd};

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl)
    return std::unexpected(
        AppError("couldn't start an HTTP client").context("couldn't reach the model server"));
  t.curl = curl.get();
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The hub serves large files through redirects to other hosts; never let one of them
  // downgrade an encrypted transfer.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR,
                   std::string_view(url).starts_with("https:") ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled connection must not block its worker for ever: give up below 1 KiB/s for a
  // minute, as the embedding model's download does.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quorvane");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const CURLcode rc = curl_easy_perform(c);
  const std::string description = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);

  if (rc == CURLE_WRITE_ERROR && t.write_errno != 0)
    return std::unexpected(system_error(t.write_errno));
  if (rc != CURLE_OK && !t.body_started)  // note 2
    return std::unexpected(AppError(description).context("couldn't reach the model server"));
  // An empty body still makes the partial file (and then fails the length check).
  if (!open_partial(t)) return std::unexpected(system_error(t.write_errno));
  if (rc != CURLE_OK)
    return std::unexpected(AppError(description).context("the download was interrupted"));

  if (::fsync(t.fd) != 0) return std::unexpected(system_error(errno));
  const int closed = ::close(t.fd);
  t.fd = -1;
  if (closed != 0) return std::unexpected(system_error(errno));
  if (t.received != t.total) {
    fs::remove(t.partial, ec);  // A leftover that cannot be removed is truncated next time.
    return std::unexpected(
        AppError(fmt::format("the download stopped early ({} of {} bytes)", t.received, t.total)));
  }
  if (const auto announced = t.headers.sha256(); announced && *announced != t.sha256->hex()) {
    fs::remove(t.partial, ec);
    return std::unexpected(AppError("the downloaded speech model is damaged (checksum mismatch)"));
  }
  if (::rename(t.partial.c_str(), path.c_str()) != 0) return std::unexpected(system_error(errno));
  fs::remove(models_dir_ / kOldModelFile, ec);  // Absent or not removable: both are fine.
  (void)progress(t.total, t.total);
  warm();
  return {};
}

void Dictation::warm() {
  if (!model_installed()) return;
  // A warm-up that cannot start is only a missed head start: the first session loads instead.
  (void)spawn_detached("dictation-warm", [cache = model_cache_, path = model_path()] {
    auto model = load_model(*cache, path);
    if (!model) std::fputs(fmt::format("quorvane: {}\n", model.error().whole()).c_str(), stderr);
  });
}

AppResult<void> Dictation::start(EventSink events) {
  stop();
  const fs::path path = model_path();
  std::error_code ec;
  if (!fs::is_regular_file(path, ec))
    return std::unexpected(AppError("the speech model isn't downloaded yet"));

  StopFlag flag = new_stop_flag();
  auto speech = std::make_shared<SpeechBuffer>();
  HandshakeChannel channel = handshake();
  std::thread microphone;
  try {
    microphone = std::thread(
        [audio = audio_, flag, speech, events, sender = std::move(channel.sender)]() mutable {
          name_thread("dictation-mic");
          capture(*audio, flag, speech, events, std::move(sender));
        });
  } catch (const std::system_error& e) {
    return std::unexpected(AppError(e.code().message()));
  }

  auto shook = channel.receiver.receive();
  if (!shook || !*shook) {
    microphone.join();  // it has ended, or is about to
    if (!shook) return std::unexpected(AppError("the microphone thread stopped"));
    return std::unexpected(std::move(*shook).error());
  }
  {
    std::lock_guard lock(stop_mutex_);
    stop_flag_ = flag;
  }
  // Held apart from the thread's function, so that the microphone thread can still be joined
  // when the recognition thread cannot be started.
  auto mic = std::make_shared<std::thread>(std::move(microphone));
  auto started =
      spawn_detached("dictation-whisper", [path, cache = model_cache_, events, flag, mic, speech] {
        recognition_thread(path, cache, events, flag, std::move(*mic), speech);
      });
  if (!started) {
    flag->store(true);
    if (mic->joinable()) mic->join();
    return std::unexpected(std::move(started).error());
  }
  return {};
}

void Dictation::stop() {
  std::lock_guard lock(stop_mutex_);
  if (StopFlag flag = std::exchange(stop_flag_, nullptr)) (void)flag->exchange(true);
}

}  // namespace quorvane::app::dictation
