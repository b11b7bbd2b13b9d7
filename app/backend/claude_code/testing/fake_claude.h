// Test helpers around the fake `claude` program (fake_claude.mjs, run by Node): putting it
// into a folder under the name "claude", reading what it logged, and small file helpers. For
// the Claude Code and memory-server placement tests; one thread.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/settings/testing/fixtures.h"

namespace quorvane::app::testing {

// With permission bits; read_file and the two-argument write_file are the fixtures' own.
inline void write_file(const std::filesystem::path& path, std::string_view text,
                       std::filesystem::perms mode) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  std::filesystem::permissions(path, mode);
}

// Writes `dir`/claude, a shell script that runs the fake with Node (exec keeps its process
// id, so the logged pid is the child's own). Returns its path.
inline std::filesystem::path install_fake_claude(const std::filesystem::path& dir) {
  const auto path = dir / "claude";
  write_file(path,
             std::string("#!/bin/sh\nexec '") + QUORVANE_NODE + "' '" + QUORVANE_FAKE_CLAUDE +
                 "' \"$@\"\n",
             std::filesystem::perms(0755));
  return path;
}

// The runs the fake logged, oldest first: {argv, cwd, stdin, pid} each.
inline std::vector<nlohmann::json> fake_claude_runs(const std::filesystem::path& log) {
  std::vector<nlohmann::json> runs;
  std::istringstream lines(read_file(log));
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) runs.push_back(nlohmann::json::parse(line));
  return runs;
}

// Whether no process with this id exists any more (neither running nor a zombie).
inline bool process_gone(int pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

}  // namespace quorvane::app::testing
