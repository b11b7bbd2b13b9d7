// The agent loop, its system prompt and its tools.
#include "core/ask/agent.h"

#include <time.h>

#include <array>

#include <fmt/format.h>

#include "core/ask/internal/note_tools.h"
#include "core/ask/sources.h"
#include "core/util/unicode.h"

namespace quorvane::ask {
namespace {

// The [[title]] form asked for here is the one cited_names in cite.cpp scans for, so the citation
// style can't change in this text alone.
constexpr std::string_view kInstructions =
    "You answer the user's questions from their own notes, a cortex of Markdown files. Use the "
    "tools to search the notes and read them: search again with other words when a search "
    "misses, and read a note before relying on more than its snippet. Answer only from what the "
    "notes say; never add facts from elsewhere. After each claim, cite the note it comes from by "
    "its exact title in double brackets, like [[Weekend plans]]. If the notes don't answer the "
    "question, say so in one sentence and don't guess. Don't describe your searching; write only "
    "the answer: short, plain prose, no headings. Write in the language of the question.";

// English whatever the process locale: the desktop program sets one, and "%A" would follow it.
constexpr std::array<std::string_view, 7> kWeekdays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

constexpr std::string_view kTooManyCalls = "Too many tool calls at once; make fewer.";

// Builds a tool that takes exactly one string argument and requires it; argument becomes both the
// property's key and the sole entry of the schema's required list.
Tool note_tool(std::string name, std::string description, std::string_view argument,
               std::string_view argument_text) {
  nlohmann::json schema = {
      {"type", "object"},
      {"properties", {{argument, {{"type", "string"}, {"description", argument_text}}}}},
      {"required", nlohmann::json::array({argument})},
  };
  return Tool{std::move(name), std::move(description), std::move(schema)};
}

}  // namespace

std::string system_prompt_at(std::time_t now) {
  // localtime_r need not look at TZ again; tzset makes the zone the current one.
  tzset();
  // Zeroed first, so no field read below is ever uninitialised.
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) {
    gmtime_r(&now, &local);  // a time the zone cannot express: the UTC date still says today
  }
  // tm_wday counts from Sunday as 0, the order of kWeekdays; the range check keeps the index
  // inside the table.
  const std::string_view weekday =
      local.tm_wday >= 0 && local.tm_wday < 7 ? kWeekdays[local.tm_wday] : kWeekdays[0];
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 print as 2026-12.
  return fmt::format("{} Today is {} {:04}-{:02}-{:02}.", kInstructions, weekday,
                     local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

std::string system_prompt() { return system_prompt_at(std::time(nullptr)); }

// The tests pin the names, their order and some of these texts, so rewording may need a change
// there too.
std::vector<Tool> tools() {
  return {
      note_tool("search",
                "Search the user's notes by keywords and meaning. Returns the best matching "
                "notes, each with its title, path and a passage.",
                "query", "Words to search for."),
      note_tool("read_note",
                "Read a whole note, with the titles of the notes it links to and that link to "
                "it.",
                "note", "The note's title or path."),
      note_tool("links", "The notes a note links to and the notes linking to it.", "note",
                "The note's title or path."),
  };
}

Outcome answer(Quorvane& q, const Caller& caller, Chat& model, Thread& thread,
               std::string_view question, const Sink& sink) {
  const std::string asked(util::trim(question));
  // Made once per answer, so every turn sees the same date even if midnight passes meanwhile.
  const std::string system = system_prompt();
  const std::vector<Tool> offered = tools();
  // The loop's own list: tool calls and their results pile up here and not in the thread, which is
  // handed on only to finish or without_tools.
  std::vector<Message> conversation = thread.messages();
  conversation.emplace_back(UserMessage{asked});
  // Filled by run_tool over all turns, read for each "lit", and given up to finish at the end.
  Seen seen;

  bool stopped = false;
  for (int turn = 1;; ++turn) {
    bool streamed = false;
    // A Chat that is told to stop still returns an ordinary reply, so the refusal has to be
    // remembered in stopped.
    const OnText on_text = [&](std::string_view piece) {
      streamed = true;
      if (!sink(Event::token(std::string(piece)))) stopped = true;
      return !stopped;
    };
    // Turn 5 still gets all three tools and turn 6 an empty span. Calls made without an offer are
    // carried out all the same, so the loop ends only through a return.
    const std::span<const Tool> turn_tools =
        turn <= kToolTurns ? std::span<const Tool>(offered) : std::span<const Tool>();
    auto reply = model.turn(system, conversation, turn_tools, on_text);
    // Must come before any look at reply: a reply cut short may hold no calls and would otherwise
    // go to finish as a complete answer.
    if (stopped) return Stopped{};
    if (!reply) {
      if (reply.error().kind == TurnError::Kind::CannotUseTools) {
        // In turn 1 no tool has run and no step was sent, so the question can start over without
        // tools.
        if (turn == 1) return without_tools(q, caller, model, thread, asked, system, sink);
        return Failed{"the model can't use tools"};
      }
      return Failed{std::move(reply).error().message};
    }
    if (reply->calls.empty())
      return finish(q, caller, thread, asked, std::move(reply->text), std::move(seen), sink);

    if (streamed && !sink(Event::discard())) return Stopped{};
    // Copies the calls, because the loop below still reads them from reply; the message must
    // precede the results that answer it.
    conversation.emplace_back(AssistantMessage{reply->text, reply->calls});
    for (std::size_t i = 0; i < reply->calls.size(); ++i) {
      const ToolCall& call = reply->calls[i];
      std::string result;
      // i counts from 0, so calls 0 to 5 run and the seventh, i = 6, gets the refusal text without
      // a step. It still gets a ToolResult, so no call stays unanswered.
      if (i >= kCallsPerTurn) {
        result = kTooManyCalls;
      } else {
        // Runs before its step is sent because the label depends on the outcome, such as "Reading
        // Plan" or "Looking for “Nobody”".
        auto run = internal::run_tool(q, caller, call, seen);
        if (!sink(Event::step(std::move(run.label)))) return Stopped{};
        result = std::move(run.text);
      }
      conversation.emplace_back(ToolResult{call, std::move(result)});
    }
    if (!sink(Event::lit(seen.trace(q, caller, std::nullopt)))) return Stopped{};
  }
}

}  // namespace quorvane::ask
