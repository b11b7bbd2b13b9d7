// NoteMeta: what a note's text declares (title, tags, links, aliases, ids, times, status and
// the other front-matter keys the system reads). `meta` reads it leniently: it never fails,
// and a value that cannot be read counts as absent. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/note/front_matter.h"

namespace quorvane::note {

// Dates and intervals stay the text the note holds; nothing checks or converts them.
struct NoteMeta {
  std::optional<std::string> id;
  // Always present: the "title" entry, else the first level-1 heading outside code, else the
  // default title passed to `meta`.
  std::string title;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  std::optional<std::string> source;
  // The "tags" entry, then the inline tags of the body not yet in the list (exact,
  // case-sensitive comparison).
  std::vector<std::string> tags;
  std::optional<std::string> kind;
  std::optional<std::string> status;
  // Decimal integer text ("+"/"-" then ASCII digits); anything else is none. Not clamped.
  std::optional<std::int64_t> importance;
  std::optional<std::string> verified;
  std::optional<std::string> review_every;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_to;
  std::optional<std::string> supersedes;
  std::optional<std::string> superseded_by;
  // Wiki-link targets of the body outside code: trimmed, non-empty, distinct, in order of
  // first appearance.
  std::vector<std::string> links;
  // The "aliases" entry, or "alias" only when "aliases" is absent: trimmed, non-empty,
  // distinct, in written order.
  std::vector<std::string> aliases;

  friend bool operator==(const NoteMeta&, const NoteMeta&) = default;
};

// Reads a note's metadata. `default_title` is the note's file name without its extension;
// it becomes the title when neither the front matter nor a level-1 heading gives one.
// Never fails.
NoteMeta meta(std::string_view text, std::string_view default_title);
// The same from a text already split at its front matter (what `split` returns for it), so a
// caller that needs the split too parses the front matter once.
NoteMeta meta(const Parsed& parsed, std::string_view default_title);

}  // namespace quorvane::note
