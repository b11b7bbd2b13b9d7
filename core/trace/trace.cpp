// Trails between lit notes, found breadth-first over the links in both directions.
#include "core/trace/trace.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

namespace quorvane::trace {
namespace {

// Farther notes are not worth a trail: the page would light half the graph.
constexpr int kMaxLinks = 3;

// Lets the lit set be asked with borrowed ids.
struct IdHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using LitSet = std::unordered_set<std::string, IdHash, std::equal_to<>>;

using Neighbours = std::unordered_map<std::string_view, std::vector<std::string_view>>;

Neighbours neighbour_lists(const index::Graph& graph) {
  Neighbours out;
  for (const auto& e : graph.edges) {
    out[e.source].push_back(e.target);
    out[e.target].push_back(e.source);
  }
  // A fixed order of neighbours makes the trail that wins a tie the same on every run.
  for (auto& [id, list] : out) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
  }
  return out;
}

std::unordered_map<std::string_view, double> start_weights(std::span<const TraceStart> starts) {
  std::unordered_map<std::string_view, double> out;
  for (const auto& [id, w] : starts) {
    auto [it, inserted] = out.try_emplace(id, w);
    if (inserted || std::isnan(w)) continue;
    // A NaN never wins against a number, and a number always replaces a NaN.
    if (std::isnan(it->second) || w > it->second) it->second = w;
  }
  return out;
}

// The path from the nearest lit note (first) back to `start` (last), or empty when no lit
// note lies within kMaxLinks links.
std::vector<std::string_view> path_to_lit(std::string_view start, const Neighbours& neighbours,
                                          const LitSet& lit) {
  std::unordered_map<std::string_view, std::string_view> pred{{start, start}};
  std::deque<std::pair<std::string_view, int>> queue{{start, 0}};
  std::optional<std::string_view> found;
  while (!queue.empty() && !found) {
    auto [id, dist] = queue.front();
    queue.pop_front();
    if (dist == kMaxLinks) continue;
    auto it = neighbours.find(id);
    if (it == neighbours.end()) continue;
    for (std::string_view n : it->second) {
      if (pred.contains(n)) continue;
      pred.emplace(n, id);
      if (lit.contains(n)) {
        found = n;
        break;
      }
      queue.emplace_back(n, dist + 1);
    }
  }
  std::vector<std::string_view> path;
  if (!found) return path;
  for (std::string_view at = *found; at != start; at = pred.at(at)) path.push_back(at);
  path.push_back(start);
  return path;
}

}  // namespace

std::vector<TraceStep> trace_notes(std::span<const TraceStart> starts, const index::Graph& graph) {
  const Neighbours neighbours = neighbour_lists(graph);
  const auto weights = start_weights(starts);
  LitSet lit;
  std::vector<TraceStep> steps;

  for (const auto& entry : starts) {
    const std::string& start = entry.first;
    if (lit.contains(start)) continue;
    // The table's weight, not the entry's: a start listed twice keeps its larger weight.
    const double w = weights.at(start);
    auto path = lit.empty() ? std::vector<std::string_view>{} : path_to_lit(start, neighbours, lit);
    if (path.empty()) {
      lit.insert(start);
      steps.push_back({std::nullopt, start, w, false});
      continue;
    }
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
      std::string to(path[i + 1]);
      if (!lit.insert(to).second) continue;
      auto weight = weights.find(path[i + 1]);
      const bool is_start = weight != weights.end();
      steps.push_back(
          {std::string(path[i]), std::move(to), is_start ? weight->second : 0.0, !is_start});
    }
  }
  return steps;
}

void to_json(nlohmann::ordered_json& j, const TraceStep& s) {
  j = nlohmann::ordered_json::object();
  j["from"] = s.from ? nlohmann::ordered_json(*s.from) : nlohmann::ordered_json(nullptr);
  j["to"] = s.to;
  j["strength"] = s.strength;
  j["via"] = s.via;
}

}  // namespace quorvane::trace
