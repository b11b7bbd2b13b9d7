// JSON forms of the note-graph records.
#include "core/index/graph_types.h"

#include <nlohmann/json.hpp>

namespace quorvane::index {

void to_json(nlohmann::ordered_json& j, const GraphNode& n) {
  j = nlohmann::ordered_json::object();
  j["id"] = n.id;
  j["title"] = n.title;
  j["path"] = n.path;
  j["folder"] = folder_text(n.folder);
  j["status"] = n.status ? nlohmann::ordered_json(*n.status) : nlohmann::ordered_json(nullptr);
  j["degree"] = n.degree;
  j["tags"] = n.tags;
  // The page treats a missing list as empty; leaving it out keeps large graphs small.
  if (!n.aliases.empty()) j["aliases"] = n.aliases;
}

void to_json(nlohmann::ordered_json& j, const GraphEdge& e) {
  j = nlohmann::ordered_json::object();
  j["source"] = e.source;
  j["target"] = e.target;
}

void to_json(nlohmann::ordered_json& j, const Graph& g) {
  j = nlohmann::ordered_json::object();
  j["nodes"] = g.nodes;
  j["edges"] = g.edges;
}

void to_json(nlohmann::ordered_json& j, const TagCount& t) {
  j = nlohmann::ordered_json::object();
  j["tag"] = t.tag;
  j["count"] = t.count;
}

}  // namespace quorvane::index
