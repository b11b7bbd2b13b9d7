// The exact texts of the agents' memory notes: a decision note, a fact note, the section that
// deprecates a decision, the block a memory append adds and the lines of a fact's
// verification log. Byte for byte, since agents and people read these files directly and
// other tools parse them. Pure text functions that never fail; any thread. Times are RFC 3339
// UTC texts with whole seconds and "Z", dates "%Y-%m-%d", both passed in by the caller except
// in append_log.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/memory/records.h"

namespace quorvane::memory {

// The separator between the date or time, the author and the text: space, U+00B7, space.
inline constexpr std::string_view kSeparator = " \u00B7 ";

// Who wrote something: "agent:" + name, or "human" for no agent.
std::string author(const std::optional<std::string>& agent);

// A note's file name without its ".md" extension (any ASCII case): what a wiki link to it
// names. "decisions/0003-use-sqlite.md" gives "0003-use-sqlite".
std::string note_stem(std::string_view path);

// The cortex path of decision number n: "decisions/" + n zero-padded to at least four digits
// + "-" + slug(title) + ".md".
std::string decision_path(std::uint32_t number, std::string_view title);

// What a new note replaces: its id as the index reports it and its cortex path.
struct Replaced {
  std::string id;
  std::string path;
};

// Fresh values of a new note: its ULID, today's date and the current time (taken together),
// and the writing agent's name.
struct Stamp {
  std::string id;
  std::string today;
  std::string now;
  std::string agent;
};

// A decision note: front matter id, title (trimmed), status "accepted", date, created,
// updated, source and, when superseding, supersedes; then the heading, Context, Decision and
// Consequences sections, Alternatives considered when given and not blank, and
// "Supersedes [[stem]]." when superseding.
std::string decision_note(const Stamp& stamp, const NewDecision& decision,
                          const std::optional<Replaced>& supersedes);

// A fact note: front matter id, title (as passed), status "valid", source_ref (trimmed),
// verified, verified_by, review_every "180d", valid_from, created, updated, source and, when
// correcting, supersedes; then the heading and the trimmed claim, and "Corrects [[stem]]."
// when correcting.
std::string fact_note(const Stamp& stamp, std::string_view title, const NewFact& fact,
                      const std::optional<Replaced>& supersedes);

// text with trailing white space removed, then a blank line, "## Deprecated", a blank line
// and "<today> · <author> · <trimmed reason>".
std::string with_deprecated_section(std::string_view text, std::string_view today,
                                    const std::optional<std::string>& agent,
                                    std::string_view reason);

// text ended by a line feed (one added when missing, also to an empty text), then a blank
// line, "### <now> · <author>", a blank line and the trimmed content.
std::string with_append_block(std::string_view text, std::string_view now,
                              const std::optional<std::string>& agent, std::string_view content);

// text with trailing white space removed, a "## Verification log" heading after a blank line
// unless the text already holds the line "\n## Verification log\n", then the line
// "- <today> · <author> · <entry>". New lines always go to the very end of the note. Reads
// today's UTC date.
std::string append_log(std::string_view text, std::string_view entry,
                       const std::optional<std::string>& agent);
// The same with the date given.
std::string append_log_on(std::string_view text, std::string_view today, std::string_view entry,
                          const std::optional<std::string>& agent);

}  // namespace quorvane::memory
