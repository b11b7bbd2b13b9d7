// Agent memory notes: the one facade operation that writes a new note under memory/, and
// the exact layout of that note.
//
// Layout, byte for byte:
//   ---
//   id: <ULID>
//   created: <time>
//   updated: <time>
//   source: agent:<name>
//   kind: <kind>                 only when given and not empty
//   importance: <1..5>           only when given
//   tags: [<a>, <b>]             only when a tag survives normalisation
//   ---
//   (empty line)
//   # <title>
//   (empty line)
//   <content, trimmed>
//   (empty line, then "Related: [[x]], [[y]]")   only when related titles are given
// The title lives only in the heading; the metadata reader takes it from there.
#include "core/facade/quorvane.h"

#include <algorithm>
#include <string>

#include "core/note/edit.h"
#include "core/util/time.h"
#include "core/util/ulid.h"
#include "core/util/unicode.h"

namespace quorvane {
namespace {

// A tag trimmed, stripped of its leading "#"s and of every character but letters and digits
// (any script), "-", "/" and "_". May come out empty.
std::string normalise_tag(std::string_view tag) {
  std::string_view t = util::trim(tag);
  while (!t.empty() && t.front() == '#') t.remove_prefix(1);
  std::string out;
  for (std::size_t i = 0; i < t.size();) {
    const char32_t c = util::next_char(t, i);
    if (util::is_alphanumeric(c) || c == U'-' || c == U'/' || c == U'_') util::append_utf8(out, c);
  }
  return out;
}

// Puts the tags line just before the closing "---" of a front matter that set_fields wrote
// (which ends with "---" and a line feed). The tags are written as they are, unquoted:
// normalisation left nothing that needs quoting inside a flow sequence.
void insert_tags(std::string& text, const std::vector<std::string>& tags) {
  std::vector<std::string> kept;
  for (const std::string& tag : tags) {
    std::string t = normalise_tag(tag);
    if (!t.empty()) kept.push_back(std::move(t));
  }
  if (kept.empty()) return;
  std::string line = "tags: [";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) line += ", ";
    line += kept[i];
  }
  line += "]\n";
  const auto closing = text.rfind("---\n");
  text.insert(closing == std::string::npos ? text.size() : closing, line);
}

}  // namespace

Result<index::NoteSummary> Quorvane::write_memory(const Caller& caller, NewMemory memory) {
  if (!caller) {
    return std::unexpected(
        Error::access_denied("memory/ is managed by your agents; ask an agent to change it"));
  }
  const std::string_view content = util::trim(memory.content);
  if (content.empty()) return std::unexpected(Error::invalid("content is empty"));

  const std::string title = memory.title && !util::trim(*memory.title).empty()
                                ? *memory.title
                                : title_from(memory.content);
  const std::string folder = subdir(
      "memory", memory.folder ? std::optional<std::string_view>(*memory.folder) : std::nullopt);
  const FreePath path = QV_TRY(unique_path(folder, slug(title)));

  const std::string now = util::rfc3339_now();
  note::Fields fields = {
      {"id", util::new_ulid()},
      {"created", now},
      {"updated", now},
      {"source", "agent:" + *caller},
  };
  if (memory.kind && !memory.kind->empty()) fields.emplace_back("kind", *memory.kind);
  if (memory.importance) {
    fields.emplace_back("importance",
                        std::to_string(std::clamp<std::int64_t>(*memory.importance, 1, 5)));
  }
  std::string text = note::set_fields("", fields);
  insert_tags(text, memory.tags);

  text += "\n# ";
  text += title;
  text += "\n\n";
  text += content;
  text += "\n";
  if (!memory.related.empty()) {
    text += "\nRelated: ";
    for (std::size_t i = 0; i < memory.related.size(); ++i) {
      if (i > 0) text += ", ";
      text += "[[";
      text += util::trim(memory.related[i]);
      text += "]]";
    }
    text += "\n";
  }

  QV_TRY(cortex_.write_bytes(path.rel, text));
  QV_TRY(reindex(path.rel));
  return find(path.rel);
}

}  // namespace quorvane
