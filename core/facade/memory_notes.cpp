// Agent memory notes: writing a new note under memory/ (with the exact layout below),
// appending timestamped entries to one, the most recently updated notes, and the wake-up
// briefing.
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
#include "core/facade/internal/paths.h"
#include "core/facade/quorvane.h"

#include <algorithm>
#include <ctime>
#include <mutex>
#include <string>

#include <fmt/format.h>

#include "core/facade/internal/agent_memory.h"
#include "core/index/index.h"
#include "core/memory/layouts.h"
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
  std::lock_guard writes(memory_writes_mutex_);

  const std::string title = memory.title && !util::trim(*memory.title).empty()
                                ? *memory.title
                                : title_from(memory.content);
  const std::string folder = subdir(
      "memory", memory.folder ? std::optional<std::string_view>(*memory.folder) : std::nullopt);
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

  const std::string path = QV_TRY(create_at_free_path(folder, slug(title), text));
  QV_TRY(reindex(path));
  return find(path);
}

Result<std::string> Quorvane::create_at_free_path(std::string_view folder, std::string_view stem,
                                                  std::string_view text) {
  QV_TRY(internal::require_utf8(text));
  const FreePath first = QV_TRY(unique_path(folder, stem));
  if (stem.empty()) stem = "untitled";
  std::string rel = first.rel;
  for (std::uint64_t n = first.number.value_or(1);;) {
    auto created = cortex_.create_bytes(rel, text);
    if (created) return rel;
    if (!internal::path_taken(created.error())) return std::unexpected(created.error());
    // Taken since unique_path looked (or by an entry it does not see, such as a dangling
    // link): go on from the next number, never back to a name already tried.
    do {
      rel = fmt::format("{}/{}-{}.md", folder, stem, ++n);
    } while (cortex_.exists(rel));
  }
}

Result<index::NoteSummary> Quorvane::append_to_note(const Caller& caller,
                                                    std::string_view reference,
                                                    std::string_view content) {
  std::lock_guard writes(memory_writes_mutex_);
  const index::NoteSummary note = QV_TRY(find(reference));
  switch (note.folder) {
    case Folder::User:
      return std::unexpected(Error::access_denied(
          note.path + " is one of the user's own notes; agents can read it but not change it"));
    case Folder::Decisions:
    case Folder::Facts:
    case Folder::Assets:
      return std::unexpected(
          Error::invalid(fmt::format("{} is in {}/, which is never appended to: supersede it "
                                     "instead",
                                     note.path, folder_text(note.folder))));
    case Folder::Memory:
      break;
  }
  if (!caller) QV_TRY(require_write(caller, Folder::Memory));

  // Compare-and-swap: an entry another agent appended meanwhile is read again and kept.
  QV_TRY(rewrite_note(note.path, [&](const std::string& old_text) -> Result<std::string> {
    std::string text = memory::with_append_block(old_text, util::rfc3339_now(), caller, content);
    // Read again: the entry's own time stamp is taken first.
    return note::set_fields(text, {{"updated", util::rfc3339_now()}});
  }));
  QV_TRY(reindex(note.path));
  return find(note.path);
}

Result<std::vector<index::NoteSummary>> Quorvane::recent(std::optional<Folder> folder,
                                                         std::size_t k) {
  return with_index([&](index::Index& ix) { return ix.recent(folder, k); });
}

Result<Briefing> Quorvane::wake_up(std::size_t k) {
  const auto cut = [k](std::vector<index::NoteSummary>& list) {
    if (list.size() > k) list.resize(k);
  };
  return with_index([&](index::Index& ix) -> Result<Briefing> {
    Briefing b;
    b.facts = QV_TRY(ix.with_status(Folder::Facts, "valid"));
    cut(b.facts);
    b.decisions = QV_TRY(ix.with_status(Folder::Decisions, "accepted"));
    std::stable_sort(
        b.decisions.begin(), b.decisions.end(),
        [](const index::NoteSummary& a, const index::NoteSummary& c) { return a.path > c.path; });
    cut(b.decisions);
    b.recent_memories = QV_TRY(ix.recent(Folder::Memory, k));
    b.facts_due = QV_TRY(ix.with_status(Folder::Facts, "needs-review"));
    return b;
  });
}

}  // namespace quorvane
