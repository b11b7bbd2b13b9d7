// Moved: the reply of every move, rename and undo of a note or folder. The desktop program
// replies it unchanged as JSON; the page passes `undo` back to undo the change. A plain
// value; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace quorvane {

struct Moved {
  // The cortex-relative path of the moved item after the operation (after an undo: the path
  // it has again).
  std::string path;
  // The other notes whose text the operation changed, in the order they were changed.
  std::vector<std::string> updated;
  // The id that undoes this change; none for an undo and for a move that moved nothing.
  std::optional<std::uint64_t> undo;

  friend bool operator==(const Moved&, const Moved&) = default;
};

// {"path", "updated", "undo"} in that order; "undo" is null when absent.
void to_json(nlohmann::ordered_json& j, const Moved& m);

}  // namespace quorvane
