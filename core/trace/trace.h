// The trace of notes over links: while a question is answered, the notes it searched, read
// and cited light up on the note graph, each joined to a note already lit by the shortest
// trail of at most three links. trace_notes computes those trails. Pure: it reads only its
// arguments; any thread may call it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/index/graph_types.h"

namespace quorvane::trace {

// One lit note.
struct TraceStep {
  // The already lit note this one is reached from along a link; none when it starts a trail.
  std::optional<std::string> from;
  std::string to;
  // The start weight of `to` when it is a start note, else 0.
  double strength = 0.0;
  // True when `to` is only a stepping stone between start notes.
  bool via = false;

  friend bool operator==(const TraceStep&, const TraceStep&) = default;
};

// A start note: its id and its weight.
using TraceStart = std::pair<std::string, double>;

// The steps that light the start notes in the given order, one step per lit note. Only the
// graph's edges are read, in both directions; a start that no edge names starts its own
// trail. A start listed twice keeps its larger weight. Never fails.
std::vector<TraceStep> trace_notes(std::span<const TraceStart> starts, const index::Graph& graph);

// {"from", "to", "strength", "via"} in this order; `from` is null when absent.
void to_json(nlohmann::ordered_json& j, const TraceStep& s);

}  // namespace quorvane::trace
