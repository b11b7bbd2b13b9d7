// Undo: the in-memory record of the last relocation (a move or rename of a note or folder),
// which the facade keeps for one undo. Never written to disk; a cortex opened anew starts
// without one. Plain values; the facade guards its one record with a mutex of its own.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorvane {

// A note whose text the relocation changed, at its path after the move.
struct UndoEdit {
  std::string path;
  std::string before;
  std::string after;

  friend bool operator==(const UndoEdit&, const UndoEdit&) = default;
};

struct Undo {
  // The cortex-relative path before the move, and after it.
  std::string from;
  std::string to;
  // Every file that moved, as (old path, new path), in the order of the moved files.
  std::vector<std::pair<std::string, std::string>> moved;
  // Every note whose text changed, in the order they were changed.
  std::vector<UndoEdit> edits;
  // Taken from the facade's counter; unique while the cortex stays open.
  std::uint64_t id = 0;

  friend bool operator==(const Undo&, const Undo&) = default;
};

}  // namespace quorvane
