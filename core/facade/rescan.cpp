// Keeping the index in step with the note files: the whole-cortex rescan and the re-index of
// one path.
//
// NOTES ON THE DESIGN
//
// 1. The note files are the truth; the index is derived. A rescan may be cut short at any
//    point (a failed run, a crash) and the next rescan finishes the job: every run commits on
//    its own, and a file is skipped only when its stamp proves the index holds its text.
// 2. A stamp (mtime, size) is written only for a file last modified more than 2 seconds
//    before the scan: a file changed within the clock's granularity of the stamp could change
//    again without changing its stamp. Such a file is simply read again next time.
// 3. A stamp counts only while the note row still has the digest it had when the stamp was
//    written (Index::stamps joins on it): another program may have re-indexed the note with
//    other text while the file kept its size and time.
// 4. The index mutex is held from reading the stamps to the end of the alias backfill, file
//    reads of changed notes included, so no other index user sees a half-scanned cortex
//    between two runs of this program. It is released before the embedding thread is woken:
//    no two facade locks are ever held together.
// 5. reindex reads the file before it takes the index mutex; only the indexing itself runs
//    under it.
#include "core/facade/quorvane.h"

#include <algorithm>
#include <span>
#include <string>
#include <unordered_set>

#include "core/facade/internal/paths.h"
#include "core/facade/internal/test_hooks.h"
#include "core/index/index.h"
#include "core/util/time.h"
#include "core/util/unicode.h"

namespace quorvane {
namespace internal {

std::atomic<void (*)(std::size_t)> test_on_rescan_run{nullptr};

}  // namespace internal

namespace {

// Files per transaction: large enough that a first scan of a big cortex does not commit once
// per note, small enough that a failure loses little work.
constexpr std::size_t kRunFiles = 500;

// Files modified at or after this moment get no stamp (note 2).
constexpr std::int64_t kStampSettleNs = 2'000'000'000;

std::int64_t stamp_cutoff_ns() {
  const std::int64_t now = util::now_ns();
  return std::max<std::int64_t>(now, 0) - kStampSettleNs;
}

std::string failure_entry(std::string_view path, const Error& error) {
  std::string entry(path);
  entry += ": ";
  entry += error.message();
  return entry;
}

}  // namespace

Result<ScanReport> Quorvane::rescan() {
  ScanReport report;
  // Listing touches every folder; it needs no lock.
  const std::vector<std::string> files = cortex_.markdown_files();
  // A declared id stays with the note whose file still exists (see Index::index_note).
  const index::PathExists exists = [this](std::string_view p) { return cortex_.exists(p); };

  {
    std::lock_guard lock(index_mutex_);
    const auto stored = QV_TRY(index_->stamps());
    const std::int64_t cutoff = stamp_cutoff_ns();

    for (std::size_t start = 0; start < files.size(); start += kRunFiles) {
      const std::span<const std::string> run(files.data() + start,
                                             std::min(kRunFiles, files.size() - start));
      QV_TRY(index_->batch([&](index::Index& ix) -> Result<void> {
        for (const std::string& path : run) {
          const std::optional<FileStamp> stamp = cortex_.stamp(path);
          if (stamp) {
            const auto it = stored.find(path);
            if (it != stored.end() && it->second == *stamp) {
              ++report.unchanged;
              continue;
            }
          }
          auto text = cortex_.read(path);
          if (!text) {
            report.errors.push_back(failure_entry(path, text.error()));
            continue;
          }
          auto changed = ix.index_note(path, *text, exists);
          if (!changed) {
            report.errors.push_back(failure_entry(path, changed.error()));
            continue;
          }
          ++(*changed ? report.indexed : report.unchanged);
          if (stamp && stamp->mtime_ns < cutoff) {
            QV_TRY(ix.set_stamp(path, stamp->mtime_ns, stamp->size));
          }
        }
        return {};
      }));
      if (auto hook = internal::test_on_rescan_run.load()) hook(run.size());
    }

    const auto indexed = QV_TRY(index_->paths());
    const std::unordered_set<std::string_view> on_disk(files.begin(), files.end());
    std::vector<std::string_view> vanished;
    for (const std::string& path : indexed) {
      if (!on_disk.contains(path)) vanished.push_back(path);
    }
    // An unchanged cortex takes no write lock for the removals.
    if (!vanished.empty()) {
      QV_TRY(index_->batch([&](index::Index& ix) -> Result<void> {
        for (std::string_view path : vanished) QV_TRY(ix.remove(path));
        return {};
      }));
    }
    report.removed = vanished.size();

    QV_TRY(index_->finish_alias_backfill());
  }

  request_embedding();
  return report;
}

Result<void> Quorvane::reindex(std::string_view path) {
  if (!internal::path_has_md_extension(path)) return {};
  // Rows are keyed by the path as the cortex's own walks spell it, so "./notes//a.md" and
  // "notes/a.md" stay one note in the index instead of two.
  const std::filesystem::path abs = QV_TRY(cortex_.resolve(path));
  const std::string rel_path = cortex_.relative(abs).value_or(std::string(path));
  if (cortex_.exists(rel_path)) {
    const std::string text = QV_TRY(cortex_.read(rel_path));
    const index::PathExists exists = [this](std::string_view p) { return cortex_.exists(p); };
    auto indexed =
        with_index([&](index::Index& ix) { return ix.index_note(rel_path, text, exists); });
    if (!indexed) return std::unexpected(std::move(indexed).error());
  } else {
    QV_TRY(with_index([&](index::Index& ix) { return ix.remove(rel_path); }));
  }
  request_embedding();
  return {};
}

}  // namespace quorvane
