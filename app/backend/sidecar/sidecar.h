// Placing the memory server: the desktop program keeps a versioned copy of quorvane-mcp in
// its data folder so that agents registered with it keep a stable path across updates, keeps
// Claude Code's session-start hook pointing at a program that exists, and connects or
// disconnects Claude Code on request.
//
// Threads: `install` runs once, on the main thread, from the setup step; it starts one
// detached repair thread. `INSTALLED` may be read from any thread. `connect_claude_code`
// blocks its caller (a task worker) while the memory server's setup runs.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/backend/error/app_error.h"

namespace quorvane::app::sidecar {

// The memory server's program name and the version written into the placed copy's name.
inline constexpr std::string_view kProgram = "quorvane-mcp";
inline constexpr std::string_view kPlacedVersion = "0.3.1";

// A slot holding one path, set at most once; a later set is ignored. Any thread.
class OnceCell {
 public:
  // True when this call set the value.
  bool set(std::filesystem::path value);
  std::optional<std::filesystem::path> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> value_;
};

// The placed copy of the memory server, set by the first `install` that placed or confirmed
// it; empty until then and whenever the copy failed.
extern OnceCell INSTALLED;

// The memory server that ships beside the running executable when that folder holds a
// regular file "quorvane-mcp" (links followed), else the bare name, which running looks up in
// PATH. Never fails.
std::filesystem::path shipped_program();

// The memory server this program runs and names to agents: the placed copy when there is
// one, else the shipped program.
std::filesystem::path server_program();

// Copies the shipped program into `bin_dir` as "quorvane-mcp-0.3.1" (through a ".partial"
// file, with its permission bits) when the copy there is missing, of another size or older;
// then records it in INSTALLED, deletes the other "quorvane-mcp-*" entries of `bin_dir` and
// starts a detached thread that repairs a stale Claude Code hook. Does nothing without a
// shipped program beside the executable. Never fails: problems go to standard error as one
// "quorvane: …" line each; a failed copy records nothing, deletes nothing and repairs nothing.
void install(const std::filesystem::path& bin_dir);

// Repoints Claude Code's first session-start hook of ours at `installed` by running its setup
// again with the hook's own cortex folder, when the hook runs a program inside one of the
// stale places (the bin folder, the shipped program) or a program that no longer exists.
// Reads Claude Code's user settings file (CLAUDE_CONFIG_DIR, else ~/.claude); a missing or
// unreadable file, or no matching hook, is success. Fails with the JSON parser's message, the
// system's text when the setup cannot start, or the setup's trimmed standard error. Blocks
// while the setup runs.
[[nodiscard]] AppResult<void> reconnect_claude_code(const std::filesystem::path& installed,
                                                    std::span<const std::filesystem::path> stale);

// One word of a hook's command line and the text after it.
struct Word {
  std::string word;
  // Begins at the character after the word (a space, or the end).
  std::string_view rest;

  friend bool operator==(const Word&, const Word&) = default;
};

// The first word of `text` in one of the forms hook lines are written in: double-quoted (a
// backslash before a double quote escapes it, other backslashes stay), single-quoted as a
// shell reads it ('…' segments taken literally, a backslash escaping the next character, bare
// characters, up to the first unquoted space), or bare up to the first space. None for an
// empty bare word (an empty text, or one that begins with a space) and for a quote left open.
// An empty quoted word is a word.
std::optional<Word> shell_word(std::string_view text);

// Whether a program text names `path`, with backslashes read as slashes on both sides and
// compared byte for byte.
bool same_binary(std::string_view program, const std::filesystem::path& path);

// The desktop command: runs the memory server's "setup claude-code" with "--remove", or with
// "--cortex" and `cortex_root`, and replies its trimmed standard output. Rejected with
// "Couldn't run quorvane-mcp (…). Put it on your PATH or next to the app." when the program
// cannot start, or with the setup's trimmed standard error when it fails. Blocks while the
// setup runs.
std::expected<std::string, std::string> connect_claude_code(
    const std::filesystem::path& cortex_root, bool remove);

}  // namespace quorvane::app::sidecar
