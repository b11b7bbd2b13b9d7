// The dictation tests' helpers.
#include "app/backend/dictation/testing/fixtures.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "core/embed/hub_headers.h"

namespace quorvane::app::dictation::testing {
namespace fs = std::filesystem;

namespace {
// The engine's worker threads spin while they wait for one another, so on a machine busy with
// other test suites more threads than free processors make every recognition crawl. The tests
// run on two processors, which gives the engine one thread.
const bool kOnTwoProcessors = [] {
  // Runs during static initialization. It keeps the first two processors this process may already
  // use: from 2, 5 and 7 it takes 2 and 5, and if only one is allowed it takes that one.
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return false;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (!CPU_ISSET(cpu, &allowed)) continue;
    CPU_SET(cpu, &two);
    ++taken;
  }
  // Process id 0 means the calling thread; threads started from it later inherit the mask.
  return sched_setaffinity(0, sizeof(two), &two) == 0;
}();
}  // namespace

fs::path fixture(std::string_view name) { return fs::path(QUORVANE_SPEECH_FIXTURES) / name; }

std::vector<float> read_f32(const fs::path& path) {
  const std::string bytes = read_file(path);
  // The division rounds down, so a trailing partial sample is dropped: 10 bytes give 2 floats.
  std::vector<float> out(bytes.size() / sizeof(float));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
  return out;
}

void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

StderrFile::StderrFile() {
  std::fflush(stderr);
  // Keeps the real standard error open under another descriptor, so the destructor can put it
  // back.
  saved_ = ::dup(STDERR_FILENO);
  const int fd = ::open((dir_ / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, STDERR_FILENO);
  ::close(fd);
}

StderrFile::~StderrFile() {
  // Flushed before the descriptor is switched back, so that text still buffered lands in the file.
  std::fflush(stderr);
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
}

std::string StderrFile::text() const {
  std::fflush(stderr);
  return read_file(dir_ / "stderr.txt");
}

bool StderrFile::wait_for(std::string_view part, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Reads the whole file again on every turn. The text is checked before the clock, so even a zero
  // timeout gets one look, and a line that arrives during the last sleep is still found.
  while (text().find(part) == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The returned function keeps a plain pointer to this log, so the log must outlive every copy of
// it.
EventSink EventLog::sink() {
  return [this](const Event& e) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(e);
    }
    changed_.notify_all();
    return true;
  };
}

std::vector<Event> EventLog::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool EventLog::wait(const std::function<bool(const std::vector<Event>&)>& done,
                    std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate runs with mutex_ held, so it must not call events() or the sink, which lock the
  // same mutex.
  return changed_.wait_for(lock, timeout, [&] { return done(events_); });
}

bool EventLog::wait_end(std::chrono::milliseconds timeout) {
  return wait(
      [](const std::vector<Event>& events) {
        // Only the newest event counts: an end followed by another event does not satisfy the
        // wait.
        return !events.empty() && events.back().kind == Event::Kind::End;
      },
      timeout);
}

namespace {

class FakeStream final : public audio::Stream {
 public:
  FakeStream(std::shared_ptr<FakeAudio> fake, audio::DataCallback data)
      : fake_(std::move(fake)), data_(std::move(data)) {}
  ~FakeStream() override {
    // Set before the join, because it is what tells a running feed to return; a feed that ignores
    // it blocks this destructor. The join also keeps data_ and dropped_ alive for as long as the
    // feed uses them.
    dropped_ = true;
    if (thread_.joinable()) thread_.join();
  }
  AppResult<void> play() override {
    // A set error is returned before any thread starts. With neither error nor feed, the stream
    // plays but delivers nothing.
    if (fake_->play_error) return std::unexpected(*fake_->play_error);
    if (fake_->feed) thread_ = std::thread([this] { fake_->feed(data_, dropped_); });
    return {};
  }

 private:
  std::shared_ptr<FakeAudio> fake_;
  audio::DataCallback data_;
  std::atomic<bool> dropped_ = false;
  std::thread thread_;
};

class FakeDevice final : public audio::Device {
 public:
  explicit FakeDevice(std::shared_ptr<FakeAudio> fake) : fake_(std::move(fake)) {}
  AppResult<audio::StreamConfig> default_input_config() override { return fake_->config; }
  // The requested config and the error callback are ignored, so this device can fail only here or
  // in play(), never in mid-stream.
  AppResult<std::unique_ptr<audio::Stream>> build_input_stream(const audio::StreamConfig&,
                                                               audio::DataCallback data,
                                                               audio::ErrorCallback) override {
    if (fake_->build_error) return std::unexpected(*fake_->build_error);
    return std::make_unique<FakeStream>(fake_, std::move(data));
  }

 private:
  std::shared_ptr<FakeAudio> fake_;
};

class FakeHost final : public audio::Host {
 public:
  explicit FakeHost(std::shared_ptr<FakeAudio> fake) : fake_(std::move(fake)) {}
  std::unique_ptr<audio::Device> default_input_device() override {
    if (!fake_->has_device) return nullptr;
    return std::make_unique<FakeDevice>(fake_);
  }

 private:
  std::shared_ptr<FakeAudio> fake_;
};

}  // namespace

std::shared_ptr<audio::Host> fake_audio_host(std::shared_ptr<FakeAudio> fake) {
  return std::make_shared<FakeHost>(std::move(fake));
}

HttpServer::HttpServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still zero, so the kernel picks a free one, and getsockname reads it back
  // below.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, once the socket listens and port_ is set, since the thread uses the members
  // initialized above.
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

HttpServer::~HttpServer() {
  // The thread is stopped and joined before the socket closes, so serve() never polls a closed
  // descriptor.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string HttpServer::url(std::string_view path) const {
  return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

void HttpServer::route(std::string path, Response response) {
  std::lock_guard lock(mutex_);
  routes_[std::move(path)] = std::move(response);
}

std::vector<std::string> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// Hashes the same bytes that answer() generates for a response without a body, in 64 KiB blocks:
// 150000 bytes go through as 65536, 65536 and 18928.
std::string HttpServer::pattern_sha256(std::uint64_t size) {
  auto sha = embed::Sha256::create();
  if (!sha) throw std::runtime_error("no SHA-256");
  std::vector<char> block(1 << 16);
  for (std::uint64_t at = 0; at < size;) {
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
    // The pattern depends on the offset in the whole body, not in the block, so block boundaries
    // leave no trace in it.
    for (std::size_t i = 0; i < n; ++i) block[i] = pattern_byte(at + i);
    sha->update(std::span<const char>(block.data(), n));
    at += n;
  }
  return sha->hex();
}

void HttpServer::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit lets an idle server notice a stop request; a blocking accept alone would
    // hold up the destructor until another client came.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

namespace {
bool send_all(int fd, const char* data, std::size_t n) {
  for (std::size_t sent = 0; sent < n;) {
    // One call may take only part of the data, hence the loop. MSG_NOSIGNAL turns a client that
    // hung up into an error return instead of a SIGPIPE, which would by default end the test
    // process.
    const ssize_t w = ::send(fd, data + sent, n - sent, MSG_NOSIGNAL);
    if (w <= 0) return false;
    sent += static_cast<std::size_t>(w);
  }
  return true;
}
}  // namespace

void HttpServer::answer(int fd) {
  std::string request;
  char buf[4096];
  // The whole text is searched after each read, because the blank line that ends the headers may
  // arrive split across two reads.
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    // A client that stays silent for 5 seconds is dropped without an answer or an entry in
    // requests_, so it cannot hold up later connections for good.
    if (::poll(&p, 1, 5000) <= 0) return;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // The path lies between the first two spaces: in "GET /m.bin HTTP/1.1" they are at 3 and 10,
  // which gives the 6 characters "/m.bin". A query string stays part of the path and so of the
  // route key.
  const std::size_t a = request.find(' ');
  const std::size_t b = request.find(' ', a + 1);
  const std::string path = request.substr(a + 1, b - a - 1);
  // The route is copied under the lock and sent without it, so route() and requests() need not
  // wait for a large body.
  Response r;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the lookup, so paths that get a 404 are listed too.
    requests_.push_back(path);
    if (auto it = routes_.find(path); it != routes_.end()) {
      r = it->second;
    } else {
      r.status = 404;
      r.body = "not found";
    }
  }
  const std::uint64_t size = r.body ? r.body->size() : r.size;
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", r.status,
                                 r.status < 300   ? "OK"
                                 : r.status < 400 ? "Found"
                                                  : "Error");
  // The announced length can differ from what is sent: a 5-byte body announced as 10 ends early
  // for the client.
  if (r.send_length)
    head += fmt::format("Content-Length: {}\r\n", r.announced_length.value_or(size));
  for (const auto& [k, v] : r.headers) head += fmt::format("{}: {}\r\n", k, v);
  head += "\r\n";
  if (!send_all(fd, head.data(), head.size())) return;
  if (r.body) {
    if (!send_all(fd, r.body->data(), r.body->size())) return;
  } else {
    // Generated block by block, so a large body never has to fit in memory.
    std::vector<char> block(1 << 16);
    for (std::uint64_t at = 0; at < size;) {
      const std::size_t n =
          static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), size - at));
      for (std::size_t i = 0; i < n; ++i) block[i] = pattern_byte(at + i);
      if (!send_all(fd, block.data(), n)) return;
      at += n;
    }
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace quorvane::app::dictation::testing
