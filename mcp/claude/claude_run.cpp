// Running `claude` through posix_spawnp. Both output pipes are drained together with poll, so
// a child that fills one pipe while we wait on the other can't deadlock the run.
#include "mcp/claude/claude_run.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

extern char** environ;

namespace quorvane::mcp::claude {
namespace {

std::string os_message(int errno_value) {
  char buf[256];
  return strerror_r(errno_value, buf, sizeof buf);
}

// Closes the descriptors it holds when dropped.
struct Fds {
  std::vector<int> fds;
  ~Fds() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void close_one(int& fd) {
    for (int& held : fds) {
      if (held == fd) held = -1;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

}  // namespace

std::expected<ClaudeRun, StartFailure> run_claude(std::span<const std::string> args) {
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0)
    return std::unexpected(StartFailure{false, os_message(errno)});
  Fds held{{out_pipe[0], out_pipe[1]}};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0)
    return std::unexpected(StartFailure{false, os_message(errno)});
  held.fds.push_back(err_pipe[0]);
  held.fds.push_back(err_pipe[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], STDERR_FILENO);

  std::vector<char*> argv;
  static char program[] = "claude";
  argv.push_back(program);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return std::unexpected(StartFailure{spawned == ENOENT, os_message(spawned)});

  held.close_one(out_pipe[1]);
  held.close_one(err_pipe[1]);
  ClaudeRun run;
  std::array<pollfd, 2> polled{{{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}}};
  std::array<std::string*, 2> sinks{&run.out, &run.err};
  int open_pipes = 2;
  char buf[8192];
  while (open_pipes > 0) {
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;  // can't wait for output any more; still reap the child below
    }
    for (std::size_t i = 0; i < polled.size(); ++i) {
      if (polled[i].fd < 0 || polled[i].revents == 0) continue;
      const ssize_t n = ::read(polled[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        polled[i].fd = -1;
        --open_pipes;
      }
    }
  }
  // A child still writing into a closed pipe ends on SIGPIPE instead of blocking the wait.
  held.close_one(out_pipe[0]);
  held.close_one(err_pipe[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.success = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

void claude_mcp_remove(std::string_view scope_word) {
  const std::string args[] = {"mcp", "remove", "quorvane", "--scope", std::string(scope_word)};
  (void)run_claude(args);  // a missing or failing claude has nothing of ours to remove
}

}  // namespace quorvane::mcp::claude
