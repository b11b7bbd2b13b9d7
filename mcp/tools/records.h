// The parameter records of the twelve tools. Each record lists its fields once (kFields:
// key, kind, description), and reads itself from the values that list yields, so the JSON
// Schema a client sees and the reader that checks its calls never disagree. Plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "mcp/tools/params.h"

namespace quorvane::mcp::tools {

// Has no required field, so a call whose arguments are null still reads. An unset k becomes 10 in
// the handler, which also holds the count to 1..50.
struct WakeUpParams {
  // An entry's position here is the index that from passes to Values. Inserting a field anywhere
  // but at the end shifts the indexes of all entries after it.
  static constexpr std::array<Field, 1> kFields{{
      {"k", Kind::OptionalCount, "How many items of each kind to return (default 10)."},
  }};
  std::optional<std::uint64_t> k;
  // The braces fill the members in declaration order, so kFields, the members and the indexes have
  // to stay in step.
  static WakeUpParams from(const Values& v) { return {v.optional_count(0)}; }
};

// Only query is required. The defaults named in the descriptions are not applied here: absent
// fields stay empty and search_memory fills them in.
struct SearchParams {
  static constexpr std::array<Field, 5> kFields{{
      {"query", Kind::Text, "What to look for, in natural language or keywords."},
      {"k", Kind::OptionalCount, "Maximum number of notes to return (default 10, max 100)."},
      {"folder", Kind::OptionalText,
       "Limit to a folder or subfolder, e.g. \"facts\" or \"memory/quorvane\"."},
      {"include_history", Kind::OptionalBoolean,
       "Also return retired facts and superseded or deprecated decisions."},
      {"min_relevance", Kind::OptionalNumber,
       "Only return notes at least this relevant, 0 to 1 (default 0: no\ncutoff). 0.5 keeps "
       "notes closer to the best match than to an\naverage note."},
  }};
  std::string query;
  // Empty when the key is absent or null; a given 0 stays distinct from that.
  std::optional<std::uint64_t> k;
  std::optional<std::string> folder;
  std::optional<bool> include_history;
  // Any number is accepted by the reader, whole ones included; search_memory clamps it to 0..1.
  std::optional<double> min_relevance;
  static SearchParams from(const Values& v) {
    return {v.text(0), v.optional_count(1), v.optional_text(2), v.optional_boolean(3),
            v.optional_number(4)};
  }
};

// An empty id counts as given and passes the reader, so it reaches the facade's lookup like any
// other text.
struct GetNoteParams {
  static constexpr std::array<Field, 1> kFields{{
      {"id", Kind::Text,
       "Note id, its path inside the cortex (e.g. \"memory/foo.md\"), or its title."},
  }};
  std::string id;
  static GetNoteParams from(const Values& v) { return {v.text(0)}; }
};

// Two names change on the way to the facade: write_memory stores links as the memory's related
// list and project as its folder.
struct WriteMemoryParams {
  static constexpr std::array<Field, 7> kFields{{
      {"content", Kind::Text, "The memory itself. Keep the original wording; do not paraphrase."},
      {"title", Kind::OptionalText, "Short title. Defaults to the first line of content."},
      {"kind", Kind::OptionalText, "One of: event, insight, preference, howto."},
      {"tags", Kind::OptionalTextList, ""},
      {"links", Kind::OptionalTextList, "Titles of related notes to link with [[wikilinks]]."},
      {"importance", Kind::OptionalInteger, "1 (trivia) to 5 (critical)."},
      {"project", Kind::OptionalText, "Subfolder inside memory/, e.g. a project name."},
  }};
  std::string content;
  std::optional<std::string> title;
  std::optional<std::string> kind;
  // An absent list and an empty one differ here, but write_memory turns both into an empty vector.
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> links;
  // Signed, and read over the whole 64-bit range; the scale of 1 to 5 is stated in the description
  // and the handler passes the number on unchanged.
  std::optional<std::int64_t> importance;
  std::optional<std::string> project;
  // Title, kind and project share one type, as do tags and links, so a mixed-up index among them
  // would compile and put text in the wrong member.
  static WriteMemoryParams from(const Values& v) {
    return {v.text(0),           v.optional_text(1),    v.optional_text(2), v.optional_text_list(3),
            v.optional_text_list(4), v.optional_integer(5), v.optional_text(6)};
  }
};

// Both fields are required text. Index 0 is the note to extend and index 1 the entry, the same
// order in which the handler passes them on.
struct AppendParams {
  static constexpr std::array<Field, 2> kFields{{
      {"id", Kind::Text, "Id or path of a note in memory/."},
      {"content", Kind::Text, ""},
  }};
  std::string id;
  std::string content;
  static AppendParams from(const Values& v) { return {v.text(0), v.text(1)}; }
};

// The four required texts come first and the two optional ones last. The record_decision handler
// builds its NewDecision in this same order.
struct RecordDecisionParams {
  static constexpr std::array<Field, 6> kFields{{
      {"title", Kind::Text, ""},
      {"context", Kind::Text, "Why a decision was needed."},
      {"decision", Kind::Text, "What was decided."},
      {"consequences", Kind::Text, "What follows from it, good and bad."},
      {"alternatives", Kind::OptionalText, ""},
      {"supersedes", Kind::OptionalText,
       "Id or path of the decision this replaces; it is marked superseded."},
  }};
  std::string title;
  std::string context;
  std::string decision;
  std::string consequences;
  std::optional<std::string> alternatives;
  // Stays empty when the decision replaces nothing, and is handed on that way.
  std::optional<std::string> supersedes;
  // The first four values are all plain strings, so the compiler cannot notice two of them being
  // swapped.
  static RecordDecisionParams from(const Values& v) {
    return {v.text(0), v.text(1), v.text(2), v.text(3), v.optional_text(4), v.optional_text(5)};
  }
};

// Claim and source are both required: a call without source_ref is refused by the reader and no
// fact is added.
struct AddFactParams {
  static constexpr std::array<Field, 5> kFields{{
      {"claim", Kind::Text, "One single, stable claim."},
      {"source_ref", Kind::Text,
       "Where it comes from: a URL, a file path, or \"user said on <date>\"."},
      {"title", Kind::OptionalText, ""},
      {"supersedes", Kind::OptionalText,
       "Id or path of the fact this corrects; it is retired and kept."},
      {"topic", Kind::OptionalText, "Subfolder inside facts/, e.g. \"people\"."},
  }};
  std::string claim;
  std::string source_ref;
  std::optional<std::string> title;
  std::optional<std::string> supersedes;
  std::optional<std::string> topic;
  static AddFactParams from(const Values& v) {
    return {v.text(0), v.text(1), v.optional_text(2), v.optional_text(3), v.optional_text(4)};
  }
};

// The verdict must be given explicitly. Leaving out still_true is an error, not a silent false, so
// a fact is not judged outdated through a forgotten key.
struct RevalidateParams {
  static constexpr std::array<Field, 5> kFields{{
      {"id", Kind::Text, "Id or path of the fact."},
      {"still_true", Kind::Boolean, "Whether the fact still holds after checking."},
      {"evidence", Kind::Text,
       "What you checked, e.g. \"read package.json\" or \"user confirmed today\"."},
      {"correction", Kind::OptionalText,
       "When it no longer holds: the corrected claim. Leave empty to retire it."},
      {"correction_source", Kind::OptionalText,
       "Source of the correction, if different from the evidence."},
  }};
  std::string id;
  // The initializer gives a default-constructed record a defined value; from overwrites it with
  // the value that was read.
  bool still_true = false;
  std::string evidence;
  // Matters when still_true is false: the tool's description promises that a correction supersedes
  // the fact and that without one the fact is retired.
  std::optional<std::string> correction;
  std::optional<std::string> correction_source;
  // The boolean sits between two texts, so the indexes run on across kinds: 0 is text, 1 boolean,
  // 2 text again.
  static RevalidateParams from(const Values& v) {
    return {v.text(0), v.boolean(1), v.text(2), v.optional_text(3), v.optional_text(4)};
  }
};

// The same shape as DeprecateParams but a type of its own, because the schema is built from the
// record and the descriptions speak of a fact here and of a decision there.
struct RetireParams {
  static constexpr std::array<Field, 2> kFields{{
      {"id", Kind::Text, "Id or path of the fact."},
      {"reason", Kind::Text, "Why it no longer holds."},
  }};
  std::string id;
  std::string reason;
  static RetireParams from(const Values& v) { return {v.text(0), v.text(1)}; }
};

// Names a decision where RetireParams names a fact; the handler's parameter type keeps the two
// from being exchanged in the tool table.
struct DeprecateParams {
  static constexpr std::array<Field, 2> kFields{{
      {"id", Kind::Text, "Id or path of the decision."},
      {"reason", Kind::Text, "Why it no longer applies."},
  }};
  std::string id;
  std::string reason;
  static DeprecateParams from(const Values& v) { return {v.text(0), v.text(1)}; }
};

// Nothing is required, so null arguments read. Here folder comes before k, the reverse of
// SearchParams.
struct RecentParams {
  static constexpr std::array<Field, 2> kFields{{
      {"folder", Kind::OptionalText, "One of: memory, decisions, facts."},
      {"k", Kind::OptionalCount, ""},
  }};
  std::optional<std::string> folder;
  // An unset count becomes 10 in list_recent.
  std::optional<std::uint64_t> k;
  static RecentParams from(const Values& v) { return {v.optional_text(0), v.optional_count(1)}; }
};

// Related looks its note up through the same facade call as get_note, so this id is resolved in
// the same way.
struct RelatedParams {
  static constexpr std::array<Field, 1> kFields{{
      {"id", Kind::Text, "Note id or path."},
  }};
  std::string id;
  static RelatedParams from(const Values& v) { return {v.text(0)}; }
};

}  // namespace quorvane::mcp::tools
