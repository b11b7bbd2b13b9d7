// TreeEntry: one folder, note or attachment of the cortex's folder tree, as the explorer shows
// it. Built by Cortex::tree and Cortex::tree_at; plain values, any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/folder/folder.h"

namespace quorvane {

struct TreeEntry {
  // Cortex-relative, "/"-separated.
  std::string path;
  // The name as on disk, extension included; bytes that are not UTF-8 become U+FFFD.
  std::string name;
  // True only for a real folder: a symbolic link to a folder is a file.
  bool is_dir = false;
  // The class of what lies inside or at this entry: folder_of(path + "/x").
  Folder folder = Folder::User;
  // A folder's entries, sorted; empty for a file.
  std::vector<TreeEntry> children;

  friend bool operator==(const TreeEntry&, const TreeEntry&) = default;
};

// {"path", "name", "is_dir", "folder", "children"} in that order; found by nlohmann through ADL,
// so `nlohmann::ordered_json j = entries;` works for one entry and for a list.
void to_json(nlohmann::ordered_json& j, const TreeEntry& e);

}  // namespace quorvane
