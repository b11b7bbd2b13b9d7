// File stamps: the modification time and size of each note file at its last rescan, which
// let the next rescan skip files that did not change, and the list of indexed paths that
// lets it find the notes whose file vanished.
//
// A stamp carries the note's content digest from when it was written and counts only while
// the note row still has that digest: when another program re-indexed the note with other
// text, the file's size and time may still match while the index no longer holds what the
// file says, so the file must be read again.
#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

namespace {

// The listed files by path: an open-addressing table of indexes into the listing, built
// without an allocation per file.
class ListedPaths {
 public:
  explicit ListedPaths(std::span<const Cortex::ListedNote> listed) : listed_(listed) {
    std::size_t size = 16;
    while (size < listed.size() * 2) size *= 2;
    slots_.assign(size, kEmpty);
    mask_ = size - 1;
  }
  // Adds file i; returns the index of an earlier file with the same path, or kEmpty.
  std::uint32_t add(std::uint32_t i) {
    const std::string_view path = listed_[i].rel;
    for (std::size_t at = hash(path) & mask_;; at = (at + 1) & mask_) {
      if (slots_[at] == kEmpty) {
        slots_[at] = i;
        return kEmpty;
      }
      if (listed_[slots_[at]].rel == path) return slots_[at];
    }
  }
  // The first listed file with this path, or kEmpty.
  std::uint32_t find(std::string_view path) const {
    for (std::size_t at = hash(path) & mask_;; at = (at + 1) & mask_) {
      if (slots_[at] == kEmpty || listed_[slots_[at]].rel == path) return slots_[at];
    }
  }
  static constexpr std::uint32_t kEmpty = 0xffffffff;

 private:
  static std::size_t hash(std::string_view s) { return std::hash<std::string_view>{}(s); }
  std::span<const Cortex::ListedNote> listed_;
  std::vector<std::uint32_t> slots_;
  std::size_t mask_ = 0;
};

}  // namespace

Result<StoredNotes> Index::stored_notes(std::span<const Cortex::ListedNote> listed) {
  // Two plain table scans checked against the listing in memory: joining the stamps to the
  // notes would look each path up in the notes' path index, which costs more than reading
  // both tables. Nothing is copied per row but the paths of vanished notes.
  StoredNotes out;
  out.unchanged.assign(listed.size(), 0);
  ListedPaths at(listed);
  // Listed files that share a path with an earlier one (names that are not UTF-8 are spelt
  // without those parts), with the index of that earlier file.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> repeats;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    const std::uint32_t first = at.add(static_cast<std::uint32_t>(i));
    if (first != ListedPaths::kEmpty) repeats.emplace_back(static_cast<std::uint32_t>(i), first);
  }
  // Both scans read each page once.
  SmallPageCache small_cache(db_);
  // The digest of the note stored under each listed path (a SHA-256 in hex), where has_note
  // says there is one. Written before it is read, so left uninitialised.
  constexpr std::size_t kDigestChars = 64;
  std::unique_ptr<std::array<char, kDigestChars>[]> digests;
  std::vector<char> has_note(listed.size(), 0);
  {
    auto stmt = QV_TRY(db_.cached("SELECT path, content_hash FROM notes"));
    while (QV_TRY(stmt.step())) {
      out.any = true;
      const std::string_view path = QV_TRY(text(stmt, 0));
      const std::uint32_t found = at.find(path);
      if (found == ListedPaths::kEmpty) {
        out.vanished.emplace_back(path);
        continue;
      }
      const std::string_view digest = QV_TRY(text(stmt, 1));
      // Any other length is no digest of ours; the file is then read again.
      if (digest.size() != kDigestChars) continue;
      if (!digests) {
        digests = std::make_unique_for_overwrite<std::array<char, kDigestChars>[]>(listed.size());
      }
      std::copy(digest.begin(), digest.end(), digests[found].begin());
      has_note[found] = 1;
    }
  }
  if (!out.any) return out;
  auto stmt = QV_TRY(db_.cached("SELECT path, mtime_ns, size, content_hash FROM file_stamps"));
  while (QV_TRY(stmt.step())) {
    const std::uint32_t i = at.find(QV_TRY(text(stmt, 0)));
    if (i == ListedPaths::kEmpty || !has_note[i]) continue;
    const std::string_view digest = QV_TRY(text(stmt, 3));
    if (digest != std::string_view(digests[i].data(), kDigestChars)) continue;
    const FileStamp stored{.mtime_ns = stmt.column_int64(1), .size = stmt.column_int64(2)};
    out.unchanged[i] = listed[i].stamp == stored;
    for (const auto& [repeat, first] : repeats) {
      if (first == i) out.unchanged[repeat] = listed[repeat].stamp == stored;
    }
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
