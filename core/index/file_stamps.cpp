// File stamps: the modification time and size of each note file at its last rescan, which
// let the next rescan skip files that did not change, and the list of indexed paths that
// lets it find the notes whose file vanished.
//
// A stamp carries the note's content digest from when it was written and counts only while
// the note row still has that digest: when another program re-indexed the note with other
// text, the file's size and time may still match while the index no longer holds what the
// file says, so the file must be read again.
#include "core/cortex/cortex.h"
#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/index.h"
#include "core/index/stored_notes.h"

namespace quorvane::index {

Result<std::unordered_map<std::string, FileStamp>> Index::stamps() {
  auto stmt =
      QV_TRY(db_.cached("SELECT s.path, s.mtime_ns, s.size FROM file_stamps s "
                        "JOIN notes n ON n.path = s.path AND n.content_hash = s.content_hash"));
  std::unordered_map<std::string, FileStamp> out;
  while (QV_TRY(stmt.step())) {
    const std::string_view path = QV_TRY(text(stmt, 0));
    out.emplace(std::string(path),
                FileStamp{.mtime_ns = stmt.column_int64(1), .size = stmt.column_int64(2)});
  }
  return out;
}

Result<StoredNotes> Index::stored_notes() {
  // Two plain table scans and a comparison in memory: joining the stamps to the notes would
  // look each path up in the notes' path index, which costs more than reading both tables.
  StoredNotes out;
  std::unordered_map<std::string, std::string> digests;
  {
    auto stmt = QV_TRY(db_.cached("SELECT path, content_hash FROM notes"));
    while (QV_TRY(stmt.step())) {
      const std::string_view path = QV_TRY(text(stmt, 0));
      out.paths.emplace_back(path);
      digests.emplace(std::string(path), std::string(QV_TRY(text(stmt, 1))));
    }
  }
  auto stmt = QV_TRY(db_.cached("SELECT path, mtime_ns, size, content_hash FROM file_stamps"));
  out.stamps.reserve(digests.size());
  while (QV_TRY(stmt.step())) {
    const std::string path(QV_TRY(text(stmt, 0)));
    const auto note = digests.find(path);
    if (note == digests.end() || note->second != QV_TRY(text(stmt, 3))) continue;
    out.stamps.emplace(path,
                       FileStamp{.mtime_ns = stmt.column_int64(1), .size = stmt.column_int64(2)});
  }
  return out;
}

Result<void> Index::set_stamp(std::string_view path, std::int64_t mtime_ns, std::int64_t size) {
  // Takes the digest from the note row itself, so the stamp describes exactly the text that
  // the index holds; writes nothing when no note has the path.
  auto stmt =
      QV_TRY(db_.cached("INSERT OR REPLACE INTO file_stamps (path, mtime_ns, size, content_hash) "
                        "SELECT path, ?2, ?3, content_hash FROM notes WHERE path = ?1"));
  QV_TRY(stmt.bind_all(path, mtime_ns, size));
  return stmt.run();
}

Result<std::vector<std::string>> Index::paths() {
  auto stmt = QV_TRY(db_.cached("SELECT path FROM notes"));
  std::vector<std::string> out;
  while (QV_TRY(stmt.step())) out.emplace_back(QV_TRY(text(stmt, 0)));
  return out;
}

}  // namespace quorvane::index
