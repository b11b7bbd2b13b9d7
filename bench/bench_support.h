// Helpers shared by the benchmark driver and its workers: clocks, statistics over samples,
// child processes with their own peak memory, and small file-system chores.
//
// Single-threaded: the driver and each worker run on one thread (the core's own threads
// aside), and nothing here keeps state between calls.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::bench {

// Seconds since an arbitrary start, from the monotonic clock.
inline double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The q-quantile (0..1) of samples by linear interpolation between order statistics; 0 for
// no samples. Takes a copy: callers keep their order.
double quantile(std::vector<double> samples, double q);
inline double median(const std::vector<double>& s) { return quantile(s, 0.5); }

// How widely the samples spread around their median: (max - min) / median, as a fraction;
// 0 for fewer than two samples or a median of 0.
double spread(const std::vector<double>& samples);

// One finished child process: what it wrote to standard output, how it ended, and its peak
// resident memory (ru_maxrss of that process alone, in kibibytes).
struct ChildResult {
  std::string out;
  int exit_code = -1;  // -1 when killed by a signal
  long maxrss_kib = 0;
  double wall_seconds = 0.0;
};

// Runs argv[0] with the arguments (PATH searched), standard input from /dev/null, standard
// error inherited, standard output captured unless discard_stdout (then /dev/null). Waits for
// it. Returns none when the program cannot be started.
std::optional<ChildResult> run_child(const std::vector<std::string>& argv,
                                     bool discard_stdout = false);

// Bytes this process has read and written through system calls so far (/proc/self/io rchar,
// wchar); 0 when unavailable.
std::uint64_t rchar_bytes();

// Total size of the regular files below path (links not followed); 0 when missing.
std::uint64_t tree_bytes(const std::filesystem::path& path);

// Removes path and everything below it; a missing path is no error. Aborts the program with a
// message when removal fails, because every later figure would be wrong.
void remove_all_or_die(const std::filesystem::path& path);

// The whole file, or none when it cannot be read.
std::optional<std::string> read_file(const std::filesystem::path& path);

}  // namespace quorvane::bench
