// Scheduling priority of background work. Long computations that nobody waits for (embedding a
// whole cortex can take hours) run below normal priority, so that the program's own foreground
// threads, and the user's other programs, get a processor at once when they want one.
// Thread-safe: each call changes only the calling thread.
#pragma once

namespace quorvane::util {

// The nice value of background threads. At 10 a thread gets about a tenth of a processor that a
// thread of normal priority also wants (scheduler weights 110 against 1024), yet runs at full
// speed on an otherwise idle machine. Lower priorities (up to 19) would all but stop the work
// while any other program is busy.
inline constexpr int kBackgroundNice = 10;

// Gives the calling thread, not the whole process, at least background niceness: a thread
// already nicer (the program was started with `nice`) keeps its value. Needs no privilege. A
// failure is ignored: it changes how fast the work runs, not what it does.
void set_background_priority();

// The nice value of the calling thread.
int thread_nice();

}  // namespace quorvane::util
