// Test-only observation points of the facade. Not part of its interface; production code
// never sets them.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace quorvane::internal {

// Called after each committed run (one transaction) of a rescan with the number of files in
// it. Set it only while no rescan runs.
extern std::atomic<void (*)(std::size_t files)> test_on_rescan_run;

// Called after each run of a rescan was read and prepared, before it is stored, with the
// number of files in it. Set it only while no rescan runs.
extern std::atomic<void (*)(std::size_t files)> test_on_rescan_prepared;

// Called by a move after its journal is written, after the rename, and after each note it
// rewrote. Set it only while no move runs.
extern std::atomic<void (*)()> test_on_move_step;

// Called by a search on its reader, before it finds its keyword list, with the question's
// text. Set it only while no search runs.
extern std::atomic<void (*)(const std::string& question)> test_on_keyword_list;

}  // namespace quorvane::internal
