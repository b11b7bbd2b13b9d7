// Folder: the class of a cortex-relative path. The class decides who may write a path, how
// the folder tree is ordered, which files are attachments, and is stored as text in the index.
// Pure values; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane {

// In this order; the order is part of the type's contract.
enum class Folder : std::uint8_t { Memory, Decisions, Facts, Assets, User };

// The text form: "memory", "decisions", "facts", "assets", "user".
std::string_view folder_text(Folder f);

// The Folder whose text form equals s exactly (lower case, no spaces), or none.
std::optional<Folder> folder_parse(std::string_view s);

// The class of a cortex-relative path: only what lies below one of the four managed top-level
// folders takes its class; the folder itself, paths starting with "/", "." or "..", and
// everything else are User.
Folder folder_of(std::string_view rel_path);

// Whether the class belongs to agents (memory, decisions, facts).
inline bool is_agent_folder(Folder f) {
  return f == Folder::Memory || f == Folder::Decisions || f == Folder::Facts;
}

// Splits a path the way a file-system path is split: "/" separates, empty components and "."
// components after the first are dropped, a leading "/" becomes the component "/" and a
// leading "." stays as ".". Shared by the path checks of the cortex.
std::vector<std::string_view> path_components(std::string_view path);

}  // namespace quorvane
