// Building the note graph from the index tables, its cache, the tag counts and the
// attachment nodes.
//
// Nodes are addressed by their position in the node list through hash tables keyed by id and
// by link key, so a build is linear in notes, tags, aliases and links plus one sort of the
// edge pairs.
#include "core/index/graph.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/note_summary.h"
#include "core/index/review.h"

namespace quorvane::index {
namespace {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class V>
using TextMap = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

// The statements go through the connection's statement cache, which needs texts that live as
// long as the connection; the node statement splices in the shared SQL pieces once.
const std::string& nodes_sql() {
  static const std::string sql = "SELECT n.id, n.title, n.path, n.folder, " +
                                 std::string(kEffectiveStatus) +
                                 ", n.stem_key, n.title_key FROM notes n WHERE " +
                                 std::string(kNotAttachment) + " ORDER BY n.path";
  return sql;
}
constexpr std::string_view kTagsSql = "SELECT note_id, tag FROM tags ORDER BY rowid";
constexpr std::string_view kAliasesSql = "SELECT note_id, alias FROM aliases ORDER BY rowid";
constexpr std::string_view kLinksSql = "SELECT from_id, target_key FROM links";
constexpr std::string_view kAssetsSql = "SELECT DISTINCT note_id, path FROM assets ORDER BY path";

constexpr std::string_view kAssetPrefix = "asset:";

// Appends the second column of every row whose first column names a node to that node's
// list (tags or aliases), in row order. Rows of notes that are not nodes are skipped.
Result<void> read_lists(Database& db, std::string_view sql, const TextMap<std::size_t>& ids,
                        std::vector<GraphNode>& nodes, std::vector<std::string> GraphNode::*list) {
  auto stmt = QV_TRY(db.cached(sql));
  while (QV_TRY(stmt.step())) {
    const std::string_view note_id = QV_TRY(text(stmt, 0));
    const std::string_view value = QV_TRY(text(stmt, 1));
    if (auto it = ids.find(note_id); it != ids.end()) {
      (nodes[it->second].*list).emplace_back(value);
    }
  }
  return {};
}

// The graph entry for the current data version and UTC date: the cached one when it is still
// current, else a freshly built one, stored in the slot.
Result<std::shared_ptr<const CachedGraph>> current_graph(Index& index) {
  const std::int64_t version = QV_TRY(index.data_version());
  std::string date = today();
  auto& slot = index.graph_cache();
  if (auto entry = slot.get(version); entry && entry->date == date) return entry;
  auto built = QV_TRY(build_graph(index));
  auto entry = std::make_shared<const CachedGraph>(CachedGraph{std::move(date), std::move(built)});
  slot.put(version, entry);
  return entry;
}

}  // namespace

Result<Graph> build_graph(Index& index) {
  Database& db = index.database();
  Graph g;
  TextMap<std::vector<std::size_t>> by_key;
  TextMap<std::size_t> by_id;

  {
    auto stmt = QV_TRY(db.cached(nodes_sql()));
    while (QV_TRY(stmt.step())) {
      GraphNode node;
      node.id = QV_TRY(text(stmt, 0));
      node.title = QV_TRY(text(stmt, 1));
      node.path = QV_TRY(text(stmt, 2));
      const std::string_view folder = QV_TRY(text(stmt, 3));
      node.folder = folder_parse(folder).value_or(Folder::User);
      node.status = stmt.column_optional_text(4);
      const std::string_view stem_key = QV_TRY(text(stmt, 5));
      const std::string_view title_key = QV_TRY(text(stmt, 6));

      const std::size_t at = g.nodes.size();
      by_key[std::string(stem_key)].push_back(at);
      if (title_key != stem_key) by_key[std::string(title_key)].push_back(at);
      by_id[node.id] = at;
      g.nodes.push_back(std::move(node));
    }
  }

  QV_TRY(read_lists(db, kTagsSql, by_id, g.nodes, &GraphNode::tags));
  QV_TRY(read_lists(db, kAliasesSql, by_id, g.nodes, &GraphNode::aliases));

  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  {
    auto stmt = QV_TRY(db.cached(kLinksSql));
    while (QV_TRY(stmt.step())) {
      const std::string_view from_id = QV_TRY(text(stmt, 0));
      const std::string_view target_key = QV_TRY(text(stmt, 1));
      auto from = by_id.find(from_id);
      if (from == by_id.end()) continue;
      auto targets = by_key.find(target_key);
      if (targets == by_key.end()) continue;
      for (std::size_t to : targets->second) {
        if (to != from->second) pairs.emplace_back(from->second, to);
      }
    }
  }

  // One edge per ordered pair, however many links or keys produced it.
  std::sort(pairs.begin(), pairs.end());
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  g.edges.reserve(pairs.size());
  for (auto [from, to] : pairs) {
    ++g.nodes[from].degree;
    ++g.nodes[to].degree;
    g.edges.push_back({g.nodes[from].id, g.nodes[to].id});
  }
  return g;
}

Result<Graph> graph(Index& index) {
  auto entry = QV_TRY(current_graph(index));
  return entry->graph;
}

Result<std::vector<TagCount>> tag_counts(Index& index) {
  auto entry = QV_TRY(current_graph(index));
  TextMap<std::uint32_t> counts;
  std::vector<std::string_view>
      order;  // first appearance, so the result does not depend on hashing
  for (const auto& node : entry->graph.nodes) {
    for (std::size_t i = 0; i < node.tags.size(); ++i) {
      const std::string& tag = node.tags[i];
      // A tag listed twice on one note still counts that note once.
      if (std::find(node.tags.begin(), node.tags.begin() + i, tag) != node.tags.begin() + i) {
        continue;
      }
      auto [it, inserted] = counts.try_emplace(tag, 0);
      if (inserted) order.push_back(it->first);
      ++it->second;
    }
  }
  std::vector<TagCount> out;
  out.reserve(order.size());
  for (std::string_view tag : order) out.push_back({std::string(tag), counts.find(tag)->second});
  std::stable_sort(out.begin(), out.end(), [](const TagCount& a, const TagCount& b) {
    return a.count != b.count ? a.count > b.count : a.tag < b.tag;
  });
  return out;
}

Result<void> add_assets(Index& index, Graph& g, const PathExists& exists) {
  // Read every row before touching the graph, so a failed read leaves it as it was.
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto stmt = QV_TRY(index.database().cached(kAssetsSql));
    while (QV_TRY(stmt.step())) {
      const std::string_view note_id = QV_TRY(text(stmt, 0));
      const std::string_view path = QV_TRY(text(stmt, 1));
      rows.emplace_back(note_id, path);
    }
  }

  TextMap<std::size_t> by_id;
  for (std::size_t i = 0; i < g.nodes.size(); ++i) by_id[g.nodes[i].id] = i;
  TextMap<bool> found;
  for (auto& [note_id, path] : rows) {
    auto note_it = by_id.find(note_id);
    if (note_it == by_id.end()) continue;
    // A position, not the iterator: adding the attachment's id below may rehash the table.
    const std::size_t note = note_it->second;
    auto known = found.find(path);
    if (known == found.end()) known = found.emplace(path, exists(path)).first;
    if (!known->second) continue;

    std::string asset_id = std::string(kAssetPrefix) + path;
    auto [asset, inserted] = by_id.try_emplace(asset_id, g.nodes.size());
    if (inserted) {
      GraphNode node;
      node.id = asset_id;
      const auto slash = path.rfind('/');
      node.title = slash == std::string::npos ? path : path.substr(slash + 1);
      node.path = path;
      node.folder = Folder::Assets;
      g.nodes.push_back(std::move(node));
    }
    ++g.nodes[note].degree;
    ++g.nodes[asset->second].degree;
    g.edges.push_back({note_id, std::move(asset_id)});
  }
  return {};
}

}  // namespace quorvane::index
