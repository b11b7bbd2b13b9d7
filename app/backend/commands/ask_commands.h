// The question-answering commands: `ask` (one question answered by the configured writer and
// streamed into the page's channel), `save_answer` (an answer kept as a memory note) and the
// helpers `ask` rebuilds a chat's conversation with.
//
// Threads: `ask` runs on a task worker and blocks it for the whole answer; it holds no lock of
// the application state while a model or Claude Code works (the settings are copied and the
// facade handle taken at its start). Several asks may run at once: only the one holding the
// newest answer generation delivers anything. `save_answer` runs on the main thread.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/backend/commands/ask_records.h"
#include "app/backend/desk/command.h"
#include "app/backend/desk/host.h"
#include "app/backend/settings/writer.h"
#include "app/backend/state/app_state.h"
#include "core/ask/ask.h"
#include "core/error/error.h"
#include "core/facade/quorvane.h"
#include "core/index/note_summary.h"

namespace quorvane::app {

// Answers `question` with the writer the settings configure and streams the records into
// `events`: the writer's records, then "done", or one "error" when the answer failed. The
// ask takes a new answer generation first; once the counter moves on (a newer ask,
// answer_cancel, a cortex switch) it delivers nothing more, not even its last record. Fails
// only on the Claude Code road, with the data folder's error text, before any record.
[[nodiscard]] std::expected<void, std::string> ask(desk::Host& host, AppState& state,
                                                   std::string question,
                                                   std::vector<HistoryTurn> history,
                                                   std::optional<std::string> resume,
                                                   desk::Channel events);

// The conversation of the earlier turns: their questions and answers, and the notes their
// sources name (found by id or path, else by name; ids that find nothing are skipped).
ask::Thread thread(Quorvane& q, std::vector<HistoryTurn> history);

// "Earlier in this chat:\n\n", then "Q: {question}\nA: {answer}\n\n" per turn, then
// "Now: {question}"; every text trimmed.
std::string with_history(std::span<const HistoryTurn> history, std::string_view question);

// The summary of each source's note, in order; notes that cannot be found are left out.
std::vector<index::NoteSummary> matching_notes(Quorvane& q, std::span<const ask::Source> sources);

// The title of a saved answer: the question trimmed, every trailing "?" removed, cut to its
// first 80 characters.
std::string answer_title(std::string_view question);

// Writes the answer as a new memory note of kind "insight" in the name of "quorvane-app".
[[nodiscard]] Result<index::NoteSummary> save_answer(Quorvane& q, std::string_view question,
                                                     std::string_view answer,
                                                     std::span<const std::string> sources,
                                                     const std::optional<ask::Session>& session);

namespace internal {

// Makes the model of an engine writer (Ollama or Anthropic) for one ask; `still_wanted` tells
// whether the ask is still current. Null: the real clients. Tests set it while no ask runs.
using ChatMaker = std::function<std::unique_ptr<ask::Chat>(const Writer& writer,
                                                          std::function<bool()> still_wanted)>;
ChatMaker& test_chat_maker();

}  // namespace internal

}  // namespace quorvane::app
