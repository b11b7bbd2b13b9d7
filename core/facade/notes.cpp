// Reading one note for a caller, saving a note's whole text, and creating a user note from a
// title. Writes go through the cortex's atomic replacement and are then re-indexed; the index
// mutex is never held while a file is read or written.
#include "core/facade/quorvane.h"

#include <string>

#include <fmt/format.h>

#include "core/facade/internal/agent_memory.h"
#include "core/facade/internal/paths.h"
#include "core/index/index.h"
#include "core/note/edit.h"
#include "core/util/time.h"
#include "core/util/ulid.h"
#include "core/util/unicode.h"

namespace quorvane {
Result<NoteView> Quorvane::get_note(const Caller& caller, std::string_view text) {
  NoteView view;
  QV_TRY(with_index([&](index::Index& ix) -> Result<void> {
    auto found = QV_TRY(ix.find(text));
    if (!found) found = QV_TRY(ix.find_by_name(text));
    if (!found) return std::unexpected(Error::not_found(std::string(text)));
    if (found->folder == Folder::Assets) {
      return std::unexpected(Error::access_denied(found->path + " is not a note"));
    }
    view.backlinks = QV_TRY(ix.backlinks(found->id));
    view.outgoing = QV_TRY(ix.outgoing(found->id));
    view.tags = QV_TRY(ix.tags_of(found->id));
    view.summary = std::move(*found);
    return {};
  }));
  // Read outside the lock: a large file must not hold up searches and saves.
  view.content = QV_TRY(cortex_.read(view.summary.path));
  view.writable = require_write(caller, view.summary.folder).has_value();
  return view;
}

Result<void> Quorvane::save_note(const Caller& caller, std::string_view path,
                                 std::string_view text) {
  // The permission comes first, so a user saving "memory/x.txt" hears about the folder.
  QV_TRY(require_write(caller, target_folder(path)));
  if (!internal::path_has_md_extension(path)) {
    return std::unexpected(Error::invalid_path(std::string(path) + " is not a .md file"));
  }
  QV_TRY(internal::require_utf8(text));
  QV_TRY(cortex_.write_bytes(path, text));
  return reindex(path);
}

Result<Quorvane::Rewritten> Quorvane::rewrite_note(std::string_view path, const TextEdit& edit) {
  // Each failed attempt means another writer finished a save in the moment between our read
  // and our rename; a writer that saves faster than that for this long is not letting go.
  constexpr int kAttempts = 50;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    Rewritten out;
    out.before = QV_TRY(cortex_.read(path));
    out.after = QV_TRY(edit(out.before));
    QV_TRY(internal::require_utf8(out.after));
    if (QV_TRY(cortex_.replace_if_unchanged(path, out.before, out.after))) return out;
    // Saved or removed meanwhile: the next read tells which.
  }
  return std::unexpected(Error::invalid(
      fmt::format("{} kept changing while it was being updated; try again", path)));
}

Result<std::string> Quorvane::create_note_from(const Caller& caller, std::string_view dir,
                                               std::string_view title,
                                               const std::optional<std::string>& body) {
  dir = internal::trim_slashes(dir);
  QV_TRY(require_write(
      caller, target_folder(dir.empty() ? std::string("x.md") : std::string(dir) + "/x.md")));
  std::string name = file_name(title);
  if (name.empty()) name = "untitled";
  // Bounded: a name the free-name search sees as free but that is taken all the same (a
  // dangling link) would otherwise be chosen for ever.
  for (int attempt = 1;; ++attempt) {
    const FreePath chosen = QV_TRY(free_note_path(cortex_, dir, name));

    std::string heading(util::trim(title));
    if (chosen.number) heading += " (" + std::to_string(*chosen.number) + ")";

    const std::string now = util::rfc3339_now();
    const note::Fields fields = {{"id", util::new_ulid()}, {"created", now}, {"updated", now}};
    // With a body the title only names the file: the body keeps its own heading, if any.
    const std::string base = body ? *body : "# " + heading + "\n\n";
    const std::string text = note::set_fields(base, fields);
    QV_TRY(internal::require_utf8(text));

    // Created only while the name is free: a note another program created under it since the
    // name was chosen is never replaced; the next free name is chosen instead.
    auto created = cortex_.create_bytes(chosen.rel, text);
    if (!created && internal::path_taken(created.error()) && attempt < 100) continue;
    if (!created) return std::unexpected(created.error());
    QV_TRY(reindex(chosen.rel));
    return chosen.rel;
  }
}

}  // namespace quorvane
