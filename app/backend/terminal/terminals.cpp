// Terminal sessions.
//
// NOTES ON THE DESIGN
//
// 1. A session is registered (in the map) from a successful spawn until its exit waiter has
//    seen the child end. Writes, resizes and closes act only on registered sessions; once the
//    entry is gone, writes fail with "terminal {id} is closed".
// 2. The exit waiter learns that the child ended without reaping it (waitid with WNOWAIT),
//    removes the entry, and only then reaps. So the pid kept in the map for closing can never
//    name another process: while the entry exists, the child is alive or a zombie.
// 3. The exit value is sent after the output reader has ended, so it follows every chunk.
//    The reader ends when the terminal reports its end (every holder of the slave has gone),
//    which is why the parent closes its slave right after the spawn and every descriptor is
//    close-on-exec.
// 4. Nothing holds a lock across a blocking call. The master is non-blocking; input the
//    terminal does not take at once waits in the session's queue, in order, and the session's
//    drainer writes it as the terminal drains. A write error met while draining is kept and
//    returned by the session's next write.
// 5. Lock order: the map's mutex may be held while taking a session's input mutex, never the
//    other way round. The last id's mutex and the last-output mutexes are taken alone.
#include "app/backend/terminal/terminals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "app/backend/terminal/pty.h"
#include "core/util/unicode.h"

namespace quorvane::app::terminal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunkBytes = 16384;
constexpr auto kQuiet = std::chrono::milliseconds(150);
constexpr auto kTypistPatience = std::chrono::seconds(5);
constexpr auto kTypistStep = std::chrono::milliseconds(30);

AppError io_error(int errno_value) { return AppError(std::strerror(errno_value)); }

// When the session's output was last read; the reader sets it, the typist reads it.
struct LastOutput {
  std::mutex mutex;
  std::optional<Clock::time_point> at;  // GUARDED_BY(mutex)
};

// The input side of a session: the master (used to write and resize), the queue of input the
// terminal has not taken yet, and the thread that drains it.
class Input {
 public:
  explicit Input(Fd master) : master_(std::move(master)) {
    drainer_ = std::thread([this] { drain(); });
  }
  ~Input() { stop(); }
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  const Fd& master() const { return master_; }

  AppResult<void> write(std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (error_) {
      AppError e = std::move(*error_);
      error_.reset();
      return std::unexpected(std::move(e));
    }
    queued_.append(bytes);
    if (auto pushed = push(); !pushed) {
      queued_.clear();
      sent_ = 0;
      return pushed;
    }
    if (sent_ < queued_.size()) wake_.notify_one();
    return {};
  }

  // Ends the drainer; queued input is dropped. Idempotent.
  void stop() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (drainer_.joinable()) drainer_.join();
  }

 private:
  // Writes as much queued input as the terminal takes now. REQUIRES: mutex_ held.
  AppResult<void> push() {
    while (sent_ < queued_.size()) {
      ssize_t w = ::write(master_.get(), queued_.data() + sent_, queued_.size() - sent_);
      if (w > 0) {
        sent_ += static_cast<std::size_t>(w);
      } else if (w < 0 && errno == EINTR) {
        continue;
      } else if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        break;
      } else {
        return std::unexpected(io_error(w < 0 ? errno : EIO));
      }
    }
    if (sent_ == queued_.size()) {
      queued_.clear();
      sent_ = 0;
    } else if (sent_ >= 65536 && sent_ * 2 >= queued_.size()) {
      queued_.erase(0, sent_);
      sent_ = 0;
    }
    return {};
  }

  void drain() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [&] { return stopping_ || sent_ < queued_.size(); });
      if (stopping_) return;
      lock.unlock();
      pollfd p{master_.get(), POLLOUT, 0};
      ::poll(&p, 1, 250);
      lock.lock();
      if (stopping_) return;
      const std::size_t before = queued_.size() - sent_;
      if (auto pushed = push(); !pushed) {
        error_ = pushed.error();
        queued_.clear();
        sent_ = 0;
      } else if (queued_.size() - sent_ == before) {
        // The terminal said it had room but took nothing: don't spin.
        lock.unlock();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        lock.lock();
      }
    }
  }

  const Fd master_;  // non-blocking
  std::mutex mutex_;
  std::condition_variable wake_;
  std::string queued_;             // GUARDED_BY(mutex_)
  std::size_t sent_ = 0;           // GUARDED_BY(mutex_): the written prefix of queued_
  std::optional<AppError> error_;  // GUARDED_BY(mutex_)
  bool stopping_ = false;          // GUARDED_BY(mutex_)
  std::thread drainer_;            // declared last: started once the rest exists
};

struct Session {
  std::shared_ptr<Input> input;
  pid_t child;  // the killer: valid while the entry exists (note 2)
};

void read_output(Fd reading, std::shared_ptr<LastOutput> last, OutputSink sink) {
  std::vector<std::uint8_t> buffer(kChunkBytes);
  while (true) {
    ssize_t r = ::read(reading.get(), buffer.data(), buffer.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The master is shared with the writer, which needs it non-blocking.
      pollfd p{reading.get(), POLLIN, 0};
      ::poll(&p, 1, -1);
      continue;
    }
    if (r <= 0) return;
    {
      std::lock_guard lock(last->mutex);
      last->at = Clock::now();
    }
    if (!sink(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(r)))) return;
  }
}

}  // namespace

struct Terminals::Map {
  std::mutex mutex;
  std::unordered_map<std::uint32_t, Session> sessions;  // GUARDED_BY(mutex)
};

struct Terminals::LastId {
  std::mutex mutex;
  std::uint32_t value = 0;  // GUARDED_BY(mutex)
};

namespace {

void wait_exit(pid_t pid, std::shared_ptr<Terminals::Map> map, std::uint32_t id, std::thread reader,
               ExitSink exit) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::optional<Session> removed;
  {
    std::lock_guard lock(map->mutex);
    if (auto it = map->sessions.find(id); it != map->sessions.end()) {
      removed = std::move(it->second);
      map->sessions.erase(it);
    }
  }
  if (removed) removed->input->stop();
  removed.reset();

  int status = 0;
  pid_t reaped;
  do {
    reaped = ::waitpid(pid, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  reader.join();
  std::optional<std::uint32_t> code;
  if (reaped == pid) {
    if (WIFEXITED(status))
      code = static_cast<std::uint32_t>(WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
      code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
  }
  exit(code);
}

void type_later(Terminals terminals, std::uint32_t id, std::string text,
                std::shared_ptr<LastOutput> last) {
  const auto start = Clock::now();
  while (Clock::now() - start < kTypistPatience) {
    std::this_thread::sleep_for(kTypistStep);
    std::optional<Clock::time_point> at;
    {
      std::lock_guard lock(last->mutex);
      at = last->at;
    }
    if (at && Clock::now() - *at > kQuiet) break;
  }
  (void)terminals.write(id, text);  // The session may have gone; nobody waits for this.
}

}  // namespace

nlohmann::ordered_json to_json(const Opened& opened) {
  nlohmann::ordered_json j;
  j["id"] = opened.id;
  j["shell"] = to_json(opened.shell);
  return j;
}

Terminals::Terminals() : sessions_(std::make_shared<Map>()), last_id_(std::make_shared<LastId>()) {}

AppResult<std::uint32_t> Terminals::open(const Shell& shell, const std::filesystem::path& cwd,
                                         std::uint16_t cols, std::uint16_t rows,
                                         const std::optional<std::string>& start, OutputSink output,
                                         ExitSink exit) {
  const PtySize size{std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 1)};
  auto pair = QV_TRY(open_pty(size));
  PtyCommand command{shell.program,
                     shell.args,
                     cwd,
                     {{"TERM", "xterm-256color"},
                      {"COLORTERM", "truecolor"},
                      {"TERM_PROGRAM", "Quorvane"},
                      {"CHERE_INVOKING", "1"}}};
  if (shell.login) command.argv0 = login_name(shell.program);
  const pid_t pid = QV_TRY(spawn_on(pair.slave, command));
  pair.slave.reset();

  Fd reading(::fcntl(pair.master.get(), F_DUPFD_CLOEXEC, 0));
  if (!reading ||
      ::fcntl(pair.master.get(), F_SETFL, ::fcntl(pair.master.get(), F_GETFL) | O_NONBLOCK) != 0) {
    int e = errno;
    // Nobody could ever talk to this shell: end it rather than leave it running.
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(
        AppError(fmt::format("failed to clone the terminal: {}", std::strerror(e))));
  }
  auto input = std::make_shared<Input>(std::move(pair.master));

  std::uint32_t id;
  {
    std::lock_guard lock(last_id_->mutex);
    id = ++last_id_->value;
  }
  {
    std::lock_guard lock(sessions_->mutex);
    sessions_->sessions.emplace(id, Session{std::move(input), pid});
  }
  auto last = std::make_shared<LastOutput>();
  std::thread reader(read_output, std::move(reading), last, std::move(output));
  if (start && !util::trim(*start).empty())
    std::thread(type_later, *this, id, *start + "\r", last).detach();
  std::thread(wait_exit, pid, sessions_, id, std::move(reader), std::move(exit)).detach();
  return id;
}

AppResult<void> Terminals::write(std::uint32_t id, std::string_view bytes) const {
  std::lock_guard lock(sessions_->mutex);
  auto it = sessions_->sessions.find(id);
  if (it == sessions_->sessions.end())
    return std::unexpected(AppError(fmt::format("terminal {} is closed", id)));
  return it->second.input->write(bytes);
}

AppResult<void> Terminals::resize(std::uint32_t id, std::uint16_t cols, std::uint16_t rows) const {
  std::lock_guard lock(sessions_->mutex);
  auto it = sessions_->sessions.find(id);
  if (it == sessions_->sessions.end()) return {};
  return resize_pty(it->second.input->master(),
                    PtySize{std::max<std::uint16_t>(rows, 1), std::max<std::uint16_t>(cols, 1)});
}

namespace {

// Hangs up every process whose terminal session one of `leaders` leads, the leaders
// themselves left out. Killing only the shell would leave its background jobs running (the
// kernel hangs up just the foreground job when a session leader dies), holding the terminal
// open so that its reader, and the exit report, would wait for them.
// REQUIRES: the map's mutex held, so each leader is alive or a zombie and still names its
// session.
void hang_up_sessions(const std::vector<pid_t>& leaders) {
  if (leaders.empty()) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    int fd = ::open((it->path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;  // already gone
    char buffer[512];
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    if (got <= 0) continue;
    // After "pid (comm) ": state, parent, group, session. The name may hold ") ".
    std::string_view stat(buffer, static_cast<std::size_t>(got));
    const auto paren = stat.rfind(')');
    if (paren == std::string_view::npos) continue;
    std::istringstream fields(std::string(stat.substr(paren + 1)));
    std::string state;
    long parent = 0, group = 0, session = 0;
    if (!(fields >> state >> parent >> group >> session)) continue;
    const auto pid = static_cast<pid_t>(std::stol(name));
    if (pid == session || std::find(leaders.begin(), leaders.end(), session) == leaders.end())
      continue;
    ::kill(pid, SIGHUP);
    ::kill(pid, SIGCONT);  // a stopped job hears the hangup only once it runs
  }
}

}  // namespace

void Terminals::close(std::uint32_t id) const {
  std::lock_guard lock(sessions_->mutex);
  auto it = sessions_->sessions.find(id);
  if (it == sessions_->sessions.end()) return;
  hang_up_sessions({it->second.child});
  ::kill(it->second.child, SIGKILL);
}

void Terminals::close_all() const {
  std::lock_guard lock(sessions_->mutex);
  std::vector<pid_t> leaders;
  for (const auto& [id, session] : sessions_->sessions) leaders.push_back(session.child);
  hang_up_sessions(leaders);
  for (pid_t leader : leaders) ::kill(leader, SIGKILL);
}

AppResult<Opened> terminal_open(Terminals& terminals, const settings::Store& store,
                                const std::filesystem::path& cortex_root, std::uint16_t cols,
                                std::uint16_t rows, std::optional<std::string> run,
                                OutputSink output, ExitSink exit) {
  const settings::Settings current = store.get();
  if (run && *run == "claude") {
    std::string_view agent =
        current.agent_command ? util::trim(*current.agent_command) : std::string_view();
    run = agent.empty() ? std::string("claude") : std::string(agent);
  }
  Shell chosen = shell_for(current.shell);
  const std::uint32_t id = QV_TRY(
      terminals.open(chosen, cortex_root, cols, rows, run, std::move(output), std::move(exit)));
  return Opened{id, std::move(chosen)};
}

}  // namespace quorvane::app::terminal
