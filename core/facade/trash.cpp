// The trash: listing, restoring, deleting for good, emptying and pruning.
//
// Deleted notes and folders keep their former cortex-relative path below ".trash/", and their
// deletion time is the trashed file's modification time (ops::mark_deleted). Nothing else
// records them, so every operation here works from the disk alone. Only the user manages the
// trash; listing it is open to every caller.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/facade/internal/paths.h"
#include "core/facade/quorvane.h"

namespace fs = std::filesystem;

namespace quorvane {
namespace {

constexpr std::string_view kTrash = ".trash";
constexpr std::string_view kTrashPrefix = ".trash/";

// Whether the name's extension is exactly "md" in any letter case, for a name that is not
// hidden (a hidden name has no extension of its own).
bool listed_name(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view ext = name.substr(dot + 1);
  return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

// Whole seconds of the file's modification time, 0 when it cannot be read or lies before the
// epoch.
std::int64_t deleted_seconds(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec);
}

// Every regular file below `folder`, hidden folders included, links not followed. A folder
// that cannot be read is skipped, and so is an entry whose type cannot be read: the listing is
// for people, and a partial one beats none.
void walk_trash(const fs::path& folder, std::vector<fs::path>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return;
    const fs::file_status status = it->symlink_status(ec);
    if (ec) continue;
    if (fs::is_directory(status)) {
      walk_trash(it->path(), files);
    } else if (fs::is_regular_file(status)) {
      files.push_back(it->path());
    }
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const TrashItem& t) {
  j = nlohmann::ordered_json{{"path", t.path}, {"original", t.original}, {"deleted", t.deleted}};
}

std::vector<TrashItem> Quorvane::trash() const {
  std::vector<fs::path> files;
  walk_trash(cortex_.root() / kTrash, files);
  std::vector<TrashItem> items;
  for (const fs::path& file : files) {
    if (!listed_name(file.filename().native())) continue;
    std::optional<std::string> rel = cortex_.relative(file);
    if (!rel || !rel->starts_with(kTrashPrefix)) continue;
    std::string original = rel->substr(kTrashPrefix.size());
    items.push_back(TrashItem{std::move(*rel), std::move(original), deleted_seconds(file)});
  }
  std::stable_sort(items.begin(), items.end(), [](const TrashItem& a, const TrashItem& b) {
    if (a.deleted != b.deleted) return a.deleted > b.deleted;
    return a.path < b.path;
  });
  return items;
}

Result<std::string> Quorvane::trashed(const Caller& caller, std::string_view trash_path) const {
  if (caller) return std::unexpected(Error::access_denied("only you can manage the trash"));
  if (!trash_path.starts_with(kTrashPrefix) || trash_path == kTrashPrefix) {
    return std::unexpected(Error::invalid_path(fmt::format("{} is not in the trash", trash_path)));
  }
  const fs::path abs = QV_TRY(cortex_.resolve(trash_path));
  std::error_code ec;
  if (!fs::is_regular_file(abs, ec)) {
    return std::unexpected(Error::not_found(std::string(trash_path)));
  }
  return std::string(trash_path.substr(kTrashPrefix.size()));
}

Result<std::string> Quorvane::restore_from_trash(const Caller& caller,
                                                 std::string_view trash_path) {
  const std::string former = QV_TRY(trashed(caller, trash_path));
  QV_TRY(require_write(caller, target_folder(former)));

  const std::size_t slash = former.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : former.substr(0, slash);
  std::string stem = slash == std::string::npos ? former : former.substr(slash + 1);
  if (stem.size() >= 3 && stem.ends_with(".md")) stem.resize(stem.size() - 3);
  if (stem.empty()) stem = "untitled";
  const std::string prefix = folder.empty() ? std::string() : folder + "/";

  // The restored file always ends in ".md", so a trashed "X.MD" comes back as "X.MD.md".
  // The rename never replaces: a note another program creates under the chosen name after it
  // was seen free stays, and the next free name is taken (bounded, see kNameAttempts).
  std::string candidate;
  for (int attempt = 1;; ++attempt) {
    candidate = prefix + stem + ".md";
    for (int n = 1; cortex_.exists(candidate); ++n) {
      candidate = fmt::format("{}{} ({}).md", prefix, stem, n);
    }
    (void)QV_TRY(cortex_.resolve(candidate));
    auto moved = cortex_.rename(trash_path, candidate);
    if (moved) break;
    if (!internal::path_taken(moved.error()) || attempt >= internal::kNameAttempts) {
      return std::unexpected(moved.error());
    }
  }
  prune_trash(trash_path);
  QV_TRY(reindex(candidate));
  return candidate;
}

Result<void> Quorvane::delete_from_trash(const Caller& caller, std::string_view trash_path) {
  (void)QV_TRY(trashed(caller, trash_path));
  const fs::path abs = QV_TRY(cortex_.confine(trash_path));
  if (::unlink(abs.c_str()) != 0) return std::unexpected(Error::from_errno(errno));
  prune_trash(trash_path);
  return {};
}

Result<std::uint64_t> Quorvane::empty_trash(const Caller& caller) {
  if (caller) return std::unexpected(Error::access_denied("only you can empty the trash"));
  const std::uint64_t count = trash().size();
  const fs::path abs = cortex_.root() / kTrash;
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(abs, ec);
  if (ec || status.type() == fs::file_type::not_found) return count;
  fs::remove_all(abs, ec);
  if (ec) return std::unexpected(Error::io(ec.message(), ec.value()));
  return count;
}

void Quorvane::prune_trash(std::string_view trash_path) const {
  // Lexical, like the paths the trash operations take: resolve has already refused "..".
  fs::path folder = fs::path(trash_path).lexically_normal().parent_path();
  for (;;) {
    // Only folders strictly below .trash are candidates; .trash itself stays until emptied.
    auto part = folder.begin();
    if (part == folder.end() || part->native() != kTrash || std::next(part) == folder.end()) return;
    const Result<fs::path> abs = cortex_.resolve(folder.generic_string());
    // rmdir refuses a folder that is not empty, which ends the pruning as it should.
    if (!abs || ::rmdir(abs->c_str()) != 0) return;
    folder = folder.parent_path();
  }
}

}  // namespace quorvane
