// Child processes: starting a program with an argument vector (never through a shell), with
// each of its standard streams inherited, sent to /dev/null or connected to a pipe, and
// waiting for it. Every descriptor opened here is close-on-exec, so no other child inherits
// our pipes; the child starts with an empty signal mask and default signal dispositions
// (the program ignores SIGPIPE for itself, its children must not). A child may lead a
// process group of its own, so that what it starts ends with it. Any thread may call these;
// a Child is used by one thread at a time.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/backend/error/app_error.h"

namespace quorvane::app::process {

enum class Stdio { Inherit, Null, Pipe };

// Whether the child stays in our process group or leads one of its own.
enum class Group { Ours, Own };

struct Command {
  // A bare name is looked up in the folders of PATH.
  std::string program;
  std::vector<std::string> args;
  // The working folder; the caller's when none.
  std::optional<std::filesystem::path> cwd;
  // Set over the program's own environment, in order.
  std::vector<std::pair<std::string, std::string>> env;
  Stdio in = Stdio::Inherit;
  Stdio out = Stdio::Inherit;
  Stdio err = Stdio::Inherit;
  // With Own, everything the child starts (and does not move elsewhere itself) is killed
  // with it, and when it ends: a launcher script that does not exec, or a program's own
  // helpers, cannot outlive it.
  Group group = Group::Ours;
};

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // the exit code of a child that exited
  std::optional<int> signal;  // the signal that ended it otherwise

  bool success() const { return code == 0; }
  // The exit code, or 128 plus the signal number, as shells report it.
  int shell_code() const { return code ? *code : 128 + signal.value_or(0); }
  // "exit status: 1", or "signal: 9 (SIGKILL)" for a child a signal ended.
  std::string describe() const;
};

// A started child. Destroying a Child that was not waited for kills it and reaps it, so no
// child outlives its handle as a zombie. For a child that leads its own group, "kill" and
// "ends" mean the whole group: the group is sent SIGKILL when the child is killed and when a
// wait finds that it ended, before it is reaped (its id then still names the group, so no
// later process that got the same id can be hit).
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  // Our ends of the pipes asked for; -1 otherwise. The Child owns them until taken.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  // Closes our end of the child's standard input (the child then reads end of file).
  void close_stdin();
  // Hands our end of a pipe to the caller, who closes it; -1 when there is none.
  int take_stdout() { return std::exchange(out_, -1); }
  int take_stderr() { return std::exchange(err_, -1); }

  // Blocks until the child ends and reaps it. A second wait fails.
  [[nodiscard]] AppResult<ExitStatus> wait();
  // Reaps the child when it has ended, without blocking: its status then, none while it
  // runs. Fails when it was already reaped or waiting fails.
  [[nodiscard]] AppResult<std::optional<ExitStatus>> try_wait();
  // Sends SIGKILL (to the whole group for a group leader) unless the child was already
  // reaped. Never blocks.
  void kill();
  bool leads_group() const { return group_ == Group::Own; }

 private:
  friend std::expected<Child, int> start(const Command& command);
  Child(pid_t pid, int in, int out, int err, Group group)
      : pid_(pid), in_(in), out_(out), err_(err), group_(group) {}
  void close_fds();
  // Reaps the ended child; for a group leader first kills what is left of its group.
  // REQUIRES: the child has ended (a wait without WNOWAIT would not block).
  [[nodiscard]] AppResult<ExitStatus> reap();

  pid_t pid_ = -1;  // -1 once reaped
  int in_ = -1, out_ = -1, err_ = -1;
  Group group_ = Group::Ours;
};

// Starts `command`. Fails with "failed to spawn {program}: {reason}" when the program cannot
// be found or started (the reason is the system's text).
[[nodiscard]] AppResult<Child> spawn(const Command& command);
// The same, failing with the system's error number, for callers that word the failure
// themselves (ENOENT for a program that is not found).
[[nodiscard]] std::expected<Child, int> start(const Command& command);

struct Output {
  ExitStatus status;
  std::string out;
  std::string err;
};

// Runs `command` to its end with `input` on its standard input and both output streams
// captured. The streams are read together (poll), so a child that fills one pipe while we
// wait on the other cannot deadlock us. The command's own Stdio choices are ignored.
[[nodiscard]] AppResult<Output> run(Command command, std::string_view input = {});
// The second half of run, for a child the caller started with all three streams piped.
[[nodiscard]] AppResult<Output> capture(Child child, std::string_view input = {});

// The program's own environment with `set` applied on top (a later entry for a name wins), as
// "NAME=value" entries ready for exec.
std::vector<std::string> environment_with(
    const std::vector<std::pair<std::string, std::string>>& set);

// The full path that a program name runs: names holding a "/" unchanged, bare names searched
// in PATH (executable regular files only). None when nothing is found.
std::optional<std::string> find_program(std::string_view program);

}  // namespace quorvane::app::process
