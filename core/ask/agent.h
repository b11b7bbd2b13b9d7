// The agent loop: answers one question with a model that searches and reads the notes
// through three tools, streaming progress, answer text and lit notes to the event sink; and
// the answer without tools for models that refuse any request offering tools.
//
// Everything runs on the caller's thread and blocks it: the model's turns make their
// requests there, and each index lookup takes the facade's index mutex for that call only;
// no lock is held across a model turn. The sink and the model's text callback are called on
// the same thread, in order.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/ask/chat.h"
#include "core/ask/records.h"
#include "core/ask/seen.h"
#include "core/facade/quorvane.h"

namespace quorvane::ask {

// Turns that offer the tools; from turn kToolTurns + 1 on the tool list is empty.
inline constexpr int kToolTurns = 5;
// Tool calls carried out per turn; later calls of the same turn get a refusal text.
inline constexpr std::size_t kCallsPerTurn = 6;

// The fixed instructions followed by " Today is ", the local weekday's English name, the
// local date as year-month-day and "." (for example "Today is Tuesday 2026-12-15."). The
// weekday comes from a fixed table, never from the locale. Reads the local time zone anew.
std::string system_prompt();
// The same for the moment `now`.
std::string system_prompt_at(std::time_t now);

// The three note tools, in this order: search, read_note, links.
std::vector<Tool> tools();

// Answers the question (trimmed here) with the thread's earlier turns as the start of the
// conversation. Per turn the model may call tools (offered in turns 1 to 5; the first six
// calls of a turn are carried out, each followed by a "step"), after which a "lit" goes out;
// text streams as "token", and a turn that wrote text before calling tools is followed by
// "discard". The first turn without tool calls ends the answer through finish. A model that
// cannot use tools is answered by without_tools in turn 1 and fails with "the model can't
// use tools" later; a turn failing with a message fails the answer with it. No tool failure
// fails the answer: each becomes a result text for the model. Returns Stopped at the sink's
// first false answer. The thread changes only when the answer is complete. Never sends
// "done" or "error".
Outcome answer(Quorvane& q, const Caller& caller, Chat& model, Thread& thread,
               std::string_view question, const Sink& sink);

// The answer for a model without tools: "step" Searching “question”, a search (minimum
// relevance 0.5), the passages (at most 1500 characters) of the first six hits placed in the
// user message, "lit" with the notes they came from, one model turn without tools streamed as
// "token", then finish. The question is already trimmed; the system prompt is the loop's.
// Fails with "the model can't answer" when the model refuses this request too, or with the
// model's message.
Outcome without_tools(Quorvane& q, const Caller& caller, Chat& model, Thread& thread,
                      std::string question, std::string_view system, const Sink& sink);

}  // namespace quorvane::ask
