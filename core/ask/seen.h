// Seen, the ledger of the notes an answer touched (searched, read, cited), and Thread, the
// conversation carried from one question of a chat to the next. Plain owned values, used on
// the one thread that runs an ask; nothing here is shared or locked.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/ask/chat.h"
#include "core/ask/records.h"
#include "core/facade/quorvane.h"
#include "core/index/note_summary.h"
#include "core/trace/trace.h"

namespace quorvane::ask {

// One note of a ledger.
struct SeenNote {
  // The note as it was first entered; later entries of the same id do not replace it.
  index::NoteSummary note;
  // The largest weight the note was entered with.
  double weight = 0.0;
  // Read in full (by a tool, as a passage, or because it was cited).
  bool opened = false;

  friend bool operator==(const SeenNote&, const SeenNote&) = default;
};

// Ledger weights: an opened note, a note restored from earlier turns, and the first of a
// search's notes (the note at position i gets kSearchedWeight * kSearchDecay^i).
inline constexpr double kOpenedWeight = 1.0;
inline constexpr double kRestoredWeight = 0.45;
inline constexpr double kSearchedWeight = 0.45;
inline constexpr double kSearchDecay = 0.93;

// The notes an answer touched, at most one entry per note id, in order of first entry.
// Entries are never removed and weights never fall. Lookups are linear scans in ledger
// order, which also decides ties.
class Seen {
 public:
  // Enters a note. When the ledger holds its id, that entry keeps its summary, its weight
  // becomes the larger of the two (a NaN loses to a number: a NaN new weight keeps the old
  // one, a NaN old weight is replaced) and it is opened when either flag says so. Otherwise
  // a copy is appended.
  void add(const index::NoteSummary& note, bool opened, double weight);
  // add(note, true, 1.0).
  void opened(const index::NoteSummary& note);
  // A search's notes, best first: the note at position i is entered unopened with
  // kSearchedWeight * kSearchDecay^i.
  void searched(std::span<const index::NoteSummary> notes);

  // The entry a citation or a tool argument names, or null. The name and every candidate's
  // title and path are reduced to their link key (note::link_key); the first entry whose
  // title has the name's key wins, else the first whose path has it. Only the ledger is
  // searched. The pointer is valid until the ledger changes.
  const SeenNote* named(std::string_view name) const;

  // The trace for a "lit" event over the note graph. Without cited sources each note weighs
  // its ledger weight; with them 1.0 when cited, 0.3 when opened, 0.08 when only found.
  // Notes are taken heaviest first (a stable sort in the IEEE total order), so equal weights
  // keep ledger order. A graph that cannot be read gives the empty trace. Never fails; takes
  // the facade's index mutex once.
  std::vector<trace::TraceStep> trace(Quorvane& q, const Caller& caller,
                                      std::optional<std::span<const Source>> cited) const;

  const std::vector<SeenNote>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

  friend bool operator==(const Seen&, const Seen&) = default;

 private:
  std::vector<SeenNote> entries_;
};

// One question of a chat and its answer.
struct Turn {
  std::string question;
  std::string answer;

  friend bool operator==(const Turn&, const Turn&) = default;
};

// The conversation of one chat as the engine carries it between questions: at most
// kKeptTurns turns after every update, oldest first, and the ledger of the notes of those
// turns. Built per ask from the chat's history; the engine keeps nothing between asks.
struct Thread {
  static constexpr std::size_t kKeptTurns = 5;

  std::vector<Turn> turns;
  Seen seen;

  // A thread of the last kKeptTurns of the given turns whose ledger holds each note once,
  // unopened, with kRestoredWeight.
  static Thread restore(std::vector<Turn> turns, std::span<const index::NoteSummary> notes);

  // The kept turns for a model: per turn, oldest first, the question as a user message and
  // the answer as an assistant message without tool calls.
  std::vector<Message> messages() const;

  // Appends a turn and drops the oldest beyond kKeptTurns.
  void append(Turn turn);
};

}  // namespace quorvane::ask
