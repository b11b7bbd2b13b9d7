// The end of every answer: the answer's citations become numbered sources, the "sources"
// and the final "lit" event go to the page, and the conversation takes the new turn. Runs on
// the thread of the ask; lookups take the facade's index mutex per call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/ask/records.h"
#include "core/ask/seen.h"
#include "core/facade/quorvane.h"

namespace quorvane::ask {

// One source per distinct note the text cites (see cited_names), numbered 1, 2, ... in the
// order of first citation, without limit. Each cited name, trimmed, is looked up in the
// ledger first (Seen::named), then in the index (Quorvane::find_note). Names that find no
// note and failed lookups are skipped silently, leaving no gap in the numbering. Never fails.
std::vector<Source> sources(Quorvane& q, const Caller& caller, std::string_view answer_text,
                            const Seen& seen);

// Ends an answer: trims the reply text, finds its sources over the thread's ledger and the
// answer's own, sends "sources" (also when empty) and then "lit" with the trace of the
// answer's notes and the cited ones (cited 1.0, opened 0.3, found 0.08). Only when both were
// delivered does the thread change: the turn (question, answer) is appended, the oldest
// beyond five are dropped, and the answer's ledger is merged into the thread's. Returns the
// Answer, or Stopped when the sink refused an event (the thread then stays as it was).
Outcome finish(Quorvane& q, const Caller& caller, Thread& thread, std::string question,
               std::string reply_text, Seen answer_seen, const Sink& sink);

}  // namespace quorvane::ask
