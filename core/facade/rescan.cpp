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
//    written (Index::stored_notes compares them): another program may have re-indexed the note with
//    other text while the file kept its size and time.
// 4. The index mutex is held from reading the stamps to the end of the alias backfill, file
//    reads of changed notes included, so no other index user sees a half-scanned cortex
//    between two runs of this program. It is released before the embedding thread is woken:
//    no two facade locks are ever held together.
// 5. Files are stamped while the cortex is listed; only files whose stamp differs from the
//    stored one are read, by worker threads that prepare the next run of notes while this
//    thread writes the current one. An index without notes is built in fresh-build mode
//    (Index::begin_fresh_build).
// 6. reindex reads the file before it takes the index mutex; only the indexing itself runs
//    under it.
// 7. A stored row never goes back to an older text. Another program may save and index a
//    note between our read and our store, so every store asks, with the database's write
//    lock held, whether the file still has the identity it had when it was read (see
//    Index::index_note); when it has not, the file is read again and stored from its new
//    text. A removal checks the same way that the file is still gone. A file that keeps
//    changing is left after a few tries to whoever changes it: that writer indexes it.
// 8. A file or folder whose name is not UTF-8 has no cortex path; the listing leaves it out
//    and the report names it once per program run (and on standard error), with U+FFFD for
//    the bytes it cannot show; later rescans of the same program leave it out.
#include "core/facade/quorvane.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/facade/internal/indexing_work.h"
#include "core/facade/internal/paths.h"
#include "core/facade/internal/test_hooks.h"
#include "core/index/index.h"
#include "core/index/prepared_note.h"
#include "core/index/stored_notes.h"
#include "core/util/time.h"
#include "core/util/unicode.h"

namespace quorvane {
namespace internal {

std::atomic<void (*)(std::size_t)> test_on_rescan_run{nullptr};
std::atomic<void (*)(std::size_t)> test_on_rescan_prepared{nullptr};

}  // namespace internal

namespace {

// Files per transaction: large enough that a first scan of a big cortex does not commit once
// per note, small enough that a failure loses little work.
constexpr std::size_t kRunFiles = 500;

// Threads that read and prepare notes, at most, while the rescan's own thread writes: about
// half the processor, so the writer and the rest of the machine keep theirs.
constexpr std::size_t kPrepareThreads = 4;

// Temporary files of atomic writes older than this are left over from a crash.
constexpr std::int64_t kStaleTemporaryMs = 60 * 60 * 1000;

// Reads of a note that another writer keeps changing under a store, at most (note 7).
constexpr int kStaleReads = 5;

// Files modified at or after this moment get no stamp (note 2).
constexpr std::int64_t kStampSettleNs = 2'000'000'000;

std::int64_t stamp_cutoff_ns() {
  const std::int64_t now = util::now_ns();
  return std::max<std::int64_t>(now, 0) - kStampSettleNs;
}

// One file of a run: read and prepared, or the reason it could not be read.
struct Prepared {
  const Cortex::ListedNote* file = nullptr;
  Result<index::PreparedNote> note = std::unexpected(Error::io("not read", 0));
  // The file as it was read; none when it could not be examined.
  std::optional<FileIdentity> identity;
};

// The test of note 7 for a file read with this identity.
index::StillCurrent still_current(const Cortex& cortex, std::string_view path,
                                  std::optional<FileIdentity> identity) {
  return [&cortex, path, identity] { return identity && cortex.identity(path) == identity; };
}

// Reads and prepares the files of one run on a few threads; the results keep the files' order.
std::vector<Prepared> prepare_run(const Cortex& cortex,
                                  std::span<const Cortex::ListedNote* const> files) {
  std::vector<Prepared> out(files.size());
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i = next++; i < files.size(); i = next++) {
      out[i].file = files[i];
      auto read = cortex.read_with_identity(files[i]->rel);
      if (!read) {
        out[i].note = std::unexpected(std::move(read).error());
        continue;
      }
      out[i].identity = read->identity;
      out[i].note = index::prepare_note(files[i]->rel, read->text);
    }
  };
  const std::size_t threads =
      std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, kPrepareThreads);
  std::vector<std::jthread> helpers;
  for (std::size_t t = 1; t < threads && t * 16 < files.size(); ++t) helpers.emplace_back(work);
  work();
  return out;  // The helpers join here.
}

std::string failure_entry(std::string_view path, const Error& error) {
  std::string entry(path);
  entry += ": ";
  entry += error.message();
  return entry;
}

// Stores a prepared note; reads it again while the file changed since it was read (note 7).
Result<bool> store_read(const Cortex& cortex, index::Index& ix, Prepared& item,
                        const index::PathExists& exists) {
  const std::string& path = item.file->rel;
  for (int reads = 1;; ++reads) {
    Result<bool> changed =
        ix.index_prepared(*item.note, exists, still_current(cortex, path, item.identity));
    if (changed || !index::Index::is_stale(changed.error()) || reads == kStaleReads) {
      return changed;
    }
    auto read = cortex.read_with_identity(path);
    if (!read) return std::unexpected(std::move(read).error());
    item.note = index::prepare_note(path, read->text);
    item.identity = read->identity;
  }
}

// Whether this program has not reported the file name yet: a name that cannot be shown stays
// as it is until someone renames it, and every rescan of the watcher would name it again.
bool first_report_of(const std::filesystem::path& root, const std::string& name) {
  static std::mutex mutex;
  static std::set<std::string> reported;
  std::lock_guard lock(mutex);
  return reported.insert((root / name).string()).second;
}

}  // namespace

Result<ScanReport> Quorvane::rescan(const ScanProgress& progress) {
  wait_for_first_scan();
  return scan_cortex(progress);
}

Result<ScanReport> Quorvane::first_scan(const ScanProgress& progress) {
  auto report = scan_cortex(progress);
  {
    std::lock_guard lock(first_scan_mutex_);
    first_scan_pending_.store(false);
  }
  first_scan_done_.notify_all();
  return report;
}

void Quorvane::wait_for_first_scan() {
  if (!first_scan_pending_.load()) return;
  std::unique_lock lock(first_scan_mutex_);
  first_scan_done_.wait(lock, [this] { return !first_scan_pending_.load(); });
}

Result<ScanReport> Quorvane::scan_cortex(const ScanProgress& progress) {
  internal::IndexingWork work(*this);
  // A journal left by another program's crash (or found by a rescan of the watcher) is finished
  // first, so that the scan sees the cortex as the whole move left it.
  finish_move_or_report();
  ScanReport report;
  // Listing and stamping touch every folder; they need no lock. Temporary files of writes cut
  // off by a crash over an hour ago go on the way: no write runs that long.
  const Cortex::Listing listing =
      cortex_.markdown_listing(util::now_ns() / 1'000'000 - kStaleTemporaryMs);
  for (const std::string& name : listing.unnamed) {
    if (!first_report_of(cortex_.root(), name)) continue;
    std::string entry = failure_entry(name, Error::io("the name is not valid UTF-8", EILSEQ));
    fmt::print(stderr, "quorvane: left out {}\n", entry);
    std::fflush(stderr);
    report.errors.push_back(std::move(entry));
  }
  QV_TRY(with_index_now(
      [&](index::Index& ix) { return scan_locked(ix, listing.notes, report, progress); }));
  request_embedding();
  return report;
}

Result<void> Quorvane::scan_locked(index::Index& ix, ScanReport& report) {
  return scan_locked(ix, cortex_.markdown_files_with_stamps(), report);
}

Result<void> Quorvane::scan_locked(index::Index& ix, const std::vector<Cortex::ListedNote>& files,
                                   ScanReport& report, const ScanProgress& progress) {
  // Whether a listing made now would hold the path: a note created again since ours.
  const auto listed_now = [this](std::string_view path) {
    for (std::string_view part : path_components(path)) {
      if (part.starts_with('.')) return false;
    }
    return internal::path_has_md_extension(path) && folder_of(path) != Folder::Assets &&
           cortex_.exists(path);
  };
  // A declared id stays with the note whose file still exists (see Index::index_note).
  const index::PathExists exists = [this](std::string_view p) { return cortex_.exists(p); };
  const index::StoredNotes stored = QV_TRY(ix.stored_notes(files));
  const std::int64_t cutoff = stamp_cutoff_ns();

  // Only files whose stamp is not stored as it is now are read; an unchanged cortex takes
  // no write lock at all.
  std::vector<const Cortex::ListedNote*> todo;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (stored.unchanged[i]) {
      ++report.unchanged;
    } else {
      todo.push_back(&files[i]);
    }
  }

  if (!todo.empty()) {
    const bool fresh = !stored.any && QV_TRY(ix.begin_fresh_build());
    struct EndFreshBuild {
      index::Index* ix;
      ~EndFreshBuild() {
        if (ix != nullptr) ix->end_fresh_build();
      }
    } end_fresh_build{fresh ? &ix : nullptr};

    // Worker threads read and prepare the next run while this thread writes the current one.
    const std::size_t run_size = kRunFiles;
    std::vector<std::vector<Prepared>> runs((todo.size() + run_size - 1) / run_size);
    const auto run_files = [&](std::size_t r) {
      const std::size_t start = r * run_size;
      return std::span<const Cortex::ListedNote* const>(todo.data() + start,
                                                        std::min(run_size, todo.size() - start));
    };
    std::future<std::vector<Prepared>> next =
        std::async(std::launch::async, [&] { return prepare_run(cortex_, run_files(0)); });
    for (std::size_t r = 0; r < runs.size(); ++r) {
      std::vector<Prepared> run = next.get();
      if (auto hook = internal::test_on_rescan_prepared.load()) hook(run.size());
      if (r + 1 < runs.size()) {
        next = std::async(std::launch::async,
                          [&, r] { return prepare_run(cortex_, run_files(r + 1)); });
      }
      auto written = ix.batch(index::BusyWait::WhileOthersCommit, [&](index::Index& batch_ix) -> Result<void> {
        for (Prepared& item : run) {
          const std::string& path = item.file->rel;
          if (!item.note) {
            report.errors.push_back(failure_entry(path, item.note.error()));
            continue;
          }
          Result<bool> changed = store_read(cortex_, batch_ix, item, exists);
          if (!changed && index::Index::is_stale(changed.error())) continue;  // note 7
          if (!changed) {
            // A damaged index is no fault of the note: the scan stops so it can be rebuilt.
            if (index::Index::is_damage(changed.error())) return std::unexpected(changed.error());
            report.errors.push_back(failure_entry(path, changed.error()));
            continue;
          }
          ++(*changed ? report.indexed : report.unchanged);
          // The stamp of the text stored; the listing's, when the file could not be examined.
          const std::optional<FileStamp> stamp =
              item.identity ? std::optional<FileStamp>(item.identity->stamp()) : item.file->stamp;
          if (stamp && stamp->mtime_ns < cutoff) {
            QV_TRY(batch_ix.set_stamp(path, stamp->mtime_ns, stamp->size));
          }
        }
        return {};
      });
      if (!written) {
        if (next.valid()) next.wait();  // The worker reads `todo`, which lives here.
        return std::unexpected(std::move(written).error());
      }
      if (auto hook = internal::test_on_rescan_run.load()) hook(run.size());
      if (progress) progress(std::min(todo.size(), (r + 1) * run_size), todo.size());
    }
    if (fresh) ix.complete_fresh_build();
  }

  const std::vector<std::string>& vanished = stored.vanished;
  // An unchanged cortex takes no write lock for the removals.
  if (!vanished.empty()) {
    std::size_t removed = 0;
    QV_TRY(ix.batch(index::BusyWait::WhileOthersCommit, [&](index::Index& batch_ix) -> Result<void> {
      removed = 0;
      for (const std::string& path : vanished) {
        // Gone already: the runs indexed its declared id under its new path, or another
        // program removed it. Back since the listing: note 7.
        if (!QV_TRY(batch_ix.has_path(path)) || listed_now(path)) continue;
        QV_TRY(batch_ix.remove(path));
        ++removed;
      }
      return {};
    }));
    report.removed = removed;
  }

  return ix.finish_alias_backfill();
}

Result<void> Quorvane::reindex(std::string_view path) {
  if (!internal::path_has_md_extension(path)) return {};
  // Rows are keyed by the path as the cortex's own walks spell it, so "./notes//a.md" and
  // "notes/a.md" stay one note in the index instead of two.
  const std::filesystem::path abs = QV_TRY(cortex_.resolve(path));
  const std::string rel_path = cortex_.relative(abs).value_or(std::string(path));
  const index::PathExists exists = [this](std::string_view p) { return cortex_.exists(p); };
  // Note 7: read again while another writer changed the file under the store.
  for (int reads = 1;; ++reads) {
    Result<bool> stored = false;
    if (cortex_.exists(rel_path)) {
      const Cortex::ReadText read = QV_TRY(cortex_.read_with_identity(rel_path));
      stored = with_index([&](index::Index& ix) {
        return ix.index_note(rel_path, read.text, exists,
                             still_current(cortex_, rel_path, read.identity));
      });
    } else {
      stored = with_index([&](index::Index& ix) {
        return ix.batch([&](index::Index& batch_ix) -> Result<bool> {
          if (cortex_.exists(rel_path)) {
            return std::unexpected(Error::io("the note came back while it was removed", ESTALE));
          }
          QV_TRY(batch_ix.remove(rel_path));
          return true;
        });
      });
    }
    if (stored) break;
    if (!index::Index::is_stale(stored.error())) return std::unexpected(std::move(stored).error());
    // The writer that keeps changing it indexes it after its own write.
    if (reads == kStaleReads) break;
  }
  request_embedding();
  return {};
}

}  // namespace quorvane
