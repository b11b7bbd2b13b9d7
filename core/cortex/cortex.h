// Cortex: the cortex folder on disk, and the only way the core library touches its files.
//
// Paths come in two forms, kept apart by type:
//  - cortex-relative paths ("rel"), "/"-separated text as the page, MCP clients and the index
//    pass them: std::string_view in, std::string out;
//  - absolute paths on this machine: std::filesystem::path.
// Every operation that takes a rel resolves it first (see resolve); a refused rel never reaches
// the file system, so no rel can leave the cortex or reach its data folder ".quorvane".
//
// A Cortex holds only its root: no lock, no cache. Every member may run on any thread at once.
// Other programs and editors change the same files, so nothing here assumes it is alone:
// writes replace a file atomically through a uniquely named temporary file, and the last
// rename wins. The renames of our own programs take turns under an flock on
// .quorvane/write.lock, so a compare-and-swap write (replace_if_unchanged) is exact against
// them; against other editors its comparison comes right before the rename. A cortex whose
// data folder cannot be written (a read-only mount) is read-only as a whole: every writing
// member (write_bytes, replace_if_unchanged, create_bytes, rename) fails first with
// read_only_data_folder(), since neither the index nor the write lock could follow a change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/cortex/tree_entry.h"
#include "core/error/error.h"

namespace quorvane {

// What a rescan compares to skip unchanged files.
struct FileStamp {
  // Modification time in nanoseconds since the Unix epoch (stat's st_mtim, not file_clock).
  std::int64_t mtime_ns = 0;
  std::int64_t size = 0;

  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// What tells one version of a file from another: a replacement by rename gives a new inode,
// a write in place a new change time. Equal identities mean the file was not changed in
// between, as far as the file system can tell.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  std::int64_t size = 0;

  FileStamp stamp() const { return FileStamp{mtime_ns, size}; }
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The file system's canonical absolute form of an existing path (links, "." and ".."
// resolved). Io when the path does not exist or cannot be resolved. Call it qualified,
// quorvane::canonical, since std::filesystem::canonical is found by ADL as well.
[[nodiscard]] Result<std::filesystem::path> canonical(const std::filesystem::path& path);

// Whether the process cannot create files in folder because the folder is read-only (a
// read-only mount: EROFS; no write permission: EACCES). False when it can, or when the folder
// is missing. One system call; no lock.
bool folder_is_read_only(const std::filesystem::path& folder);

// Io (EROFS) "the cortex's data folder (.quorvane) is read-only, so nothing in this cortex
// can be changed": every change of a cortex whose data folder cannot be written fails with
// it, since neither the index nor the write lock could follow the change.
Error read_only_data_folder();

class Cortex {
 public:
  // Creates the folder (and missing parents) when needed, takes its canonical path as the
  // root, and makes sure the layout folders memory, decisions, facts, assets and .quorvane
  // exist. The first folder that cannot be created stops it with Io; those made before stay.
  [[nodiscard]] static Result<Cortex> open(const std::filesystem::path& folder);

  // The canonical absolute path of the cortex folder, fixed at open.
  const std::filesystem::path& root() const { return root_; }

  // rel made absolute under root. Refused with InvalidPath carrying rel exactly as passed
  // (message "invalid path: " + rel) when it is empty or only ".", starts with "/", holds a
  // ".." anywhere or a NUL byte, or its first real component is ".quorvane". Other hidden
  // names (".trash", a deeper ".quorvane") are accepted.
  [[nodiscard]] Result<std::filesystem::path> resolve(std::string_view rel) const;

  // resolve, and then the real path of the folder that would hold rel (its deepest existing
  // folder, links followed) must lie inside the cortex and outside .quorvane. Refused with
  // InvalidPath "{rel} leads outside the cortex" otherwise, or when a link on the way cannot
  // be followed. Links that stay inside the cortex are fine. rel itself is not followed: a
  // write replaces a link named rel, a rename moves it. Every changing operation and every
  // attachment read confines its paths; listings and note reads keep resolve's rules.
  [[nodiscard]] Result<std::filesystem::path> confine(std::string_view rel) const;

  // The rel of an absolute path under root (compared component by component), "" for the
  // root itself; none when abs lies outside. Components that are not UTF-8 are left out.
  std::optional<std::string> relative(const std::filesystem::path& abs) const;

  // The whole file as UTF-8 text. NotFound carrying rel when the file is missing; Io for
  // every other failure, content that is not valid UTF-8 included.
  [[nodiscard]] Result<std::string> read(std::string_view rel) const;
  // read, with the identity of the file that was read (none when it could not be examined).
  struct ReadText {
    std::string text;
    std::optional<FileIdentity> identity;
  };
  [[nodiscard]] Result<ReadText> read_with_identity(std::string_view rel) const;
  // The identity of the file rel names now (links followed); none when it cannot be examined.
  std::optional<FileIdentity> identity(std::string_view rel) const;

  // The whole file as raw bytes; errors as read, and confined (see confine).
  [[nodiscard]] Result<std::string> read_bytes(std::string_view rel) const;

  // Replaces the file atomically with exactly these bytes, creating missing parent folders;
  // rel is confined (see confine). A reader sees the old or the new content, never a
  // mixture; a failure (Io) leaves the old content whole and removes its temporary file
  // (".name.<ULID>.tmp"; only a crash leaves one). A full disk fails with Io "the disk is full
  // (...)" carrying ENOSPC or EDQUOT. An existing file keeps its permission bits; a new one
  // gets 0666 before the umask. Blocks for a full sync of the data, and for the cortex's write
  // lock (.quorvane/write.lock) around the final rename, at most 5 s: when another program
  // still holds it then, Io "another program holds the cortex's write lock
  // (.quorvane/write.lock); ..." with the old content whole and no temporary file left.
  [[nodiscard]] Result<void> write_bytes(std::string_view rel, std::string_view bytes) const;

  // write_bytes for a caller that rewrites text it read: the file is replaced only while it
  // still holds exactly `expected`, compared right before the rename under the cortex's write
  // lock, which every write of this library takes for its rename in every program. False,
  // with nothing changed and no temporary file left, when the file holds something else or
  // is gone; true when replaced. Errors as write_bytes.
  [[nodiscard]] Result<bool> replace_if_unchanged(std::string_view rel, std::string_view expected,
                                                  std::string_view bytes) const;

  // Writes a new file with exactly these bytes, as write_bytes does, but never replaces
  // anything: when rel already names a file, folder or link (dangling ones included), or
  // another writer takes the name before the last step, it fails with Io carrying EEXIST
  // (code() == EEXIST) and the folder is left as it was. Creates missing parent folders;
  // InvalidPath for a refused rel; Io for other failures, which leave no file at rel. Blocks
  // for a full sync of the data.
  [[nodiscard]] Result<void> create_bytes(std::string_view rel, std::string_view bytes) const;

  // Whether rel names an existing file or folder (links followed). Every failure, a refused
  // rel included, is false.
  bool exists(std::string_view rel) const;

  // Renames from to to (both confined, see confine), after creating to's missing parent
  // folders (they stay even when from turns out missing), but never replaces: when to names a
  // file, folder or link (dangling ones included), or another program takes the name before
  // the last step, it fails with Io "{to} already exists" carrying EEXIST (code() == EEXIST)
  // and nothing moves. The one exception is to naming from's own entry under another letter
  // case (a file system that ignores case): that rename only changes the case. NotFound
  // carrying from when from is missing. Fails first with the read-only data folder's error,
  // and takes the write lock for the rename as write_bytes does.
  [[nodiscard]] Result<void> rename(std::string_view from, std::string_view to) const;

  // Modification time and size (links followed); none for a refused or missing path, a time
  // before the epoch or numbers beyond 64 bits.
  std::optional<FileStamp> stamp(std::string_view rel) const;

  // The rels of all regular files below the folder rel, in walk order (unsorted). The start is
  // visited whatever its name; hidden entries below it are skipped and not entered, and so are
  // names that are not UTF-8; links are not followed; unreadable entries are skipped. A refused rel gives an empty list.
  std::vector<std::string> files_under(std::string_view rel) const;

  // The rels of every note: files below root whose extension is "md" in any ASCII case, by
  // the same walk as files_under, minus those under assets/. Unsorted.
  std::vector<std::string> markdown_files() const;

  // One note of a listing with the stamp its directory entry had when it was listed (none
  // when it could not be read: the note is then read again).
  struct ListedNote {
    std::string rel;
    std::optional<FileStamp> stamp;
  };
  // markdown_files with each note's stamp, taken during the walk relative to its folder's
  // open descriptor (no path resolution per file). Same notes, same order. Given
  // remove_temporaries_before_ms (milliseconds since the Unix epoch), the walk also removes the
  // temporary files that interrupted writes left behind (".name.<ULID>.tmp", regular files in
  // the walked folders) whose ULID time is before it. Never fails; a file that cannot be
  // removed stays.
  std::vector<ListedNote> markdown_files_with_stamps(
      std::optional<std::int64_t> remove_temporaries_before_ms = std::nullopt) const;

  // markdown_files_with_stamps, and the Markdown files and folders left out of it because
  // their names are not UTF-8 (no cortex path can name them): each as its folder's rel, "/"
  // and its name with U+FFFD in place of the bytes that are not UTF-8. Hidden names, folders
  // under such a folder and Markdown files under assets/ are not listed there.
  struct Listing {
    std::vector<ListedNote> notes;
    std::vector<std::string> unnamed;
  };
  Listing markdown_listing(
      std::optional<std::int64_t> remove_temporaries_before_ms = std::nullopt) const;

  // root/.quorvane (created by open, not here).
  std::filesystem::path data_dir() const;

  // The folder tree of the whole cortex: memory, decisions, facts, the other folders, the
  // top-level notes, and assets last. Never fails; unreadable parts are left out.
  std::vector<TreeEntry> tree() const;
  // The sorted entries of one absolute folder path with their subtrees: folders first, then
  // files, each by Unicode lower-cased name (stable). Empty when the folder cannot be listed.
  std::vector<TreeEntry> tree_at(const std::filesystem::path& folder) const;

 private:
  explicit Cortex(std::filesystem::path root) : root_(std::move(root)) {}

  // read_only_data_folder() when .quorvane cannot be written.
  [[nodiscard]] Result<void> require_writable_data() const;

  // write_bytes, and replace_if_unchanged when expected is given.
  [[nodiscard]] Result<bool> replace(std::string_view rel, std::string_view bytes,
                                     const std::string_view* expected) const;

  std::filesystem::path root_;
};

}  // namespace quorvane
