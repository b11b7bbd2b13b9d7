/*
 * Classes a cortex-relative path by its first component: folder_of splits it with path_components
 * and matches the first part through folder_parse, with User for whatever does not match.
 */
#include "core/folder/folder.h"

#include "core/util/unicode.h"

namespace quorvane {

std::string_view folder_text(Folder f) {
  switch (f) {
    case Folder::Memory: return "memory";
    case Folder::Decisions: return "decisions";
    case Folder::Facts: return "facts";
    case Folder::Assets: return "assets";
    case Folder::User: return "user";
  }
  return "user";
}

std::optional<Folder> folder_parse(std::string_view s) {
  if (s == "memory") return Folder::Memory;
  if (s == "decisions") return Folder::Decisions;
  if (s == "facts") return Folder::Facts;
  if (s == "assets") return Folder::Assets;
  if (s == "user") return Folder::User;
  return std::nullopt;
}

// The returned views point into the caller's characters, so that buffer must outlive the result.
std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path[0] == '/') {
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  // A leading "/" already takes the first place, so "/./a" gives "/" and "a", while "./a" keeps
  // its ".".
  bool first = out.empty();
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (!part.empty()) {
      // A "." is kept only as the very first component (the current-folder marker).
      if (part != "." || first) out.push_back(part);
      first = false;
    }
    // After the last component j equals path.size(), so this step ends the loop.
    i = j + 1;
  }
  return out;
}

Folder folder_of(std::string_view rel_path) {
  auto parts = path_components(rel_path);
  // Components count, not slashes: "memory/" has one and is User, "memory//x.md" has two and is
  // Memory.
  if (parts.size() < 2) return Folder::User;
  std::string_view first = parts[0];
  if (first == "/" || first == "." || first == "..") return Folder::User;
  if (!util::valid_utf8(first)) return Folder::User;
  auto f = folder_parse(first);
  return f.value_or(Folder::User);
}

}  // namespace quorvane
