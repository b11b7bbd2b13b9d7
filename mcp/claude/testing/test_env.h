// Test helpers for the Claude Code module: a temporary folder removed when dropped, scoped
// environment variables, whole-file reads and writes, and running a shell line with its
// output captured. For this module's tests only.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/util/testing/scratch.h"

namespace quorvane::mcp::claude::testing {

namespace fs = std::filesystem;

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

inline void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct ShellRun {
  int status = -1;  // exit status, or -1 when the shell did not exit normally
  std::string out;
};

// Runs the line with /bin/sh -c, standard input from the given text, in the given folder;
// standard error goes to the test's own.
inline ShellRun run_shell(const std::string& line, std::string_view input = {},
                          const fs::path& cwd = {}) {
  const fs::path in_file =
      fs::temp_directory_path() / ("qv-claude-in-" + std::to_string(::getpid()));
  write_file(in_file, input);
  std::string command = "/bin/sh -c " + std::string("'");
  for (char c : line) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
  command += "' <'" + in_file.string() + "'";
  if (!cwd.empty()) command = "cd '" + cwd.string() + "' && " + command;
  ShellRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) run.out.append(buf, n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::error_code ec;
  fs::remove(in_file, ec);
  return run;
}

}  // namespace quorvane::mcp::claude::testing
