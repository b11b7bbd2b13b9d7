// Running the `claude` program: looked up on PATH and started with an argument vector (never
// through a shell), standard input from /dev/null, standard output and standard error
// captured. Blocks until the program ends. Any thread may call it; it changes no process-wide
// state.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "mcp/claude/failure.h"

namespace quorvane::mcp::claude {

struct ClaudeRun {
  // Whether the program ended with status 0 (a signal counts as a failure).
  bool success = false;
  std::string out;
  std::string err;
};

// How starting the program failed: missing from PATH, or some other reason.
struct StartFailure {
  bool not_found = false;
  std::string message;  // the operating system's message
};

// Runs "claude" with the given argument words (the program name is not among them).
// StartFailure when it could not be started at all; not_found when no "claude" is on PATH.
[[nodiscard]] std::expected<ClaudeRun, StartFailure> run_claude(std::span<const std::string> args);

// "claude mcp remove quorvane --scope <scope>", every outcome ignored.
void claude_mcp_remove(std::string_view scope_word);

}  // namespace quorvane::mcp::claude
