// NewMemory: what an agent asks to remember, the input of Quorvane::write_memory. The memory
// server fills it from a tool call; the desktop's save-answer fills content, title and kind.
// A plain value; the operation takes it over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane {

struct NewMemory {
  // The memory itself; must hold more than white space.
  std::string content;
  // None, or only white space, means a title taken from the content.
  std::optional<std::string> title;
  // Written to the front matter as given; an empty kind writes nothing.
  std::optional<std::string> kind;
  // Normalised before writing: "#"s and anything but letters, digits, "-", "/" and "_" go.
  std::vector<std::string> tags;
  // Titles of other notes, written as wiki links under the content.
  std::vector<std::string> related;
  // A sub-folder of memory/, "/" between its parts; each part is slugged.
  std::optional<std::string> folder;
  // Written clamped to 1..5.
  std::optional<std::int64_t> importance;
};

}  // namespace quorvane
