// The move journal, private to the facade: the plan of a running move or undo, kept on disk
// at ".quorvane/move.journal" so that one cut off by a crash can be finished by the next
// program that opens (or rescans) the cortex.
//
// Threads: a MoveJournal is owned by one thread. Programs tell a running move from an
// interrupted one by an exclusive lock (flock) that the writer holds on the file for as long
// as its move runs; the kernel drops it when the process dies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error/error.h"

namespace quorvane::internal {

// A note the move rewrites: its path after the move, the path it had before (its relative
// links are read from there), and the SHA-256 of its text before the move. any_text marks a
// note that kept changing under the move, so that its links were never rewritten: it is
// rewritten from whatever text it holds when the move is finished.
struct PlannedRewrite {
  std::string path;
  std::string old_path;
  std::string digest;
  bool any_text = false;

  friend bool operator==(const PlannedRewrite&, const PlannedRewrite&) = default;
};

// A note an undo gives back its text before the move: its path now, the SHA-256 of the text
// the move wrote into it (only a note that still holds that text is restored), and that
// text before.
struct PlannedRestore {
  std::string path;
  std::string digest;
  std::string before;

  friend bool operator==(const PlannedRestore&, const PlannedRestore&) = default;
};

// What a journal finishes: a move (from to to), or the undo of one (to back to from).
enum class PlanKind { Move, Undo };

struct MovePlan {
  PlanKind kind = PlanKind::Move;
  // The cortex-relative path of the moved item before and after the move (an undo's plan
  // names the move it undoes).
  std::string from;
  std::string to;
  // Every file that moves, (old path, new path).
  std::vector<std::pair<std::string, std::string>> moved;
  // Link keys whose wiki links follow the move, with the new stem of each.
  std::vector<std::pair<std::string, std::string>> titles;
  std::vector<PlannedRewrite> notes;
  // An undo's notes, in the order they are restored.
  std::vector<PlannedRestore> restores;

  friend bool operator==(const MovePlan&, const MovePlan&) = default;
};

// The journal's text (JSON) and back; Io "the move journal is damaged" for text that is not
// a plan.
std::string plan_text(const MovePlan& plan);
[[nodiscard]] Result<MovePlan> parse_plan(std::string_view text);

class MoveJournal {
 public:
  // Writes the plan durably to data_dir/move.journal (a synced temporary file renamed into
  // place, then the folder synced) and holds its lock. Invalid "another move is in progress"
  // when another program holds a journal there; Io when it cannot be written.
  [[nodiscard]] static Result<MoveJournal> write(const std::filesystem::path& data_dir,
                                                 const MovePlan& plan);

  // The journal of an interrupted move, taken over with its lock, and its plan. None when
  // there is no journal or a running program holds it. A journal that cannot be read as a
  // plan is removed (no file was changed before it was complete) and none returned.
  [[nodiscard]] static Result<std::optional<std::pair<MoveJournal, MovePlan>>> take_interrupted(
      const std::filesystem::path& data_dir);

  MoveJournal(MoveJournal&& other) noexcept;
  MoveJournal& operator=(MoveJournal&&) = delete;
  MoveJournal(const MoveJournal&) = delete;
  MoveJournal& operator=(const MoveJournal&) = delete;
  // Removes the journal, then releases the lock: a move that returns, even with an error, is
  // over. Only a crash leaves the journal behind.
  ~MoveJournal();

  // Replaces the plan in place, durably (as write does), keeping the lock throughout. Io when
  // it cannot be written; the journal then still holds the plan before.
  [[nodiscard]] Result<void> rewrite(const MovePlan& plan);

  // Releases the lock and leaves the journal in place, for a move that could not be finished
  // now and must be finished later.
  void keep();

 private:
  MoveJournal(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}

  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace quorvane::internal
