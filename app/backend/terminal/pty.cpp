// Pseudo-terminal pairs and programs started on them.
#include "app/backend/terminal/pty.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace quorvane::app::terminal {
namespace {

// Opens a pseudo-terminal pair, sizes it and starts a program with the slave as its controlling
// terminal and standard streams. spawn_on prepares the strings and pointer arrays, forks, and
// waits on a pipe that either closes at a successful exec or carries a ChildFailure. Failures in
// parent and child thus both come back as an AppError from the same call.
AppError os_error(std::string_view what, int errno_value) {
  return AppError(fmt::format("{}: {}", what, std::strerror(errno_value)));
}

// The result points into `strings`, which must outlive it and stay unmodified. The closing null is
// the end marker execve needs: {"sh", "-l"} gives three entries.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// What the child reports through the error pipe before it gives up.
struct ChildFailure {
  int stage;  // 0 entering the folder, 1 exec, 2 terminal set-up
  int errno_value;
};

[[noreturn]] void child_fail(int pipe_fd, int stage) {
  // errno is captured before write can change it.
  ChildFailure f{stage, errno};
  ssize_t ignored = ::write(pipe_fd, &f, sizeof f);
  (void)ignored;  // Nothing more can be done from here.
  ::_exit(127);
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor and leave -1 behind.
  if (this != &other) {
    reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

AppResult<PtyPair> open_pty(PtySize size) {
  PtyPair pair;
  // O_NOCTTY keeps the terminal from becoming this process's own controlling terminal, and
  // O_CLOEXEC keeps the master out of programs started later.
  pair.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!pair.master) return std::unexpected(os_error("failed to open a pseudo-terminal", errno));
  if (::grantpt(pair.master.get()) != 0 || ::unlockpt(pair.master.get()) != 0)
    return std::unexpected(os_error("failed to unlock the pseudo-terminal", errno));
  // The peer by descriptor rather than by name, so no other terminal can be opened instead.
  pair.slave = Fd(::ioctl(pair.master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
  // Falls back to opening by name where the kernel does not support the ioctl.
  if (!pair.slave) {
    char name[128];
    if (::ptsname_r(pair.master.get(), name, sizeof name) != 0)
      return std::unexpected(os_error("failed to name the pseudo-terminal", errno));
    pair.slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!pair.slave)
      return std::unexpected(os_error("failed to open the pseudo-terminal's slave", errno));
  }
  QV_TRY(resize_pty(pair.master, size));
  return pair;
}

AppResult<void> resize_pty(const Fd& master, PtySize size) {
  winsize ws{};
  ws.ws_row = size.rows;
  ws.ws_col = size.cols;
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0)
    return std::unexpected(os_error("failed to resize the terminal", errno));
  return {};
}

AppResult<pid_t> spawn_on(const Fd& slave, const PtyCommand& command) {
  // Everything the child needs is made here: after fork only async-signal-safe calls.
  auto fail = [&](int errno_value) {
    return std::unexpected(AppError(
        fmt::format("failed to spawn {}: {}", command.program, std::strerror(errno_value))));
  };
  auto path = process::find_program(command.program);
  if (!path) return fail(ENOENT);
  std::vector<std::string> argv_strings{command.argv0.empty() ? command.program : command.argv0};
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  // Taken only after the insert above, which may reallocate and move the strings. With program
  // "bash", argv0 "-bash" and args {"-i"}, the child sees "-bash", "-i", while the lookup still
  // used "bash".
  auto argv = pointers(argv_strings);
  auto env_strings = process::environment_with(command.env);
  auto envp = pointers(env_strings);
  const char* cwd = command.cwd.c_str();
  const int slave_fd = slave.get();

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(errno);

  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first because the close calls may overwrite errno.
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(e);
  }
  if (pid == 0) {
    // A blocked signal mask and ignored signals survive exec, so both are reset for the new
    // program. sigaction refuses SIGKILL and SIGSTOP, which is harmless here.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
    // Only a session leader without a controlling terminal can acquire one, so setsid must come
    // first.
    if (::setsid() < 0 || ::ioctl(slave_fd, TIOCSCTTY, 0) != 0) child_fail(report[1], 2);
    for (int target = 0; target < 3; ++target)
      if (::dup2(slave_fd, target) < 0) child_fail(report[1], 2);
    // The slave itself is close-on-exec; 0 to 2 are now its copies.
    if (!command.cwd.empty() && ::chdir(cwd) != 0) child_fail(report[1], 0);
    ::execve(path->c_str(), argv.data(), envp.data());
    child_fail(report[1], 1);
  }

  ::close(report[1]);
  ChildFailure failure{};
  ssize_t got;
  do {
    // Blocks until exec or a failure report. The parent's write end is already closed, otherwise
    // end of file would never arrive.
    got = ::read(report[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  ::close(report[0]);
  if (got <= 0) return pid;  // The exec closed the pipe: the program runs.

  int status;
  // The child has reported failure and is exiting, so it is reaped here to leave no zombie.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (failure.stage == 0)
    return std::unexpected(AppError(fmt::format("failed to enter {}: {}", command.cwd.string(),
                                                std::strerror(failure.errno_value))));
  if (failure.stage == 2)
    return std::unexpected(
        os_error("failed to attach the terminal to the new session", failure.errno_value));
  // Stage 1, a failed exec: EACCES reads "failed to spawn NAME: Permission denied".
  return fail(failure.errno_value);
}

}  // namespace quorvane::app::terminal
