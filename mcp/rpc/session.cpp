// The stdio MCP service: framing, the two protocol eras, the worker pool and cancellation.
//
// Design notes:
// 1. The reader thread owns the input. It classifies each line and answers at once what
//    needs no work (parse and request errors, ping, initialize, discovery, the protocol
//    errors of the eras); everything else becomes a task on the pool. initialize is answered
//    on the reader so that a request read after it always finds the handshake done.
// 2. Every reply is one compact line, written whole under the writer's mutex; nothing else
//    is ever written to the output.
// 3. A request in flight is registered by id; notifications/cancelled marks it, and its
//    reply is then dropped (whatever the tool did stays done).
// 4. At the end of the input the reader stops; serve then waits until the pool has answered
//    every task already queued, and returns. A failed write stops the reader too, through
//    the wake-up pipe it polls beside the input.
// 5. No line can stop the reader: a line past the length limit is refused once the limit is
//    passed and read no further, and one nested past kMaxNesting is refused before parsing.
//    Both answers carry a null id, since the id was never read.
// 6. Ids go back as the client spelled them (Incoming::id_text), not as parsed.
#include "mcp/rpc/session.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

namespace quorvane::mcp::rpc {

namespace {

constexpr std::string_view kHandshakeVersions[] = {"2026-07-28", "2025-11-25", "2025-06-18",
                                                   "2025-03-26", "2024-11-05"};
constexpr std::string_view kDeserializePrefix = "failed to deserialize parameters:";
constexpr std::int64_t kCacheTtlMs = 3'600'000;
constexpr std::size_t kKeptLineBytes = 1 << 20;

// Writes whole lines to the output under one mutex. After the first failure it writes
// nothing more and reports the failure to whoever asked to be told.
class Writer {
 public:
  Writer(int fd, std::function<void()> on_failure) : fd_(fd), on_failure_(std::move(on_failure)) {}

  // line: one whole message without its line feed.
  void send(std::string line) {
    line += '\n';
    std::lock_guard lock(mutex_);
    if (failed_) return;
    std::string_view rest = line;
    while (!rest.empty()) {
      ssize_t n = ::write(fd_, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        failed_ = true;
        on_failure_();
        return;
      }
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
  }

 private:
  const int fd_;
  const std::function<void()> on_failure_;
  std::mutex mutex_;
  bool failed_ = false;  // REQUIRES: mutex_ held.
};

// A fixed set of worker threads taking tasks from one queue.
class Pool {
 public:
  explicit Pool(unsigned workers) {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  // Runs every queued task, then joins the workers.
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    threads_.clear();
  }

  void post(std::function<void()> task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
  }

 private:
  void work() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;  // REQUIRES: mutex_ held.
  bool stopping_ = false;                    // REQUIRES: mutex_ held.
  // Declared last: joined before the queue they read goes away.
  std::vector<std::jthread> threads_;
};

// The requests in flight, by id, each with the flag that cancelling it sets.
class InFlight {
 public:
  using Token = std::shared_ptr<std::atomic<bool>>;

  Token add(const Json& id) {
    auto token = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(mutex_);
    requests_.emplace(key(id), token);
    return token;
  }
  void remove(const Json& id, const Token& token) {
    std::lock_guard lock(mutex_);
    auto [first, last] = requests_.equal_range(key(id));
    for (auto it = first; it != last; ++it) {
      if (it->second == token) {
        requests_.erase(it);
        return;
      }
    }
  }
  void cancel(const Json& id) {
    std::lock_guard lock(mutex_);
    auto [first, last] = requests_.equal_range(key(id));
    for (auto it = first; it != last; ++it) it->second->store(true);
  }

 private:
  // The string 1 and the number 1 are different ids.
  static std::string key(const Json& id) { return id.dump(); }

  std::mutex mutex_;
  std::unordered_multimap<std::string, Token> requests_;  // REQUIRES: mutex_ held.
};

enum class Era { Handshake, Stateless };

class Session {
 public:
  Session(const ServerInfo& info, ToolHost& tools, ServeOptions options)
      : info_(info), tools_(tools), options_(options),
        max_line_bytes_(options.max_line_bytes > 0 ? options.max_line_bytes : kDefaultMaxLineBytes),
        writer_(options.out_fd, [this] { stop_reading(); }) {
    if (::pipe2(wake_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) wake_pipe_[0] = wake_pipe_[1] = -1;
  }
  ~Session() {
    for (int fd : wake_pipe_) {
      if (fd >= 0) ::close(fd);
    }
  }

  Outcome<void> run() {
    unsigned workers = options_.workers;
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    {
      Pool pool(workers);
      pool_ = &pool;
      std::jthread reader([this] { read_lines(); });
      reader.join();
      pool_ = nullptr;
      // The pool's destructor answers every task already queued.
    }
    if (!served_any_.load()) {
      return std::unexpected(Failure{"connection closed: initialize request", {}});
    }
    return {};
  }

 private:
  void stop_reading() {
    stop_.store(true);
    if (wake_pipe_[1] >= 0) {
      char b = 1;
      (void)!::write(wake_pipe_[1], &b, 1);  // Full pipe: a wake-up is already pending.
    }
  }

  // The reader thread: splits the input into lines until it ends. A line longer than the
  // limit is answered as soon as the limit is passed, and the rest of it is read and dropped
  // as it comes, so it never takes more memory than the limit.
  void read_lines() {
    std::string line;
    bool skipping = false;
    char chunk[65536];
    while (!stop_.load()) {
      pollfd fds[2] = {{options_.in_fd, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
      int ready = ::poll(fds, wake_pipe_[0] >= 0 ? 2 : 1, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (stop_.load()) break;
      if (fds[0].revents == 0) continue;
      ssize_t n = ::read(options_.in_fd, chunk, sizeof chunk);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        break;
      }
      if (n == 0) {
        // A last line without its line feed still counts.
        if (!skipping && !line.empty()) handle_line(line);
        break;
      }
      std::string_view rest(chunk, static_cast<std::size_t>(n));
      while (!rest.empty()) {
        const std::size_t nl = rest.find('\n');
        const std::string_view part = rest.substr(0, nl);
        if (!skipping) {
          if (line.size() + part.size() > max_line_bytes_) {
            refuse_long_line();
            line = std::string();
            skipping = true;
          } else {
            line.append(part);
          }
        }
        if (nl == std::string_view::npos) break;
        rest.remove_prefix(nl + 1);
        if (!skipping) {
          handle_line(line);
          if (stop_.load()) return;
          // A long line's buffer is not kept for the short ones that follow.
          if (line.capacity() > kKeptLineBytes) line = std::string();
          line.clear();
        }
        skipping = false;
      }
    }
  }

  void refuse_long_line() {
    writer_.send(error_response(
        "null", kInvalidRequest,
        fmt::format("Invalid Request: the line is longer than the limit of {} bytes",
                    max_line_bytes_)));
  }

  void handle_line(std::string_view line) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    Incoming in = classify(line);
    switch (in.type) {
      case Incoming::Type::ParseError:
        writer_.send(error_response("null", kParseError, "Parse error"));
        return;
      case Incoming::Type::TooDeep:
        writer_.send(error_response(
            "null", kParseError,
            fmt::format("Parse error: arrays and objects nested deeper than {} levels",
                        kMaxNesting)));
        return;
      case Incoming::Type::Invalid:
        writer_.send(error_response(in.id_text, kInvalidRequest, "Invalid Request"));
        return;
      case Incoming::Type::Response: return;
      case Incoming::Type::Notification: handle_notification(in); return;
      case Incoming::Type::Request: handle_request(std::move(in)); return;
    }
  }

  void handle_notification(const Incoming& in) {
    if (in.method != "notifications/cancelled" || !in.params.is_object()) return;
    auto id = in.params.find("requestId");
    if (id != in.params.end() && (id->is_string() || id->is_number())) in_flight_.cancel(*id);
  }

  // The version a request's _meta names, when it names one.
  static std::optional<Json> declared_version(const Json& params) {
    if (!params.is_object()) return std::nullopt;
    auto meta = params.find("_meta");
    if (meta == params.end() || !meta->is_object()) return std::nullopt;
    auto version = meta->find(kProtocolVersionKey);
    if (version == meta->end()) return std::nullopt;
    return *version;
  }

  void handle_request(Incoming in) {
    if (in.method == "initialize") {
      served_any_.store(true);
      initialized_.store(true);
      writer_.send(result_response(in.id_text, initialize_result(in.params)));
      return;
    }
    Era era = Era::Handshake;
    if (auto version = declared_version(in.params)) {
      served_any_.store(true);
      if (*version != kModernVersion) {
        Json data = {{"supported", Json::array({kModernVersion})},
                     {"requested", version->is_string() ? *version : Json(version->dump())}};
        writer_.send(error_response(in.id_text, kUnsupportedProtocolVersion,
                                    "Unsupported protocol version", data));
        return;
      }
      era = Era::Stateless;
    } else if (in.method != "ping" && !initialized_.load()) {
      writer_.send(error_response(in.id_text, kInvalidRequest,
                                  "Invalid Request: the server is not initialized"));
      return;
    }

    if (in.method == "tools/list" || in.method == "tools/call") {
      auto token = in_flight_.add(in.id);
      pool_->post([this, in = std::move(in), era, token] {
        std::string reply;
        try {
          reply = in.method == "tools/list" ? list_tools(in.id_text, era) : call_tool(in, era);
        } catch (const std::exception& e) {
          reply = error_response(in.id_text, kInternalError, e.what());
        } catch (...) {
          reply = error_response(in.id_text, kInternalError, "unknown failure");
        }
        in_flight_.remove(in.id, token);
        if (!token->load()) writer_.send(std::move(reply));
      });
      return;
    }
    writer_.send(answer_at_once(in, era));
  }

  // Adds what every result of the stateless era carries; list and discovery results also
  // carry their cache hints.
  static Json finish(Json result, Era era, bool cacheable = false) {
    if (era != Era::Stateless) return result;
    result["resultType"] = "complete";
    if (cacheable) {
      result["ttlMs"] = kCacheTtlMs;
      result["cacheScope"] = "public";
    }
    return result;
  }

  Json capabilities() const { return Json{{"tools", Json::object()}}; }

  Json initialize_result(const Json& params) const {
    std::string_view version = kDefaultHandshakeVersion;
    if (params.is_object()) {
      auto requested = params.find("protocolVersion");
      if (requested != params.end() && requested->is_string()) {
        for (std::string_view known : kHandshakeVersions) {
          if (*requested == known) version = known;
        }
      }
    }
    return Json{{"protocolVersion", version},
                {"capabilities", capabilities()},
                {"serverInfo", {{"name", info_.name}, {"version", info_.version}}},
                {"instructions", info_.instructions}};
  }

  std::string answer_at_once(const Incoming& in, Era era) const {
    const std::string& m = in.method;
    if (m == "ping") return result_response(in.id_text, finish(Json::object(), era));
    if (m == "server/discover" && era == Era::Stateless) {
      Json result = {
          {"supportedVersions", Json::array({kModernVersion})},
          {"capabilities", capabilities()},
          {"instructions", info_.instructions},
          {"_meta",
           {{"io.modelcontextprotocol/serverInfo",
             {{"name", info_.name}, {"version", info_.version}}}}}};
      return result_response(in.id_text, finish(std::move(result), era, true));
    }
    // Capabilities the server does not declare: empty answers where clients commonly ask
    // anyway, "method not found" for the rest.
    if (m == "resources/list") {
      return result_response(in.id_text,
                             finish(Json{{"resources", Json::array()}}, era, true));
    }
    if (m == "completion/complete") {
      return result_response(in.id_text,
                             finish(Json{{"completion", {{"values", Json::array()}}}}, era));
    }
    return error_response(in.id_text, kMethodNotFound, m);
  }

  std::string list_tools(std::string_view id_text, Era era) {
    return result_response(id_text, finish(Json{{"tools", tools_.list_tools()}}, era, true));
  }

  std::string call_tool(const Incoming& in, Era era) {
    auto name = in.params.is_object() ? in.params.find("name") : in.params.end();
    if (!in.params.is_object() || name == in.params.end() || !name->is_string()) {
      return error_response(in.id_text, kInvalidParams, "tools/call needs the name of a tool");
    }
    Json arguments;
    if (auto a = in.params.find("arguments"); a != in.params.end()) arguments = *a;
    if (!arguments.is_null() && !arguments.is_object()) {
      return error_response(in.id_text, kInvalidParams,
                            "the arguments of a tool call must be an object");
    }
    CallResult<Json> result = tools_.call_tool(name->get<std::string>(), arguments);
    if (!result) {
      const CallError& e = result.error();
      if (e.code == kInvalidParams && e.message.starts_with(kDeserializePrefix)) {
        Json failed = {{"content", Json::array({{{"type", "text"}, {"text", e.message}}})},
                       {"isError", true}};
        return result_response(in.id_text, finish(std::move(failed), era));
      }
      return error_response(in.id_text, e.code, e.message, e.data);
    }
    return result_response(in.id_text, finish(std::move(*result), era));
  }

  const ServerInfo& info_;
  ToolHost& tools_;
  const ServeOptions options_;
  const std::size_t max_line_bytes_;
  Writer writer_;
  int wake_pipe_[2] = {-1, -1};
  Pool* pool_ = nullptr;  // Set while the reader runs.
  InFlight in_flight_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> initialized_{false};
  std::atomic<bool> served_any_{false};
};

}  // namespace

Outcome<void> serve(const ServerInfo& info, ToolHost& tools, ServeOptions options) {
  std::signal(SIGPIPE, SIG_IGN);
  Session session(info, tools, options);
  return session.run();
}

}  // namespace quorvane::mcp::rpc
