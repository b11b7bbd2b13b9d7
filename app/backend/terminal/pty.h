// The pseudo-terminal layer under terminal sessions: a master and slave pair of a given size,
// a program started on the slave side as a session leader with the slave as its controlling
// terminal, resizing, and waiting for the program. Every descriptor is opened close-on-exec,
// so no other child of the program keeps a terminal open. Any thread may call these.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/backend/error/app_error.h"
#include "app/backend/process/process.h"

namespace quorvane::app::terminal {

// An owned file descriptor; -1 when empty.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset();

 private:
  int fd_ = -1;
};

struct PtySize {
  std::uint16_t rows;
  std::uint16_t cols;
};

struct PtyPair {
  Fd master;
  Fd slave;
};

// Opens a pair of `size` (pixel sizes 0). Fails with the system's text for the step.
[[nodiscard]] AppResult<PtyPair> open_pty(PtySize size);

struct PtyCommand {
  std::string program;  // a bare name is looked up in PATH
  std::vector<std::string> args;
  std::filesystem::path cwd;
  std::vector<std::pair<std::string, std::string>> env;  // set over the program's environment
  // The program's own name in its argument list; empty for `program`. A login shell gets its
  // name with a "-" before it, as login(1) starts it.
  std::string argv0;
};

// Starts `command` on `slave`: a new session whose controlling terminal is the slave, the
// slave as standard input, output and error, an empty signal mask and default signal
// dispositions. Between fork and exec the child makes only async-signal-safe calls; a failure
// there (no such program, a folder it cannot enter) is reported back through a pipe and
// fails the spawn with "failed to spawn {program}: {reason}". The caller closes its slave
// after a successful spawn and must reap the child.
[[nodiscard]] AppResult<pid_t> spawn_on(const Fd& slave, const PtyCommand& command);

// Sets the terminal size of the pair that `master` belongs to.
[[nodiscard]] AppResult<void> resize_pty(const Fd& master, PtySize size);

}  // namespace quorvane::app::terminal
