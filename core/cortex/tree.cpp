// The folder tree the explorer shows, rebuilt from the file system on every call: one listing
// per folder, no cache, sort keys computed once per entry, stable sorts throughout so names
// that differ only in letter case keep the order the folder listed them in.
#include "core/cortex/tree_entry.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/cortex/cortex.h"
#include "core/cortex/internal/walk.h"
#include "core/util/unicode.h"

namespace fs = std::filesystem;

namespace quorvane {

namespace {

struct Keyed {
  int rank = 3;
  bool is_file = false;
  // The name in Unicode lower case; UTF-8 byte order is code point order.
  std::string key;
  TreeEntry entry;
};

bool by_kind_then_name(const Keyed& a, const Keyed& b) {
  return std::tie(a.is_file, a.key) < std::tie(b.is_file, b.key);
}

// The agent folders lead and attachments close the top level; everything else sits between.
int top_level_rank(const TreeEntry& e) {
  if (!e.is_dir) return 3;
  if (e.name == "memory") return 0;
  if (e.name == "decisions") return 1;
  if (e.name == "facts") return 2;
  if (e.name == "assets") return 99;
  return 3;
}

std::vector<TreeEntry> unwrap(std::vector<Keyed>& keyed) {
  std::vector<TreeEntry> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.entry));
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TreeEntry& e) {
  j = nlohmann::ordered_json::object();
  j["path"] = e.path;
  j["name"] = e.name;
  j["is_dir"] = e.is_dir;
  j["folder"] = std::string(folder_text(e.folder));
  j["children"] = e.children;
}

std::vector<TreeEntry> Cortex::tree_at(const fs::path& folder) const {
  std::vector<Keyed> keyed;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string raw_name = it->path().filename().native();
    if (internal::is_hidden_name(raw_name)) continue;
    auto rel = relative(it->path());
    if (!rel) continue;
    std::error_code type_ec;
    fs::file_status st = it->symlink_status(type_ec);
    if (type_ec) continue;

    TreeEntry e;
    e.is_dir = fs::is_directory(st);
    e.folder = folder_of(*rel + "/x");
    if (!e.is_dir && !internal::has_md_extension(raw_name) && e.folder != Folder::Assets) continue;
    e.path = std::move(*rel);
    e.name = util::lossy(raw_name);
    if (e.is_dir) e.children = tree_at(it->path());

    Keyed k;
    k.is_file = !e.is_dir;
    k.key = util::to_lower(e.name);
    k.entry = std::move(e);
    keyed.push_back(std::move(k));
  }
  std::stable_sort(keyed.begin(), keyed.end(), by_kind_then_name);
  return unwrap(keyed);
}

std::vector<TreeEntry> Cortex::tree() const {
  std::vector<TreeEntry> top = tree_at(root_);
  std::vector<Keyed> keyed;
  keyed.reserve(top.size());
  for (TreeEntry& e : top) {
    Keyed k;
    k.rank = top_level_rank(e);
    k.is_file = !e.is_dir;
    k.key = util::to_lower(e.name);
    k.entry = std::move(e);
    keyed.push_back(std::move(k));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    return std::tie(a.rank, a.is_file, a.key) < std::tie(b.rank, b.is_file, b.key);
  });
  return unwrap(keyed);
}

}  // namespace quorvane
