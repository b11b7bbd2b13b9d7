// Sources, the final events of an answer and the thread update.
#include "core/ask/sources.h"

#include <algorithm>
#include <utility>

#include "core/ask/cite.h"
#include "core/util/unicode.h"

namespace quorvane::ask {

std::vector<Source> sources(Quorvane& q, const Caller& caller, std::string_view answer_text,
                            const Seen& seen) {
  std::vector<Source> out;
  for (std::string_view cited : cited_names(answer_text)) {
    const std::string_view name = util::trim(cited);
    std::optional<index::NoteSummary> note;
    if (const SeenNote* entry = seen.named(name)) {
      note = entry->note;
    } else if (auto found = q.find_note(caller, name); found && *found) {
      note = std::move(**found);
    }
    if (!note) continue;  // a name no note has, or a lookup that failed: no source
    if (std::ranges::any_of(out, [&](const Source& s) { return s.note_id == note->id; }))
      continue;
    out.push_back(Source{out.size() + 1, note->id, note->path, note->title});
  }
  return out;
}

Outcome finish(Quorvane& q, const Caller& caller, Thread& thread, std::string question,
               std::string reply_text, Seen answer_seen, const Sink& sink) {
  std::string text(util::trim(reply_text));

  // The earlier turns' notes help resolve citations (a note read two questions ago may be
  // cited now), but only this answer's notes and its cited ones are lit.
  Seen combined = thread.seen;
  for (const auto& e : answer_seen.entries()) combined.add(e.note, e.opened, e.weight);
  std::vector<Source> cited = sources(q, caller, text, combined);
  for (const auto& s : cited) {
    if (const SeenNote* entry = combined.named(s.title)) {
      const index::NoteSummary note = entry->note;  // add may move the entries
      combined.opened(note);
    }
  }
  Seen kept;
  for (const auto& e : combined.entries()) {
    const bool own = std::ranges::any_of(
        answer_seen.entries(), [&](const SeenNote& a) { return a.note.id == e.note.id; });
    const bool is_cited =
        std::ranges::any_of(cited, [&](const Source& s) { return s.note_id == e.note.id; });
    if (own || is_cited) kept.add(e.note, e.opened, e.weight);
  }

  if (!sink(Event::sources(cited))) return Stopped{};
  if (!sink(Event::lit(kept.trace(q, caller, std::span<const Source>(cited))))) return Stopped{};

  thread.append(Turn{std::move(question), text});
  for (const auto& e : answer_seen.entries()) thread.seen.add(e.note, e.opened, e.weight);
  return Answer{std::move(text), std::move(cited)};
}

}  // namespace quorvane::ask
