// The note graph as plain records: one node per note (and, for the graph home, one per
// attachment), one edge per linked pair, and the tag counts taken over the nodes. The index
// builds and caches them (graph.h); the trace of notes over links reads them. This header
// holds data only, so pure modules can take a Graph without linking the index. Values; any
// thread may use them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/folder/folder.h"

namespace quorvane::index {

struct GraphNode {
  // The note id, or "asset:" followed by the attachment's cortex-relative path.
  std::string id;
  // The note's title, or the last "/"-separated part of an attachment's path.
  std::string title;
  std::string path;
  Folder folder = Folder::User;
  // The effective status of a note; none for an attachment.
  std::optional<std::string> status;
  // Edge ends at this node: every edge adds 1 to each of its two nodes.
  std::uint32_t degree = 0;
  std::vector<std::string> tags;
  std::vector<std::string> aliases;

  friend bool operator==(const GraphNode&, const GraphNode&) = default;
};

// Note edges run from the linking note to the linked note; attachment edges from the note to
// the attachment node.
struct GraphEdge {
  std::string source;
  std::string target;

  friend bool operator==(const GraphEdge&, const GraphEdge&) = default;
};

struct Graph {
  std::vector<GraphNode> nodes;
  std::vector<GraphEdge> edges;

  friend bool operator==(const Graph&, const Graph&) = default;
};

struct TagCount {
  std::string tag;
  // Number of graph nodes that carry the tag.
  std::uint32_t count = 0;

  friend bool operator==(const TagCount&, const TagCount&) = default;
};

// The one entry of the index's graph cache; the cache slot tags it with the data version it
// was built at. It is current while the data version and the UTC date both equal the ones it
// was built at: node statuses depend on the date.
struct CachedGraph {
  std::string date;  // "%Y-%m-%d", UTC
  Graph graph;
};

// JSON forms, keys in the order the desktop replies use. A node writes `aliases` only when
// it has some; `status` is null when absent; `folder` is its word.
void to_json(nlohmann::ordered_json& j, const GraphNode& n);
void to_json(nlohmann::ordered_json& j, const GraphEdge& e);
void to_json(nlohmann::ordered_json& j, const Graph& g);
void to_json(nlohmann::ordered_json& j, const TagCount& t);

}  // namespace quorvane::index
