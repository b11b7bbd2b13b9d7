// The entry of the memory server program quorvane-mcp: its command line, the start-up that
// opens the cortex and serves it over MCP on standard input and output, and the exit status.
// The `setup` and `hook` subcommands are dispatched from here too.
//
// Threads: run and main_body run on the program's main thread; the MCP service they start
// runs its requests on a pool of worker threads (mcp/rpc/session.h). parse_server_args and
// expand_home are pure apart from reading the environment and may run on any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mcp/failure.h"

namespace quorvane::mcp {

inline constexpr std::string_view kServerName = "quorvane";
inline constexpr std::string_view kServerVersion = QUORVANE_VERSION;

// Written to standard output for -V and --version.
inline constexpr std::string_view kVersionLine = "quorvane-mcp " QUORVANE_VERSION "\n";

// Written, followed by a newline, for -h and --help. Its spacing is part of the text.
inline constexpr std::string_view kUsage =
    "usage: quorvane-mcp --cortex <path> [--agent <name>]    serve the cortex over MCP (stdio)\n"
    "       quorvane-mcp setup claude-code --cortex <path>   connect Claude Code (see setup "
    "--help)\n"
    "       quorvane-mcp hook <event> ...                   run by the hooks setup installs\n"
    "       quorvane-mcp --version                          print the version";

// The environment variable that sets the longest request line the server reads, in bytes
// (a whole number above 0); rpc::kDefaultMaxLineBytes when unset or empty.
inline constexpr std::string_view kMaxLineBytesVariable = "QUORVANE_MCP_MAX_LINE_BYTES";

struct ServerOptions {
  // The folder to serve, after "~" expansion; bytes as the system gave them.
  std::filesystem::path cortex;
  // Any text, the empty one included.
  std::string agent = "agent";
};

// Reads the serve options from args (all arguments after the program name, each as the
// system gave its bytes), left to right: --cortex and --agent take the next argument whatever
// it is; -h or --help stops reading and gives none, which means: write kUsage and a newline to
// standard output and end with status 0. The cortex defaults to QUORVANE_CORTEX. Failures:
// "--cortex needs a path", "--agent needs a name", "unknown argument {}" (shown as text, with
// U+FFFD for bytes that are not UTF-8), "pass --cortex <path> or set QUORVANE_CORTEX", and
// those of expand_home. Reads the environment; never touches the file system.
[[nodiscard]] Outcome<std::optional<ServerOptions>> parse_server_args(
    std::span<const std::string> args);

// The path with a leading "~" component replaced by the home folder (HOME when set and not
// empty, else the user database): "~" alone is the home folder, "~/notes" its folder notes.
// "~user/notes", "./~" and "notes/~" come back unchanged. "no home directory" when a "~"
// must be expanded and no home folder is known.
[[nodiscard]] Outcome<std::filesystem::path> expand_home(const std::filesystem::path& path);

// The bytes as UTF-8 text: each ill-formed sequence becomes U+FFFD. Pure.
std::string lossy_utf8(std::string_view bytes);

// The whole program after its arguments are collected: the mode chosen by the first
// argument, then serving until the client closes standard input. Returns the failure that
// ends the program with status 1. Blocks for the whole run.
[[nodiscard]] Outcome<void> main_body(std::span<const std::string> args);

// The program: main_body, then on failure the error report on standard error. Returns the
// exit status (0 or 1).
int run(std::span<const std::string> args);

}  // namespace quorvane::mcp
