// The hook commands: the briefing text of session-start and the transcript scan of stop.
#include "mcp/claude/hooks.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/util/unicode.h"
#include "mcp/claude/stop_state.h"

namespace quorvane::mcp::claude {
namespace {

using Json = nlohmann::json;

// Ends with one newline, and each section starts with another, which gives the empty line between
// them. The end-to-end test holds the same text.
constexpr std::string_view kHeader =
    "# Quorvane briefing\n"
    "\n"
    "Quorvane (MCP server `quorvane`) is the user's long-term memory; this is its wake_up "
    "briefing, so there's no need to call wake_up. Read any note below with get_note. Use "
    "search_memory before answering about past work, decisions or the user. Save what a future "
    "session would need with write_memory, record_decision and add_fact (with a source).\n";

constexpr std::string_view kNoMemories = "\nThe cortex has no memories yet.\n";

constexpr std::string_view kStopReason =
    "Quorvane: files changed since anything was last saved to memory. If this work produced "
    "something a future session would need and could not get from the code or git history (a "
    "decision and why, a non-obvious cause or gotcha, a user preference, a stable fact with its "
    "source), save it now with write_memory, record_decision or add_fact; search_memory first "
    "to avoid duplicates. If nothing qualifies, just finish without mentioning this.";

// Blocking a stop takes this many edit-tool uses since the last memory write.
constexpr std::uint64_t kEditThreshold = 3;

// Compared exactly, case included. Files changed by other means, such as a shell command, don't
// count as edits.
constexpr std::string_view kEditTools[] = {"Edit", "MultiEdit", "Write", "NotebookEdit"};
// Tool names as they stand in a transcript, with the server's name inside. They have to match the
// name `quorvane` that setup registers, or a memory write would no longer reset the count.
constexpr std::string_view kMemoryTools[] = {
    "mcp__quorvane__write_memory",      "mcp__quorvane__append_to_note",
    "mcp__quorvane__record_decision",   "mcp__quorvane__add_fact",
    "mcp__quorvane__revalidate_fact",   "mcp__quorvane__retire_fact",
    "mcp__quorvane__deprecate_decision"};

bool one_of(std::string_view name, std::span<const std::string_view> names) {
  for (const auto n : names) {
    if (n == name) return true;
  }
  return false;
}

// Gives "Title (path)", or with the long form "Title (path, insight, 2026-01-02)". A note without
// a date falls back to the short form, and one without a kind just leaves that part out.
std::string note_line(const index::NoteSummary& note, LineForm form) {
  if (form == LineForm::TitleAndPath || !note.updated) {
    return fmt::format("{} ({})", note.title, note.path);
  }
  // The first ten characters are the day: 2026-01-02T03:04:05Z becomes 2026-01-02.
  const std::string date = util::take_chars(*note.updated, 10);
  if (!note.kind) return fmt::format("{} ({}, {})", note.title, note.path, date);
  return fmt::format("{} ({}, {}, {})", note.title, note.path, *note.kind, date);
}

// Reads the whole file as UTF-8 text; none when it can't be read or isn't UTF-8.
std::optional<std::string> read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The extra parentheses keep this from being read as a function declaration.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !util::valid_utf8(text)) return std::nullopt;
  return text;
}

// All of standard input.
Outcome<std::string> read_stdin() {
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      char msg[256];
      return std::unexpected(
          under("reading standard input", failure(strerror_r(errno, msg, sizeof msg))));
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  // Checked only once everything is in, because a character of several bytes may be split between
  // two reads.
  if (!util::valid_utf8(text)) {
    return std::unexpected(
        under("reading standard input", failure("stream did not contain valid UTF-8")));
  }
  return text;
}

}  // namespace

// Prints only when the stop is to be blocked; no output lets it go ahead. A failure goes to the
// caller before anything is printed.
Outcome<void> stop_hook() {
  const std::string input = QV_TRY(read_stdin());
  const auto line = QV_TRY(stop_decision(input));
  if (line) {
    std::fwrite(line->data(), 1, line->size(), stdout);
    std::fflush(stdout);
  }
  return {};
}

std::string briefing(std::string_view title, std::span<const index::NoteSummary> notes,
                     LineForm form) {
  // A section without notes disappears completely instead of leaving a bare heading.
  if (notes.empty()) return {};
  std::string out = fmt::format("\n## {}\n", title);
  for (const auto& note : notes) out += fmt::format("- {}\n", note_line(note, form));
  return out;
}

std::string briefing_text(std::span<const index::NoteSummary> facts,
                          std::span<const index::NoteSummary> decisions,
                          std::span<const index::NoteSummary> recent_memories,
                          std::span<const index::NoteSummary> facts_due) {
  std::string out(kHeader);
  out += briefing("Current facts", facts, LineForm::TitleAndPath);
  out += briefing("Accepted decisions", decisions, LineForm::TitleAndPath);
  out += briefing("Recent memories", recent_memories, LineForm::TitlePathKindAndDate);
  out += briefing("Facts due for a recheck (check each against its source, then revalidate_fact)",
                  facts_due, LineForm::TitleAndPath);
  if (facts.empty() && decisions.empty() && recent_memories.empty()) out += kNoMemories;
  return out;
}

// The views point into the given text, which must outlive them. Empty lines are kept, as the
// number of lines is what gets saved as seen. "a\r\nb\n" gives "a" and "b", with no empty line
// after the last newline.
std::vector<std::string_view> transcript_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A final line without a newline may still be incomplete, so its carriage return is kept.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    // After an unterminated last line this is one past the size, which ends the loop.
    start = end + 1;
  }
  return lines;
}

// Walks the tool uses in order and starts again from 0 at each memory write: Edit, Edit,
// write_memory, Edit gives 1.
std::uint64_t edits_since_memory_write(std::span<const std::string_view> lines) {
  std::uint64_t count = 0;
  for (const auto line : lines) {
    // Most transcript lines are plain text turns; only lines naming a tool use are parsed.
    if (line.find("\"tool_use\"") == std::string_view::npos) continue;
    // With exceptions off, a broken or half-written line comes back as discarded and is skipped.
    const Json entry = Json::parse(line, nullptr, false);
    if (entry.is_discarded() || !entry.is_object()) continue;
    auto message = entry.find("message");
    if (message == entry.end() || !message->is_object()) continue;
    auto content = message->find("content");
    if (content == message->end() || !content->is_array()) continue;
    // One message can hold several tool uses, and each counts on its own.
    for (const auto& part : *content) {
      if (!part.is_object()) continue;
      auto type = part.find("type");
      if (type == part.end() || !type->is_string() || *type != "tool_use") continue;
      auto name = part.find("name");
      if (name == part.end() || !name->is_string()) continue;
      const auto& tool = name->get_ref<const std::string&>();
      if (one_of(tool, kMemoryTools)) {
        count = 0;
      } else if (one_of(tool, kEditTools)) {
        ++count;
      }
    }
  }
  return count;
}

// Input that can't be used gives no decision, so the stop goes ahead. Only failing to save the
// count is returned as a failure.
Outcome<std::optional<std::string>> stop_decision(std::string_view input) {
  const Json event = Json::parse(input, nullptr, false);
  if (!event.is_object()) return std::nullopt;
  // Claude Code sets this when it is already going on because of a stop hook; blocking again could
  // keep the session from ending.
  if (auto active = event.find("stop_hook_active");
      active != event.end() && active->is_boolean() && active->get<bool>()) {
    return std::nullopt;
  }
  auto session = event.find("session_id");
  auto transcript_path = event.find("transcript_path");
  if (session == event.end() || !session->is_string() || transcript_path == event.end() ||
      !transcript_path->is_string()) {
    return std::nullopt;
  }
  const auto transcript = read_text(transcript_path->get<std::string>());
  if (!transcript) return std::nullopt;

  const auto folder = stop_state_folder();
  const auto name = stop_state_name(session->get_ref<const std::string&>());
  const std::uint64_t seen = read_seen_lines(folder, name);
  const auto lines = transcript_lines(*transcript);
  // Covers a transcript that hasn't grown and one that became shorter, and keeps the offset below
  // within the span.
  if (seen >= lines.size()) return std::nullopt;
  const auto unseen = std::span(lines).subspan(static_cast<std::size_t>(seen));
  // Nothing is saved here, so edits add up over several stops: two now and one before the next
  // stop make three and block it.
  if (edits_since_memory_write(unseen) < kEditThreshold) return std::nullopt;

  // Must come before the block is returned. If the count couldn't be kept, the same edits would
  // block each later stop, so a failed save gives up the block instead.
  QV_TRY(save_seen_lines(folder, name, lines.size()));
  nlohmann::ordered_json decision = nlohmann::ordered_json::object();
  decision["decision"] = "block";
  decision["reason"] = kStopReason;
  // dump() without indentation escapes line breaks, so the decision is one line.
  return decision.dump() + "\n";
}

}  // namespace quorvane::mcp::claude
