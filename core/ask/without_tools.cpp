// The answer for models that cannot use tools: the engine searches itself and puts the best
// passages into the prompt.
#include <fmt/format.h>

#include "core/ask/agent.h"
#include "core/ask/search.h"
#include "core/ask/sources.h"
#include "core/util/unicode.h"

namespace quorvane::ask {
namespace {

constexpr double kFallbackMinRelevance = 0.5;
constexpr std::size_t kPassagesUsed = 6;
constexpr std::size_t kPassageChars = 1500;

}  // namespace

Outcome without_tools(Quorvane& q, const Caller& caller, Chat& model, Thread& thread,
                      std::string question, std::string_view system, const Sink& sink) {
  if (!sink(Event::step(fmt::format("Searching \u201c{}\u201d", question)))) return Stopped{};

  const auto hits = search(q, caller, question, kFallbackMinRelevance);
  Seen seen;
  std::string notes;
  // A hit without a passage still uses up one of the places.
  for (std::size_t i = 0; i < hits.size() && i < kPassagesUsed; ++i) {
    const auto& hit = hits[i];
    auto passage = q.passage(caller, hit.note_id, hit.heading_path, kPassageChars);
    if (!passage || !*passage) continue;
    if (auto found = q.find_note(caller, hit.note_id); found && *found) seen.opened(**found);
    notes += fmt::format("\n## {}\n{}\n", (*passage)->heading_path, util::trim((*passage)->text));
  }
  if (!sink(Event::lit(seen.trace(q, caller, std::nullopt)))) return Stopped{};

  std::vector<Message> conversation = thread.messages();
  conversation.emplace_back(UserMessage{
      notes.empty() ? fmt::format("(A search of the notes found nothing.)\n\nQuestion: {}",
                                  question)
                    : fmt::format("Notes:\n{}\nQuestion: {}", notes, question)});

  bool stopped = false;
  const OnText on_text = [&](std::string_view piece) {
    if (!sink(Event::token(std::string(piece)))) stopped = true;
    return !stopped;
  };
  auto reply = model.turn(system, conversation, {}, on_text);
  if (stopped) return Stopped{};
  if (!reply) {
    if (reply.error().kind == TurnError::Kind::CannotUseTools)
      return Failed{"the model can't answer"};
    return Failed{std::move(reply).error().message};
  }
  // Tool calls of this reply are dropped: no tools were offered, and its text is the answer.
  return finish(q, caller, thread, std::move(question), std::move(reply->text), std::move(seen),
                sink);
}

}  // namespace quorvane::ask
