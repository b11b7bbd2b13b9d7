// The records of the agents' memory operations: what an agent passes to record a decision,
// add a fact or report a fact's check, and the wake-up briefing it reads back. The field
// names are the memory server's tool parameter names. Plain values; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/index/note_summary.h"

namespace quorvane::memory {

// A decision to record as a numbered note in decisions/.
struct NewDecision {
  // Must hold more than white space; written trimmed, and its slug names the file.
  std::string title;
  // Why a decision was needed; may be blank.
  std::string context;
  // What was decided; must hold more than white space.
  std::string decision;
  // What follows from it; may be blank.
  std::string consequences;
  // The alternatives considered; absent or blank writes no section.
  std::optional<std::string> alternatives;
  // The id or cortex path of the decision this one replaces.
  std::optional<std::string> supersedes;
};

// A fact to add as one note in facts/.
struct NewFact {
  // The one claim; must hold more than white space. Written trimmed.
  std::string claim;
  // Where the claim comes from; must hold more than white space. Written trimmed.
  std::string source_ref;
  // Absent or blank: the title is made from the claim. Otherwise written exactly as given.
  std::optional<std::string> title;
  // The id or cortex path of the fact this one corrects.
  std::optional<std::string> supersedes;
  // A sub-folder of facts/ ("people/family"), each "/"-part slugged; ignored when superseding.
  std::optional<std::string> topic;
};

// The outcome of checking a fact against its source.
struct Revalidation {
  bool still_true = false;
  // What was looked at; must hold more than white space.
  std::string evidence;
  // When it no longer holds: the corrected claim. Absent or blank retires the fact instead.
  std::optional<std::string> correction;
  // The correction's source when it differs from the evidence. Present but blank is refused.
  std::optional<std::string> correction_source;
};

// What an agent reads at the start of a session.
struct Briefing {
  // Valid facts by path, at most k.
  std::vector<index::NoteSummary> facts;
  // Accepted decisions by path descending (newest numbers first), at most k.
  std::vector<index::NoteSummary> decisions;
  // Notes of memory/, most recently updated first, at most k (at least one).
  std::vector<index::NoteSummary> recent_memories;
  // Facts due for a recheck ("needs-review"), by path, all of them.
  std::vector<index::NoteSummary> facts_due;

  friend bool operator==(const Briefing&, const Briefing&) = default;
};

// {"facts", "decisions", "recent_memories", "facts_due"} in that order, each an array of
// note summaries.
void to_json(nlohmann::ordered_json& j, const Briefing& b);

}  // namespace quorvane::memory
