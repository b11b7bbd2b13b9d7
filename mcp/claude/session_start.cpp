// The hook command's dispatch and the session-start hook. Session start never breaks a
// Claude Code session: a cortex that can't be opened or briefed becomes a notice for the
// agent, and only an option error fails the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "core/facade/quorvane.h"
#include "core/util/unicode.h"
#include "mcp/claude/hooks.h"
#include "mcp/entry.h"

namespace quorvane::mcp::claude {
namespace {

// Briefs this many notes per list, as the wake_up tool does by default.
constexpr std::size_t kBriefingCount = 10;

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

bool inside_ask_run() {
  const char* value = std::getenv(std::string(kAskRunVariable).c_str());
  return value != nullptr && *value != '\0';
}

Outcome<void> session_start(std::span<const std::string> words) {
  const auto options = QV_TRY(parse_server_args(words));
  if (!options) {
    print(fmt::format("{}\n", kUsage));
    return {};
  }
  // Opened without an embedder: no model is loaded and no thread or watcher is started. The
  // facade is dropped (and the cortex closed) before anything is printed.
  std::string text;
  {
    auto opened = Quorvane::open(options->cortex);
    Result<memory::Briefing> briefing =
        opened ? (*opened)->wake_up(kBriefingCount)
               : Result<memory::Briefing>(std::unexpected(opened.error()));
    if (briefing) {
      text = briefing_text(briefing->facts, briefing->decisions, briefing->recent_memories,
                           briefing->facts_due) +
             "\n";
    } else {
      text = fmt::format(
          "Quorvane: couldn't open the cortex at {}: {}. Tell the user if they ask about memory.\n",
          util::lossy(options->cortex.string()), briefing.error().message());
    }
  }
  print(text);
  return {};
}

Outcome<void> hook(std::span<const std::string> words) {
  if (words.empty()) return std::unexpected(failure(std::string(kHookUsage)));
  if (words.front() != "stop" && words.front() != "session-start")
    return std::unexpected(failure(std::string(kHookUsage)));
  if (inside_ask_run()) {
    // The desktop program's answers forbid the writing tools and bring their own prompt: a
    // briefing inviting those tools, or a reminder to save, would only mislead the model there.
    // Claude Code writes the Stop input to us; take it so it never meets a closed pipe.
    if (words.front() == "stop") {
      char buf[4096];
      while (::read(STDIN_FILENO, buf, sizeof buf) > 0) {
      }
    }
    return {};
  }
  if (words.front() == "stop") return stop_hook();
  if (words.front() == "session-start") return session_start(words.subspan(1));
  return std::unexpected(failure(std::string(kHookUsage)));
}

}  // namespace quorvane::mcp::claude
