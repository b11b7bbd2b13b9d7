/*
 * Runs one question from start to closing event, streaming the answer to the page's channel. ask()
 * draws a number from the generation counter in AppState, and its sink refuses events once a later
 * ask has drawn a newer one. The settings then choose one of three roads: a plain search, Claude
 * Code, or the engine with a chat model. Each road sends its events through the sink and returns
 * how it ended, which ask() alone turns into the final done or error event. The other functions
 * turn earlier turns into a thread or a prompt, and store an answer as a memory.
 */
#include "app/backend/commands/ask_commands.h"

#include <cmath>
#include <variant>

#include "app/backend/claude_code/claude_code.h"
#include "app/backend/providers/anthropic.h"
#include "app/backend/providers/ollama.h"
#include "app/backend/sidecar/sidecar.h"
#include "core/util/unicode.h"

namespace quorvane::app {
namespace internal {

// One slot for the whole process. While it is empty, engine_model builds the real clients; a maker
// left in it also serves every later engine ask.
ChatMaker& test_chat_maker() {
  static ChatMaker maker;
  return maker;
}

}  // namespace internal

namespace {

// The search of an ask without a writer.
constexpr std::size_t kPlainSearchLimit = 40;
constexpr double kPlainMinRelevance = 0.5;
// Counts distinct notes, while the search limit counts hits: up to 40 hits are folded into at most
// 8 sources.
constexpr std::size_t kPlainSources = 8;

// How an ask's writer ended: answered, stopped (nothing more may be sent) or failed with the
// text meant for the user.
struct Answered {};
// The message reaches the page unchanged, as the text of the error event.
struct Failed {
  std::string message;
};
using RoadEnd = std::variant<Answered, ask::Stopped, Failed>;

// Must not be called for a Claude Code writer: past the Ollama test, std::get throws for any kind
// but Anthropic. ask() branches off Claude Code before it comes here.
std::unique_ptr<ask::Chat> engine_model(const Writer& writer, std::function<bool()> still_wanted) {
  if (auto& maker = internal::test_chat_maker()) return maker(writer, std::move(still_wanted));
  if (const auto* o = std::get_if<Writer::Ollama>(&writer.kind))
    return std::make_unique<ollama::Local>(o->url, o->model, std::move(still_wanted));
  const auto& a = std::get<Writer::Anthropic>(writer.kind);
  return std::make_unique<anthropic::Claude>(a.auth, a.model, std::move(still_wanted));
}

RoadEnd engine_road(Quorvane& q, const Writer& writer, std::vector<HistoryTurn> history,
                    std::string_view question, const ask::Sink& sink,
                    const std::function<bool()>& still_wanted) {
  ask::Thread conversation = thread(q, std::move(history));
  auto model = engine_model(writer, still_wanted);
  ask::Outcome outcome = ask::answer(q, std::nullopt, *model, conversation, question, sink);
  if (std::holds_alternative<ask::Answer>(outcome)) return Answered{};
  if (std::holds_alternative<ask::Stopped>(outcome)) return ask::Stopped{};
  return Failed{std::get<ask::Failed>(std::move(outcome)).message};
}

// The first try sends the question alone, along with the session to resume if there is one;
// history is read only for the retry.
RoadEnd claude_code_road(Quorvane& q, const claude_code::Setup& setup,
                         std::span<const HistoryTurn> history, std::string_view question,
                         const std::optional<std::string>& resume, const ask::Sink& sink,
                         const std::function<bool()>& still_wanted) {
  claude_code::Outcome outcome =
      claude_code::answer(setup, q, question, resume, sink, still_wanted);
  // A session Claude Code no longer knows: once more, with the chat replayed in the prompt.
  if (const auto* e = std::get_if<AppError>(&outcome);
      e != nullptr && resume && e->whole().find("No conversation found") != std::string::npos) {
    // Passing no session means the retry cannot fail over the same missing one. It happens at most
    // once, and its outcome stands. The retry hangs on the words matched above: if that error text
    // changes, the failure goes straight to the page.
    outcome = claude_code::answer(setup, q, with_history(history, question), std::nullopt, sink,
                                  still_wanted);
  }
  if (std::holds_alternative<claude_code::Finished>(outcome)) return Answered{};
  if (std::holds_alternative<ask::Stopped>(outcome)) return ask::Stopped{};
  return Failed{std::get<AppError>(outcome).whole()};
}

// Without a writer: the notes a search finds, as sources and lit notes, without text.
RoadEnd plain_road(Quorvane& q, std::string_view question, const ask::Sink& sink) {
  index::SearchQuery query;
  query.text = std::string(question);
  query.limit = kPlainSearchLimit;
  query.min_relevance = kPlainMinRelevance;
  query.include_history = false;
  query.expand = true;
  auto hits = q.search(std::nullopt, query);  // a failed search is a search without hits

  std::vector<ask::Source> sources;
  if (hits) {
    for (const index::SearchHit& hit : *hits) {
      if (sources.size() == kPlainSources) break;
      // A note can be hit more than once; its first hit keeps the place. Hits on A, A, B give
      // source 1 for A and source 2 for B, so the numbers have no gaps.
      if (std::ranges::find(sources, hit.note_id, &ask::Source::note_id) != sources.end())
        continue;
      sources.push_back(ask::Source{sources.size() + 1, hit.note_id, hit.path, hit.title});
    }
  }
  // Can be shorter than sources, because notes that are not found are dropped. The weights below
  // follow the position in this list, not the source number.
  const std::vector<index::NoteSummary> notes = matching_notes(q, sources);
  ask::Seen seen;
  // The first note gets the full kSearchedWeight, since the power 0 gives 1; the third gets it
  // times kSearchDecay squared.
  for (std::size_t i = 0; i < notes.size(); ++i)
    seen.add(notes[i], false,
             ask::kSearchedWeight * std::pow(ask::kSearchDecay, static_cast<double>(i)));
  // Has to be built before the next line moves sources away.
  auto trace = seen.trace(q, std::nullopt, std::span<const ask::Source>(sources));
  // If the sink refuses the sources, the lit event is not tried. The road still counts as
  // answered, as ask() checks for itself whether the ask is still wanted.
  if (sink(ask::Event::sources(std::move(sources)))) (void)sink(ask::Event::lit(std::move(trace)));
  return Answered{};
}

// The event as the channel carries it, its keys in the record's order ("kind" first); none
// when it is not UTF-8.
std::optional<nlohmann::ordered_json> channel_form(const ask::Event& e) {
  // The text is parsed back with ordered_json because plain nlohmann::json would sort the keys.
  auto text = ask::event_json(e);
  if (!text) return std::nullopt;
  return nlohmann::ordered_json::parse(*text);
}

}  // namespace

// Returns an error only when the app data folder cannot be had, and then sends no closing event. A
// writer's failure travels as an error event, and the command itself succeeds.
std::expected<void, std::string> ask(desk::Host& host, AppState& state, std::string question,
                                     std::vector<HistoryTurn> history,
                                     std::optional<std::string> resume, desk::Channel events) {
  // First of all, so that the start of this ask silences every older one at once.
  const std::uint64_t generation = state.answer_generation().fetch_add(1) + 1;
  const settings::Settings settings = state.settings_store().get();
  // This shared pointer keeps the Quorvane alive until the ask ends, whatever the state holds by
  // then.
  const std::shared_ptr<Quorvane> q = state.m();

  // With the counter at 4, this ask becomes 5. The next one raises it to 6, and from then on this
  // test is false for good.
  const auto still_wanted = [&state, generation] {
    return state.answer_generation().load() == generation;
  };
  // False tells the writer to stop: the ask is outdated, the event has no channel form, or the
  // channel did not take it. The lambda borrows locals of this call, so it must not outlive it.
  const ask::Sink sink = [&still_wanted, &events](ask::Event e) {
    if (!still_wanted()) return false;
    auto form = channel_form(e);
    return form && events.send(std::move(*form));
  };

  const std::optional<Writer> writer = Writer::from(settings);
  RoadEnd result = Answered{};
  if (!writer) {
    result = plain_road(*q, question, sink);
  } else if (const auto* cc = std::get_if<Writer::ClaudeCode>(&writer->kind)) {
    const std::filesystem::path server = sidecar::server_program();
    auto data = host.app_data_dir();
    if (!data) return std::unexpected(data.error().message());
    const claude_code::Setup setup{cc->path, server, *data / "ask", q->cortex().root(), cc->model};
    result = claude_code_road(*q, setup, history, question, resume, sink, still_wanted);
  } else {
    result = engine_road(*q, *writer, std::move(history), question, sink, still_wanted);
  }

  // Asked again here because a newer ask may have begun after the road's last event; its page must
  // not get a done or error from this one.
  if (!still_wanted() || std::holds_alternative<ask::Stopped>(result)) return {};
  // Stopped has been ruled out above, so whatever is not Answered is Failed and std::get cannot
  // throw.
  const ask::Event last = std::holds_alternative<Answered>(result)
                              ? ask::Event::done()
                              : ask::Event::error(std::get<Failed>(result).message);
  if (auto form = channel_form(last)) (void)events.send(std::move(*form));  // the page may be gone
  return {};
}

ask::Thread thread(Quorvane& q, std::vector<HistoryTurn> history) {
  std::vector<index::NoteSummary> notes;
  std::vector<ask::Turn> turns;
  turns.reserve(history.size());
  for (HistoryTurn& turn : history) {
    for (const std::string& id : turn.sources) {
      // The outer test covers a failed lookup, the inner one a note that is not there. Either way
      // only the note is left out; its turn stays in the thread.
      auto found = q.find_note(std::nullopt, id);
      if (found && *found) notes.push_back(std::move(**found));
    }
    turns.push_back(ask::Turn{std::move(turn.question), std::move(turn.answer)});
  }
  return ask::Thread::restore(std::move(turns), notes);
}

// A turn "Why?" / "Because." and the question "And then?" give the heading, "Q: Why?", "A:
// Because.", a blank line and "Now: And then?". Empty history still leaves the heading in place.
std::string with_history(std::span<const HistoryTurn> history, std::string_view question) {
  std::string out = "Earlier in this chat:\n\n";
  for (const HistoryTurn& turn : history) {
    out += "Q: ";
    out += util::trim(turn.question);
    out += "\nA: ";
    out += util::trim(turn.answer);
    out += "\n\n";
  }
  out += "Now: ";
  out += util::trim(question);
  return out;
}

// Keeps the order of sources, on which plain_road's falling weights depend. Sources whose note is
// missing or whose lookup fails are skipped without an error.
std::vector<index::NoteSummary> matching_notes(Quorvane& q, std::span<const ask::Source> sources) {
  std::vector<index::NoteSummary> out;
  for (const ask::Source& s : sources) {
    auto found = q.find_note(std::nullopt, s.note_id);
    if (found && *found) out.push_back(std::move(**found));
  }
  return out;
}

std::string answer_title(std::string_view question) {
  std::string_view t = util::trim(question);
  while (t.ends_with('?')) t.remove_suffix(1);
  return util::take_chars(t, 80);
}

Result<index::NoteSummary> save_answer(Quorvane& q, std::string_view question,
                                       std::string_view answer,
                                       std::span<const std::string> sources,
                                       const std::optional<ask::Session>& session) {
  // The question goes in twice: whole in the content, shortened in the title. A failed write is
  // returned to the caller as it is.
  NewMemory memory;
  memory.content = ask::memory_text(question, answer, sources, session);
  memory.title = answer_title(question);
  memory.kind = "insight";
  return q.write_memory(std::string("quorvane-app"), std::move(memory));
}

}  // namespace quorvane::app
