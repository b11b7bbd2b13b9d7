/*
 * Helpers for benchmarks: statistics over samples, a child process run with its time and peak
 * memory measured, and byte counts for files and I/O. They share no state.
 */
#include "bench/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace quorvane::bench {
namespace fs = std::filesystem;

// Interpolates between the two nearest sorted samples: for 10, 20, 30, 40 and q 0.5 the position
// is 1.5, giving 25. `q` must lie between 0 and 1.
double quantile(std::vector<double> samples, double q) {
  if (samples.empty()) return 0.0;
  std::sort(samples.begin(), samples.end());
  const double at = q * static_cast<double>(samples.size() - 1);
  const auto lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, samples.size() - 1);
  const double frac = at - static_cast<double>(lo);
  return samples[lo] + (samples[hi] - samples[lo]) * frac;
}

// The range relative to the median: 9, 10, 12 gives 3 / 10 = 0.3.
double spread(const std::vector<double>& samples) {
  if (samples.size() < 2) return 0.0;
  const double m = median(samples);
  if (m == 0.0) return 0.0;
  const auto [lo, hi] = std::minmax_element(samples.begin(), samples.end());
  return (*hi - *lo) / m;
}

std::optional<ChildResult> run_child(const std::vector<std::string>& argv, bool discard_stdout) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made by dup2 as its
  // stdout stays open.
  if (!discard_stdout && pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (discard_stdout) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  }
  const double start = now_seconds();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // While the parent held this write end, the read loop would not see end of file.
  if (!discard_stdout) close(pipe_fds[1]);
  if (rc != 0) {
    if (!discard_stdout) close(pipe_fds[0]);
    return std::nullopt;
  }
  ChildResult result;
  // Drained before waiting, because a child that fills the pipe blocks and would not exit.
  if (!discard_stdout) {
    char buf[65536];
    for (;;) {
      const ssize_t n = read(pipe_fds[0], buf, sizeof buf);
      if (n > 0) {
        result.out.append(buf, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        break;
      }
    }
    close(pipe_fds[0]);
  }
  int status = 0;
  struct rusage usage {};
  while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.wall_seconds = now_seconds() - start;
  // A child ended by a signal has no exit code and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.maxrss_kib = usage.ru_maxrss;
  return result;
}

// Gives 0 when the counter cannot be read.
std::uint64_t rchar_bytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Symbolic links are not counted, and an error ends the walk with the total so far.
std::uint64_t tree_bytes(const fs::path& path) {
  std::error_code ec;
  if (fs::is_regular_file(fs::symlink_status(path, ec))) return fs::file_size(path, ec);
  std::uint64_t total = 0;
  for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) total += it->file_size(ec);
  }
  return total;
}

void remove_all_or_die(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    std::fprintf(stderr, "quorvane-bench: cannot remove %s: %s\n", path.c_str(),
                 ec.message().c_str());
    std::exit(1);
  }
}

// An unopenable file gives std::nullopt, an empty one an empty string.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

}  // namespace quorvane::bench
