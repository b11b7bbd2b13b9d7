// Child processes over posix_spawn.
#include "app/backend/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

// Starts programs with posix_spawn, feeds and drains their pipes, and reaps them. A start resolves
// the program, collects signal, group and stream settings for the child, and returns a Child that
// owns the process id and our pipe ends. Capturing then polls the pipes until both outputs end,
// and only afterwards waits. Every wait first looks without reaping, then kills what is left of an
// owned group, then reaps, because the id names the group only until the reaping. A value of -1
// marks a descriptor or process id that is no longer ours.
extern char** environ;

namespace quorvane::app::process {
namespace {

// Copies the text at once, since a later strerror call may reuse its buffer.
std::string os_text(int errno_value) { return std::strerror(errno_value); }

// Resetting the variable makes a second close do nothing; closing the old number again could hit a
// descriptor opened since under the same number.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // The regular-file test is needed because access with X_OK also succeeds on a folder that may be
  // searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Owns the spawn attribute and file-action objects for one spawn.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  // Copying is off because two owners would destroy the same spawn objects twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The result points into `strings`, which must outlive it and stay unchanged. The closing null is
// the end mark that exec expects, so an empty list gives just that null.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) entries.emplace_back(*e);
  for (const auto& [name, value] : set) {
    std::string prefix = name + "=";
    // The prefix includes the "=", so setting A removes "A=1" but leaves "AB=1". Erasing before
    // adding also lets a later pair replace an earlier one: A=one, then A=two, leaves only
    // "A=two".
    std::erase_if(entries, [&](const std::string& s) { return s.starts_with(prefix); });
    entries.push_back(prefix + value);
  }
  return entries;
}

std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit status: {}", *code);
  const int number = signal.value_or(0);
  // Gives the name without "SIG", such as "KILL" for 9, and null for a number without a name,
  // which is then printed bare.
  const char* name = ::sigabbrev_np(number);
  if (name == nullptr) return fmt::format("signal: {}", number);
  return fmt::format("signal: {} (SIG{})", number, name);
}

std::optional<std::string> find_program(std::string_view program) {
  if (program.empty()) return std::nullopt;
  // A name with a slash is not checked here; if it cannot be run, the spawn itself reports why.
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    // An empty entry stands for the current folder. With PATH "/a::/b" and program "x" the
    // candidates are "/a/x", "./x" and "/b/x". On the last entry `colon` is npos, so substr takes
    // all that remains.
    std::string_view dir = dirs.substr(0, colon);
    std::string candidate = fmt::format("{}/{}", dir.empty() ? "." : dir, program);
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// The source is left with -1 throughout, so its destructor neither closes the pipes nor kills the
// process that now belongs here.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      in_(std::exchange(other.in_, -1)),
      out_(std::exchange(other.out_, -1)),
      err_(std::exchange(other.err_, -1)),
      group_(other.group_) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    this->~Child();
    pid_ = std::exchange(other.pid_, -1);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    group_ = other.group_;
  }
  return *this;
}

Child::~Child() {
  close_fds();
  if (pid_ > 0) {
    kill();
    (void)wait();  // Reaping only; how a dropped child ended interests nobody.
  }
}

void Child::close_fds() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

void Child::close_stdin() { close_fd(in_); }

void Child::kill() {
  // This guard matters beyond tidiness: after reaping, pid_ is -1, and kill(-1) would signal every
  // process we may signal.
  if (pid_ <= 0) return;
  // Until the leader is reaped its id names its group, even once it has ended.
  ::kill(leads_group() ? -pid_ : pid_, SIGKILL);
}

namespace {

// Fills exactly one of the two fields for an ended child, which is the only kind waitpid reports
// without further flags.
ExitStatus status_of(int status) {
  ExitStatus out;
  if (WIFEXITED(status))
    out.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    out.signal = WTERMSIG(status);
  return out;
}

// Whether the child has ended, without reaping it (WNOWAIT), so that its id still names its
// group for the kill that follows. Blocks only when `block`.
AppResult<bool> has_ended(pid_t pid, bool block) {
  siginfo_t info{};
  int r;
  do {
    r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (r < 0 && errno == EINTR);
  if (r < 0)
    return std::unexpected(AppError(fmt::format("waiting for a child failed: {}", os_text(errno))));
  // With WNOHANG, waitid also succeeds when nothing has ended, and si_pid is then 0, so comparing
  // it with the pid tells the two cases apart.
  return info.si_pid == pid;
}

}  // namespace

AppResult<ExitStatus> Child::reap() {
  // The ended leader's helpers may still run, holding our pipes open or working on.
  if (leads_group()) ::kill(-pid_, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  if (r < 0)
    return std::unexpected(AppError(fmt::format("waiting for a child failed: {}", os_text(errno))));
  // From here on kill does nothing, both waits fail and the destructor has nothing left to reap.
  pid_ = -1;
  return status_of(status);
}

AppResult<std::optional<ExitStatus>> Child::try_wait() {
  if (pid_ <= 0) return std::unexpected(AppError("the child process was already waited for"));
  auto ended = has_ended(pid_, false);
  if (!ended) return std::unexpected(ended.error());
  // An empty optional inside a successful result means "still running"; failures travel in the
  // unexpected side.
  if (!*ended) return std::optional<ExitStatus>();
  auto status = reap();
  if (!status) return std::unexpected(status.error());
  return std::optional<ExitStatus>(*status);
}

AppResult<ExitStatus> Child::wait() {
  if (pid_ <= 0) return std::unexpected(AppError("the child process was already waited for"));
  auto ended = has_ended(pid_, true);
  if (!ended) return std::unexpected(ended.error());
  return reap();
}

AppResult<Child> spawn(const Command& command) {
  auto child = start(command);
  if (!child)
    return std::unexpected(
        AppError(fmt::format("failed to spawn {}: {}", command.program, os_text(child.error()))));
  return std::move(*child);
}

std::expected<Child, int> start(const Command& command) {
  auto fail = [](int errno_value) { return std::unexpected(errno_value); };
  // Resolved before any pipe exists, so this failure has nothing to close.
  auto path = find_program(command.program);
  if (!path) return fail(ENOENT);

  SpawnSetup setup;
  // Children start clean whatever this thread blocks or the program ignores.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  ::posix_spawnattr_setsigmask(&setup.attr, &none);
  ::posix_spawnattr_setsigdefault(&setup.attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (command.group == Group::Own) {
    // Set in the child before exec, so nothing it starts can escape into our group first.
    ::posix_spawnattr_setpgroup(&setup.attr, 0);
    // Group 0 means "the child's own id": a child with pid 4321 leads group 4321, which is what
    // kill reaches as -4321.
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  ::posix_spawnattr_setflags(&setup.attr, flags);

  // ours[i] is our end of the pipe for stream i; theirs[i] the child's end.
  int ours[3] = {-1, -1, -1}, theirs[3] = {-1, -1, -1};
  // May run at any point, since ends not opened or already closed are -1 and are skipped.
  auto cleanup = [&] {
    for (int i = 0; i < 3; ++i) {
      close_fd(ours[i]);
      close_fd(theirs[i]);
    }
  };
  const Stdio modes[3] = {command.in, command.out, command.err};
  for (int i = 0; i < 3; ++i) {
    if (modes[i] == Stdio::Pipe) {
      int fds[2];
      if (::pipe2(fds, O_CLOEXEC) != 0) {
        // Saved first, because the closes in cleanup may overwrite errno.
        int e = errno;
        cleanup();
        return fail(e);
      }
      // Standard input: the child reads fds[0]; output streams: the child writes fds[1].
      ours[i] = i == 0 ? fds[1] : fds[0];
      theirs[i] = i == 0 ? fds[0] : fds[1];
      // dup2 onto 0..2 clears close-on-exec for the child's copy only.
      ::posix_spawn_file_actions_adddup2(&setup.actions, theirs[i], i);
    } else if (modes[i] == Stdio::Null) {
      ::posix_spawn_file_actions_addopen(&setup.actions, i, "/dev/null",
                                         i == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // Runs in the child before exec, so a relative program path with a slash is resolved from the
  // new folder.
  if (command.cwd) ::posix_spawn_file_actions_addchdir_np(&setup.actions, command.cwd->c_str());

  std::vector<std::string> argv_strings;
  argv_strings.push_back(command.program);
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  auto argv = pointers(argv_strings);
  auto env_strings = environment_with(command.env);
  auto envp = pointers(env_strings);

  pid_t pid = -1;
  int rc =
      ::posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
  // Our copies of the child's ends must go: while we held a write end, reading that output would
  // never reach end of file.
  for (int i = 0; i < 3; ++i) close_fd(theirs[i]);
  // posix_spawn returns the error number itself instead of setting errno.
  if (rc != 0) {
    cleanup();
    return fail(rc);
  }
  return Child(pid, ours[0], ours[1], ours[2], command.group);
}

AppResult<Output> run(Command command, std::string_view input) {
  command.in = Stdio::Pipe;
  command.out = Stdio::Pipe;
  command.err = Stdio::Pipe;
  auto child = spawn(command);
  if (!child) return std::unexpected(child.error());
  return capture(std::move(*child), input);
}

AppResult<Output> capture(Child started, std::string_view input) {
  Child* child = &started;
  Output output;
  int in = child->stdin_fd();
  // With nothing to send, closing at once gives the child end of file. Otherwise the pipe is made
  // non-blocking, because a large blocking write could stall while the child is itself stalled on
  // a full output pipe.
  if (input.empty()) {
    child->close_stdin();
    in = -1;
  } else {
    ::fcntl(in, F_SETFL, ::fcntl(in, F_GETFL) | O_NONBLOCK);
  }
  // A child that stops reading its input must not kill us with SIGPIPE: block it on this
  // thread while writing and take back any that was raised.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);

  std::string* sinks[2] = {&output.out, &output.err};
  int fds[2] = {child->stdout_fd(), child->stderr_fd()};
  bool open[2] = {true, true};
  char buffer[16384];
  // Ends when both outputs reach end of file, not when the child exits, so a helper that still
  // holds an output pipe keeps it going.
  while (open[0] || open[1]) {
    pollfd pfds[3];
    // The poll entries are packed, and index maps them back: with standard output finished and
    // input pending, entry 0 is stream 1 (standard error) and entry 1 is stream 2 (input).
    int n = 0, index[3];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        pfds[n] = {fds[i], POLLIN, 0};
        index[n++] = i;
      }
    if (in >= 0) {
      pfds[n] = {in, POLLOUT, 0};
      index[n++] = 2;
    }
    if (::poll(pfds, n, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < n; ++k) {
      // Hang-ups and errors show up here without being asked for. The read or write below then
      // meets end of file or an error and retires that stream.
      if (pfds[k].revents == 0) continue;
      int i = index[k];
      if (i == 2) {
        ssize_t w = ::write(in, input.data(), input.size());
        // A write may take only part of the input; the view then starts at the first unsent byte.
        if (w > 0) input.remove_prefix(static_cast<std::size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || input.empty()) {
          child->close_stdin();
          in = -1;
        }
        continue;
      }
      ssize_t r = ::read(fds[i], buffer, sizeof buffer);
      if (r > 0)
        sinks[i]->append(buffer, static_cast<std::size_t>(r));
      else if (r == 0 || (errno != EAGAIN && errno != EINTR))
        open[i] = false;
    }
  }
  // Input can be left over when the outputs end first. It must be closed before the wait, or a
  // child still reading would never finish.
  if (in >= 0) child->close_stdin();
  timespec zero{0, 0};
  // Must come before the old mask is restored, since a SIGPIPE still pending would be delivered on
  // unblocking.
  while (::sigtimedwait(&pipe_set, nullptr, &zero) > 0) {
  }
  ::pthread_sigmask(SIG_SETMASK, &old_set, nullptr);

  auto status = child->wait();
  if (!status) return std::unexpected(status.error());
  output.status = *status;
  return output;
}

}  // namespace quorvane::app::process
