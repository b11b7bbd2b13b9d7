// `quorvane-mcp hook`: the commands Claude Code runs as the hooks that setup installs.
// "session-start" prints a Markdown briefing of the cortex; "stop" reads the Stop hook's
// input and, after three or more file edits since anything was saved to memory, prints a
// decision that blocks the stop. Both succeed in every ordinary case, so a broken cortex or a
// strange input never breaks a Claude Code session. Single-threaded: one short process per
// hook run.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/index/note_summary.h"
#include "mcp/claude/failure.h"

namespace quorvane::mcp::claude {

// The usage error of `hook`.
inline constexpr std::string_view kHookUsage =
    "usage: quorvane-mcp hook session-start --cortex <path> | hook stop";

// Set (to anything but an empty text) in the environment of the `claude` runs the desktop
// program makes to write an answer; both hooks then do nothing.
inline constexpr std::string_view kAskRunVariable = "QUORVANE_ASK_RUN";

// Whether this hook runs inside one of the desktop program's answer runs.
bool inside_ask_run();

// How a briefing section writes each note.
enum class LineForm { TitleAndPath, TitlePathKindAndDate };

// One section of the briefing: nothing for an empty list, else a newline, "## <title>" and a
// line "- ..." per note.
std::string briefing(std::string_view title, std::span<const index::NoteSummary> notes,
                     LineForm form);

// The whole briefing text (without the final extra newline that the hook prints).
std::string briefing_text(std::span<const index::NoteSummary> facts,
                          std::span<const index::NoteSummary> decisions,
                          std::span<const index::NoteSummary> recent_memories,
                          std::span<const index::NoteSummary> facts_due);

// The stop hook's decision for one Stop input (the text read from standard input): the line
// to print (with its newline) when the stop is blocked, none otherwise. A block first saves
// the transcript's line count as the session's state; when that fails, the failure is
// returned and nothing may be printed. Reads the transcript file and the state file.
[[nodiscard]] Outcome<std::optional<std::string>> stop_decision(std::string_view input);

// The transcript's lines: split at each "\n", a "\r" before it dropped, no empty line after a
// final "\n".
std::vector<std::string_view> transcript_lines(std::string_view text);

// How many edit-tool uses the lines hold after the last memory write.
std::uint64_t edits_since_memory_write(std::span<const std::string_view> lines);

// stop: reads the Stop input from standard input and prints the decision, if any. Fails when
// standard input can't be read or a block's state can't be saved (nothing printed then).
[[nodiscard]] Outcome<void> stop_hook();

// session-start with the words after it: the briefing of the cortex that the server options
// name, or, when the cortex can't be opened or briefed, a notice saying so; both on standard
// output. Fails only on an option error.
[[nodiscard]] Outcome<void> session_start(std::span<const std::string> words);

// Runs `hook` with the words after "hook": nothing (standard input drained) inside an
// answer run, else the hook the first word names.
[[nodiscard]] Outcome<void> hook(std::span<const std::string> words);

}  // namespace quorvane::mcp::claude
