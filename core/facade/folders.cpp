// Folder operations of the explorer: creating a folder, moving one into the trash, and renaming
// one in place with the links into it rewritten. Every precondition is checked before the file
// system changes, so a refused operation leaves everything as it was. Moving a folder into
// another folder is move_path; restoring from the trash is the trash's own business.
#include "core/facade/quorvane.h"

#include <string>
#include <system_error>

#include "core/cortex/names.h"
#include "core/facade/internal/paths.h"
#include "core/ops/ops.h"
#include "core/util/unicode.h"

namespace quorvane {

Result<std::string> Quorvane::create_folder(const Caller& caller, std::string_view path) {
  const std::string_view folder = internal::trim_slashes(path);
  if (folder.empty()) return std::unexpected(Error::invalid("folder name is empty"));
  // A folder is writable exactly where a note inside it would be; that also keeps the user
  // from making the agents' top-level folders under another letter case of the same name.
  QV_TRY(require_write(caller, target_folder(std::string(folder) + "/x.md")));
  const std::filesystem::path abs = QV_TRY(cortex_.resolve(folder));
  // Checked as the folder of a file inside it: no part of the path may lead elsewhere.
  QV_TRY(confine_folder(folder));
  std::error_code ec;
  std::filesystem::create_directories(abs, ec);
  if (ec) return std::unexpected(Error::io(ec.message(), ec.value()));
  // An empty folder holds no notes, so the index has nothing to learn; the watcher tells the
  // page about it.
  return std::string(folder);
}

Result<std::string> Quorvane::delete_folder(const Caller& caller, std::string_view path) {
  const std::string_view trimmed = internal::trim_slashes(path);
  QV_TRY(require_user_folder(caller, trimmed));
  // Spelled as the cortex's walks spell it ("a/./b" is "a/b"), so the trash path comes out
  // clean.
  const std::filesystem::path abs = QV_TRY(cortex_.resolve(trimmed));
  const std::string folder = cortex_.relative(abs).value_or(std::string(trimmed));
  // The trash mirrors the folder's former place, so "projects/old" goes to
  // ".trash/projects/old"; a folder deleted before under the same name keeps its place.
  // The rename never replaces: a name another program takes after it was seen free is passed
  // over for the next one (bounded, see kNameAttempts).
  FreePath trash;
  for (int attempt = 1;; ++attempt) {
    trash = QV_TRY(numbered_path(cortex_, ".trash/" + folder, ""));
    auto moved = cortex_.rename(folder, trash.rel);
    if (moved) break;
    if (!internal::path_taken(moved.error()) || attempt >= internal::kNameAttempts) {
      return std::unexpected(moved.error());
    }
  }
  // The trash lists entries by their modification time, which must be the deletion time.
  for (const std::string& file : cortex_.files_under(trash.rel)) ops::mark_deleted(cortex_, file);
  // One rescan drops every note of the folder from the index at once; if it fails, the folder
  // is already safe in the trash and the next rescan or the watcher repairs the index.
  (void)QV_TRY(rescan());  // the report only counts what the scan did
  return trash.rel;
}

Result<Moved> Quorvane::rename_folder(const Caller& caller, std::string_view path,
                                      std::string_view name) {
  const std::string folder(internal::trim_slashes(path));
  QV_TRY(require_user_folder(caller, folder));
  // file_name turns "/" and "\" into spaces: a rename stays in the folder's parent.
  const std::string new_name = file_name(name);
  if (new_name.empty()) return std::unexpected(Error::invalid("the name is empty"));
  const auto slash = folder.rfind('/');
  const std::string target =
      slash == std::string::npos ? new_name : folder.substr(0, slash + 1) + new_name;
  if (target == folder) return Moved{folder, {}, std::nullopt};
  QV_TRY(require_write(caller, target_folder(target + "/x.md")));
  if (cortex_.exists(target)) {
    // On a file system that ignores letter case, "projects/Old" reports as existing when it
    // is "projects/old" itself; only that may go ahead. Anything else would be merged into or
    // replaced by the rename.
    const std::filesystem::path target_abs = QV_TRY(cortex_.resolve(target));
    const std::filesystem::path folder_abs = QV_TRY(cortex_.resolve(folder));
    std::error_code ec;
    const bool same_folder = util::to_lower(target) == util::to_lower(folder) &&
                             std::filesystem::equivalent(target_abs, folder_abs, ec);
    if (!same_folder) return std::unexpected(Error::invalid(target + " already exists"));
  }
  return relocate(folder, target, std::nullopt, std::nullopt);
}

}  // namespace quorvane
