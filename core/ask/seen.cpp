// The seen-notes ledger and the conversation thread.
#include "core/ask/seen.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/note/scan.h"

namespace quorvane::ask {
namespace {

// Trace weights of a finished answer.
constexpr double kCitedWeight = 1.0;
constexpr double kOpenedTraceWeight = 0.3;
constexpr double kFoundTraceWeight = 0.08;

// A key whose signed order is the IEEE 754 total order of the doubles: negative values have
// their magnitude bits flipped so that they sort below the positive ones, -NaN lowest and
// +NaN highest.
std::int64_t total_order_key(double d) {
  auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ ((bits >> 63) & std::numeric_limits<std::int64_t>::max());
}

}  // namespace

void Seen::add(const index::NoteSummary& note, bool opened, double weight) {
  for (auto& e : entries_) {
    if (e.note.id != note.id) continue;
    // A comparison with NaN is false, so a NaN new weight never wins; a NaN old weight is
    // replaced by any new weight.
    if (std::isnan(e.weight) || weight > e.weight) e.weight = weight;
    e.opened = e.opened || opened;
    return;
  }
  entries_.push_back(SeenNote{note, weight, opened});
}

void Seen::opened(const index::NoteSummary& note) { add(note, true, kOpenedWeight); }

void Seen::searched(std::span<const index::NoteSummary> notes) {
  for (std::size_t i = 0; i < notes.size(); ++i)
    add(notes[i], false, kSearchedWeight * std::pow(kSearchDecay, static_cast<double>(i)));
}

const SeenNote* Seen::named(std::string_view name) const {
  const std::string key = note::link_key(name);
  for (const auto& e : entries_) {
    if (note::link_key(e.note.title) == key) return &e;
  }
  for (const auto& e : entries_) {
    if (note::link_key(e.note.path) == key) return &e;
  }
  return nullptr;
}

std::vector<trace::TraceStep> Seen::trace(Quorvane& q, const Caller& caller,
                                          std::optional<std::span<const Source>> cited) const {
  auto graph = q.graph(caller);
  if (!graph) return {};  // the page simply lights nothing this time

  std::vector<trace::TraceStart> starts;
  starts.reserve(entries_.size());
  for (const auto& e : entries_) {
    double w = e.weight;
    if (cited) {
      const bool is_cited = std::ranges::any_of(
          *cited, [&](const Source& s) { return s.note_id == e.note.id; });
      w = is_cited ? kCitedWeight : e.opened ? kOpenedTraceWeight : kFoundTraceWeight;
    }
    starts.emplace_back(e.note.id, w);
  }
  std::ranges::stable_sort(starts, [](const trace::TraceStart& a, const trace::TraceStart& b) {
    return total_order_key(a.second) > total_order_key(b.second);
  });
  return trace::trace_notes(starts, *graph);
}

Thread Thread::restore(std::vector<Turn> turns, std::span<const index::NoteSummary> notes) {
  Thread t;
  if (turns.size() > kKeptTurns)
    turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(kKeptTurns));
  t.turns = std::move(turns);
  for (const auto& n : notes) t.seen.add(n, false, kRestoredWeight);
  return t;
}

std::vector<Message> Thread::messages() const {
  std::vector<Message> out;
  out.reserve(turns.size() * 2);
  for (const auto& t : turns) {
    out.emplace_back(UserMessage{t.question});
    out.emplace_back(AssistantMessage{t.answer, {}});
  }
  return out;
}

void Thread::append(Turn turn) {
  turns.push_back(std::move(turn));
  if (turns.size() > kKeptTurns)
    turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(kKeptTurns));
}

}  // namespace quorvane::ask
