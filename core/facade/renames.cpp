// Note renames and deletions. A user note's file name follows its title: retitling writes the
// title into the text and then renames the file after it, and renaming after the title renames
// the file after what the text already says. Both are moves, so every link to the note is
// rewritten and the rename can be undone like any move. Deleting a note moves it into the trash
// and drops it from the index; it comes back through the trash, not through undo.
#include "core/facade/quorvane.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/cortex/names.h"
#include "core/facade/internal/paths.h"
#include "core/index/index.h"
#include "core/note/edit.h"
#include "core/note/meta.h"
#include "core/ops/ops.h"
#include "core/util/unicode.h"

namespace quorvane {
namespace {

// The folder part of a cortex path: "" for a note at the top level.
std::string_view parent_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string_view name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file name without its extension: "a.b.md" gives "a.b"; a name whose only dot starts it
// (".md") is all stem. This is the name a note is known by when its text declares no title.
std::string_view file_stem(std::string_view path) {
  const std::string_view name = name_of(path);
  if (name == "..") return name;
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// The title with every run of whitespace (Unicode White_Space) made one space, and none at
// either end.
std::string collapse_whitespace(std::string_view title) {
  std::string out;
  bool gap = false;
  for (std::size_t i = 0; i < title.size();) {
    const std::size_t start = i;
    const char32_t c = util::next_char(title, i);
    if (util::is_whitespace(c)) {
      gap = !out.empty();
      continue;
    }
    if (gap) out += ' ';
    gap = false;
    out.append(title.substr(start, i - start));
  }
  return out;
}

Error not_a_note(std::string_view path) {
  return Error::invalid_path(fmt::format("{} is not a .md file", path));
}

// Whether the resolved path is a Markdown note on disk: NotFound when nothing is there, and
// InvalidPath for a folder or any file that is not a note. The name test alone would let a
// folder called "x.md" through; the file test alone would trash an attachment as a note.
Result<void> require_note_file(const std::filesystem::path& abs, std::string_view path) {
  std::error_code ec;
  const auto status = std::filesystem::status(abs, ec);
  if (!std::filesystem::exists(status)) return std::unexpected(Error::not_found(std::string(path)));
  if (!std::filesystem::is_regular_file(status) || !internal::path_has_md_extension(path)) {
    return std::unexpected(not_a_note(path));
  }
  return {};
}

// The path as the cortex's own walks spell it ("./notes//a.md" is "notes/a.md"), so the index
// and the undo record see one name for one file.
std::string clean_path(const Cortex& cortex, const std::filesystem::path& abs,
                       std::string_view path) {
  return cortex.relative(abs).value_or(std::string(path));
}

}  // namespace

Result<Moved> Quorvane::rename_note(const Caller& caller, std::string_view path,
                                    std::string_view title) {
  QV_TRY(require_write(caller, target_folder(path)));
  // Checked by name before the title, so a folder never gets as far as being retitled.
  if (!internal::path_has_md_extension(path)) return std::unexpected(not_a_note(path));
  QV_TRY(internal::require_utf8(title));
  const std::string collapsed = collapse_whitespace(title);
  if (file_name(collapsed).empty()) return std::unexpected(Error::invalid("the name is empty"));
  const std::filesystem::path abs = QV_TRY(cortex_.resolve(path));
  QV_TRY(require_note_file(abs, path));
  const std::string rel = clean_path(cortex_, abs, path);
  // Compare-and-swap: a save that lands between the read and the write is read again and
  // retitled, never replaced by the text as it was before it.
  const Rewritten titled = QV_TRY(rewrite_note(rel, [&](const std::string& text) -> Result<std::string> {
    return note::set_title(text, collapsed);
  }));
  const std::string old_title = note::meta(titled.before, file_stem(rel)).title;
  QV_TRY(reindex(rel));
  // The old title joins the names whose links follow, and undo writes back the text as it
  // was before the title changed.
  return follow_title(rel, titled.after, old_title, titled.before);
}

Result<Moved> Quorvane::rename_to_title(const Caller& caller, std::string_view path) {
  QV_TRY(require_write(caller, target_folder(path)));
  const std::filesystem::path abs = QV_TRY(cortex_.resolve(path));
  QV_TRY(require_note_file(abs, path));
  const std::string rel = clean_path(cortex_, abs, path);
  const std::string_view stem = file_stem(rel);
  const std::string text = QV_TRY(cortex_.read(rel));
  // Never written now: it is what an undo puts back, so that after the undo the note's title
  // matches its old file name again instead of pointing at the name it no longer has.
  const std::string before = note::set_title(text, stem);
  return follow_title(rel, text, std::nullopt, before);
}

Result<Moved> Quorvane::follow_title(std::string_view path, std::string_view text,
                                     std::optional<std::string_view> old_title,
                                     std::optional<std::string_view> text_before) {
  const std::string_view stem = file_stem(path);
  const std::string name = file_name(note::meta(text, stem).title);
  const Moved unmoved{std::string(path), {}, std::nullopt};
  if (name.empty() || name == stem) return unmoved;

  const std::string_view folder = parent_of(path);
  const std::string prefix = folder.empty() ? std::string() : fmt::format("{}/", folder);
  // A candidate that is the note's own file under another letter case (on a file system that
  // ignores case) is no collision: taking it changes just the letter case.
  const auto is_own_file = [&](const std::string& candidate) {
    if (candidate == path) return true;
    if (util::to_lower(candidate) != util::to_lower(path)) return false;
    auto candidate_abs = cortex_.resolve(candidate);
    auto own_abs = cortex_.resolve(path);
    std::error_code ec;
    return candidate_abs && own_abs && std::filesystem::equivalent(*candidate_abs, *own_abs, ec);
  };
  // relocate's rename never replaces: a name another program takes after it was seen free
  // fails the rename before anything changed, and the next free name is taken instead.
  for (int attempt = 1;; ++attempt) {
    std::string candidate = fmt::format("{}{}.md", prefix, name);
    for (unsigned long long n = 1; cortex_.exists(candidate) && !is_own_file(candidate); ++n) {
      candidate = fmt::format("{}{} ({}).md", prefix, name, n);
    }
    if (candidate == path) return unmoved;
    auto moved = relocate(path, candidate, old_title, text_before, text);
    if (moved || !internal::path_taken(moved.error()) || attempt >= internal::kNameAttempts) {
      return moved;
    }
  }
}

Result<std::string> Quorvane::delete_note(const Caller& caller, std::string_view path) {
  QV_TRY(require_write(caller, target_folder(path)));
  const std::filesystem::path abs = QV_TRY(cortex_.resolve(path));
  // Folders have their own deletion with its own rules; a note deletion must never sweep a
  // whole folder (such as memory/, which the user's rule sees as a top-level user path) into
  // the trash.
  QV_TRY(require_note_file(abs, path));
  const std::string rel = clean_path(cortex_, abs, path);

  const std::string_view folder = parent_of(rel);
  const std::string trash_folder = folder.empty() ? ".trash" : fmt::format(".trash/{}", folder);
  // Only a lower-case ".md" is cut, so "X.MD" becomes "X.MD.md" in the trash: restoring
  // always yields a ".md" name, and the original spelling survives inside it.
  std::string_view stem = name_of(rel);
  if (stem.size() >= 3 && stem.ends_with(".md")) stem.remove_suffix(3);
  const std::string base =
      fmt::format("{}/{}", trash_folder, stem.empty() ? std::string_view("untitled") : stem);
  // The rename never replaces: a name another program takes after it was seen free is passed
  // over for the next one. Bounded, as a name the search sees as free but that is taken all
  // the same (a dangling link) would otherwise be chosen for ever.
  FreePath trash;
  for (int attempt = 1;; ++attempt) {
    trash = QV_TRY(numbered_path(cortex_, base, ".md"));
    auto moved = cortex_.rename(rel, trash.rel);
    if (moved) break;
    if (!internal::path_taken(moved.error()) || attempt >= internal::kNameAttempts) {
      return std::unexpected(moved.error());
    }
  }
  // The trash shows this time as the moment of deletion.
  ops::mark_deleted(cortex_, trash.rel);
  // The note is safe in the trash even if this fails; the next rescan drops the stale row.
  QV_TRY(with_index([&](index::Index& ix) { return ix.remove(rel); }));
  return trash.rel;
}

}  // namespace quorvane
