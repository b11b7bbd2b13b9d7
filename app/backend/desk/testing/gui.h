// Helpers of the GUI tests, which run real programs inside the private X session of
// scripts/gui-session.sh: child processes with captured output, X window queries through the
// standard X tools, and screenshots. Test code only; one test thread.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/testing/scratch.h"

namespace quorvane::desk::testing {

using namespace std::chrono_literals;

// A running program whose standard output and error are read into `out` and `err`.
class Child {
 public:
  // Starts `argv` with the current environment changed by `env` ("NAME=value" replaces or
  // adds). Fails the calling test when the program cannot start.
  Child(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads output until standard output holds `text`; false after `timeout` or at its end.
  bool wait_for_output(std::string_view text, std::chrono::milliseconds timeout = 30s);
  // Reads everything until the program ends; its exit status, 128 + signal when killed by
  // one, or -1 when it did not end within `timeout` (it is then killed).
  int finish(std::chrono::milliseconds timeout = 60s);
  void signal(int sig);
  pid_t pid() const { return pid_; }

  std::string out;
  std::string err;

 private:
  // Reads what is available within `timeout`; false when both pipes are closed.
  bool pump(std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::optional<int> status_;
};

// Output of a command (standard output only), or nullopt when it fails.
std::optional<std::string> run_tool(std::vector<std::string> argv);

using quorvane::testing::TempDir;

// The id of the visible top-level window named exactly `title` owned by `pid`, waiting up to
// `timeout` for it to be mapped.
std::optional<std::string> find_window(pid_t pid, std::string_view title,
                                       std::chrono::milliseconds timeout = 30s);

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};
std::optional<Geometry> window_geometry(const std::string& window_id);

// `xprop -id <window> <property>`'s output line for one property.
std::string window_property(const std::string& window_id, std::string_view property);

// A screenshot of the window into `file` (PNG); returns the number of distinct colours in it,
// or nullopt when the screenshot failed.
std::optional<int> screenshot(const std::string& window_id, const std::filesystem::path& file);

// The colour of one pixel of a PNG file as "RRGGBB" (upper-case hexadecimal).
std::optional<std::string> pixel_colour(const std::filesystem::path& file, int x, int y);

// Where tests keep what a person should look at: $QUORVANE_BINARY_DIR/artifacts.
std::filesystem::path artifact_dir();

}  // namespace quorvane::desk::testing
