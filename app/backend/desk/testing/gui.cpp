// GUI test helpers over posix_spawn and the X command-line tools.
#include "app/backend/desk/testing/gui.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace quorvane::desk::testing {

namespace {

// The pointers lead into the strings of `args`, which must outlive the result and stay unchanged.
// The final null marks the end, as posix_spawn requires.
std::vector<char*> c_argv(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

Child::Child(std::vector<std::string> argv, std::vector<std::pair<std::string, std::string>> env) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    // Splits at the first "=", so "A=b=c" gives the name A and the value "b=c". The map keeps one
    // value per name, which lets `env` replace inherited ones.
    auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_strings;
  for (auto& [k, v] : vars) env_strings.push_back(k + "=" + v);

  int out_pipe[2], err_pipe[2];
  // With O_CLOEXEC the child keeps only the copies made by dup2 as its descriptors 1 and 2. A pipe
  // end inherited by some other child would keep the end of output from being seen.
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  auto args = c_argv(argv);
  auto envp = c_argv(env_strings);
  // Unlike posix_spawnp this doesn't search PATH, so argv[0] has to be a path to the program.
  int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The write ends must be closed here, or the pipes would stay open after the child ends and
  // reading would never reach their end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  out_fd_ = out_pipe[0];
  err_fd_ = err_pipe[0];
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(rc);
    // Marks that there is no child: finish returns -1, and signal and the destructor leave it
    // alone.
    pid_ = -1;
  }
}

Child::~Child() {
  // Once status_ is set the child has been reaped, and its id may belong to another process by
  // now.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
  if (err_fd_ >= 0) close(err_fd_);
}

bool Child::pump(std::chrono::milliseconds timeout) {
  pollfd fds[2];
  int n = 0;
  if (out_fd_ >= 0) fds[n++] = {out_fd_, POLLIN, 0};
  if (err_fd_ >= 0) fds[n++] = {err_fd_, POLLIN, 0};
  if (n == 0) return false;
  // Running out of time counts as still open; only the case of both pipes closed, above, returns
  // false.
  if (poll(fds, n, static_cast<int>(timeout.count())) <= 0) return true;
  for (int i = 0; i < n; ++i) {
    // Any event is followed by a read, not just POLLIN: a hang-up alone makes read return 0, which
    // closes the pipe below.
    if (fds[i].revents == 0) continue;
    char buf[4096];
    ssize_t got = read(fds[i].fd, buf, sizeof buf);
    bool is_out = fds[i].fd == out_fd_;
    if (got > 0) {
      (is_out ? out : err).append(buf, static_cast<std::size_t>(got));
    } else {
      close(fds[i].fd);
      (is_out ? out_fd_ : err_fd_) = -1;
    }
  }
  return true;
}

bool Child::wait_for_output(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (out.find(text) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Looks once more before giving up, as the text may have come with the last read.
    if (left <= 0ms || !pump(std::min(left, 200ms))) return out.find(text) != std::string::npos;
  }
  return true;
}

// Collects output and status together. A second call skips the loop and returns the stored status.
int Child::finish(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!status_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      // Stored so that the destructor and signal don't touch the reaped process id.
      status_ = -1;
      break;
    }
    // Reading while waiting matters: a child that fills a pipe would block in its write and never
    // end.
    bool open = pump(std::min(left, 100ms));
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      // The pipes may still hold output when the child has ended, so they are read to their end
      // first.
      while (pump(100ms)) {
      }
      // A child that exits with 3 gives 3; one killed by SIGTERM, signal 15, gives 143.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else if (!open) {
      // With both pipes closed pump returns at once, so this sleep keeps the loop from spinning
      // until the child ends.
      std::this_thread::sleep_for(20ms);
    }
  }
  return *status_;
}

void Child::signal(int sig) {
  if (pid_ > 0 && !status_) kill(pid_, sig);
}

std::optional<std::string> run_tool(std::vector<std::string> argv) {
  Child child(std::move(argv), {});
  int status = child.finish(30s);
  if (status != 0) return std::nullopt;
  return child.out;
}

std::optional<std::string> find_window(pid_t pid, std::string_view title,
                                       std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // xdotool reads the name as a regular expression, so the anchors demand the whole title and
  // special characters in it act as a pattern.
  std::string pattern = "^" + std::string(title) + "$";
  while (std::chrono::steady_clock::now() < deadline) {
    auto ids = run_tool({"/usr/bin/xdotool", "search", "--onlyvisible", "--pid",
                         std::to_string(pid), "--name", pattern});
    if (ids && !ids->empty()) return ids->substr(0, ids->find('\n'));
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::optional<Geometry> window_geometry(const std::string& window_id) {
  auto info = run_tool({"/usr/bin/xwininfo", "-id", window_id});
  if (!info) return std::nullopt;
  Geometry g;
  // Takes the number after "name:", so "Width:  900" gives 900. A missing field gives -1, which
  // for x and y is also a possible position.
  auto field = [&](const char* name) {
    std::smatch m;
    std::regex re(std::string(name) + ":\\s+(-?\\d+)");
    return std::regex_search(*info, m, re) ? std::stoi(m[1]) : -1;
  };
  g.x = field("Absolute upper-left X");
  g.y = field("Absolute upper-left Y");
  g.width = field("Width");
  g.height = field("Height");
  return g;
}

std::string window_property(const std::string& window_id, std::string_view property) {
  return run_tool({"/usr/bin/xprop", "-id", window_id, std::string(property)}).value_or("");
}

std::optional<int> screenshot(const std::string& window_id, const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  if (!run_tool({"/usr/bin/import", "-window", window_id, file.string()})) return std::nullopt;
  // "%k" prints the number of different colours; 1 means the picture is one flat colour.
  auto colours = run_tool({"/usr/bin/identify", "-format", "%k", file.string()});
  if (!colours) return std::nullopt;
  return std::atoi(colours->c_str());
}

std::optional<std::string> pixel_colour(const std::filesystem::path& file, int x, int y) {
  auto hex = run_tool({"/usr/bin/convert", file.string(), "-format",
                       "%[hex:p{" + std::to_string(x) + "," + std::to_string(y) + "}]", "info:"});
  if (!hex || hex->size() < 6) return std::nullopt;
  // Keeps the red, green and blue digits and drops an alpha pair if there is one: "FF8000FF"
  // becomes "FF8000".
  return hex->substr(0, 6);
}

std::filesystem::path artifact_dir() {
  const char* dir = std::getenv("QUORVANE_BINARY_DIR");
  return std::filesystem::path(dir != nullptr ? dir : ".") / "artifacts";
}

}  // namespace quorvane::desk::testing
