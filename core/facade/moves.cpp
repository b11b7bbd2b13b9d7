// Moves of notes and folders with link rewriting, and the one-step undo.
//
// Design notes:
// 1. relocate is the one engine of every move and rename. Its order matters: the rename on
//    disk comes first, and nothing else changes when it fails; the index follows; then every
//    note that may link to what moved is rewritten through links::rewrite and re-indexed; the
//    undo record is stored last, only when everything succeeded.
// 2. Every note write is atomic (Cortex::write_bytes), so a note holds its old or its new text
//    whole, never a mixture. A failure part-way through the rewriting cannot undo the writes
//    before it, so its error names where the item went and every note whose links were
//    already rewritten; the person then knows exactly what changed.
// 3. The undo record keeps each edit's text before and after. An undo writes the old text
//    back only where the note still holds exactly what the move wrote: an edit made after the
//    move wins over the undo.
// 4. An undo that stops part-way (a note that cannot be written, the rename back refused)
//    puts its record back when no newer move took the slot, and names the notes it already
//    restored: undoing again finishes the job, because restored notes no longer hold the
//    moved text and are passed over.
// 5. Locks: the index mutex is taken briefly, twice, by relocate itself (removing the old
//    path; filtering the title keys) and otherwise only inside reindex and rescan; the undo
//    mutex is taken once at the very end of relocate, and by undo only to take the record out
//    (or to put it back). Never both at once. The move mutex is held for a whole relocate, so
//    this program's moves run one after another; it is always taken first.
// 6. A move survives a crash. Before the first file changes, relocate works out everything it
//    will change (the renamed files, the title keys, every note whose links it rewrites, with
//    the digest of its text) and writes that plan to .quorvane/move.journal, synced. Only then
//    does the rename happen, then the rewriting; the journal is removed when relocate returns.
//    A journal found with no running program behind it (see MoveJournal) belongs to a move cut
//    off by a crash: finish_interrupted_move does the rename if it had not happened and
//    rewrites each listed note that still holds exactly the text planned for, so a note
//    rewritten already, or edited since, is left alone and running it twice changes nothing.
//    The undo record stays in memory only; a finished interrupted move cannot be undone.
//    Renames never replace (Cortex::rename): a move cut off before its rename whose
//    destination another program has taken since is dropped, as nothing of it had happened.
// 7. Rewriting a note is compare-and-swap: the new text is written only while the file still
//    holds the text it was made from (Cortex::replace_if_unchanged, which compares under the
//    cortex's write lock right before its rename; every save of ours takes that lock for its
//    rename, in every program). A note saved meanwhile is read again and rewritten from its
//    new text, never overwritten with the old one. The roll-forward of a journal and the undo
//    write the same way.
// 8. An undo goes through the journal too: its plan (each note to restore, with the digest of
//    the text the move wrote and the text before, then the rename back) is synced before
//    anything changes, and a crash is finished by the next open or rescan like a move's:
//    notes that still hold the moved text get their old text back, then the item goes back.
// 9. A note that another program rewrites faster than a rewrite can land (every one of
//    kRewriteReads attempts finds it changed) does not stop the move: the other notes are
//    rewritten, and then the journal is rewritten to mark that note as one to rewrite from
//    whatever text it holds, and kept. The move fails naming the note, and the next open or
//    rescan rolls the journal forward, so no link stays broken once the writer pauses. The
//    roll-forward tries that note again; the journal stays until it succeeds.

#include <algorithm>
#include <set>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/facade/internal/move_journal.h"
#include "core/facade/internal/paths.h"
#include "core/facade/internal/test_hooks.h"
#include "core/facade/quorvane.h"
#include "core/index/digest.h"
#include "core/index/index.h"
#include "core/links/links.h"
#include "core/note/scan.h"
#include "core/ops/ops.h"

namespace fs = std::filesystem;

namespace quorvane {

namespace internal {
std::atomic<void (*)()> test_on_move_step{nullptr};
}  // namespace internal

namespace {

// Reads of one note while other writers keep changing it under a rewrite, at most (note 7).
constexpr int kRewriteReads = 20;

std::string_view last_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The file name without its extension; a name whose only "." is its first byte has none.
std::string_view file_stem(std::string_view path) {
  const std::string_view name = last_part(path);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

// The same error with more words after its text, so the kind (and the prefix people see)
// stays what the failing step reported.
Error with_context(const Error& e, std::string_view context) {
  std::string text = fmt::format("{} ({})", e.text(), context);
  switch (e.kind()) {
    case ErrorKind::Io:
      return Error::io(std::move(text), e.code());
    case ErrorKind::Sqlite:
      return Error::sqlite(std::move(text), e.code());
    case ErrorKind::Frontmatter:
      return Error::frontmatter(e.path(), std::move(text));
    case ErrorKind::NotFound:
      return Error::not_found(std::move(text));
    case ErrorKind::AccessDenied:
      return Error::access_denied(std::move(text));
    case ErrorKind::InvalidPath:
      return Error::invalid_path(std::move(text));
    case ErrorKind::Invalid:
      return Error::invalid(std::move(text));
    case ErrorKind::Embedding:
      return Error::embedding(std::move(text));
    case ErrorKind::NotReady:
      return e;
  }
  return e;
}

std::string joined(const std::vector<std::string>& paths) {
  return fmt::format("{}", fmt::join(paths, ", "));
}

// The error of a move that failed after the rename on disk: where the item is now, and which
// notes already carry rewritten links.
Error move_failed(const Error& e, std::string_view from, std::string_view to,
                  const std::vector<UndoEdit>& edits, std::string_view failed_note = {}) {
  std::vector<std::string> written;
  for (const UndoEdit& edit : edits) written.push_back(edit.path);
  std::string context =
      failed_note.empty()
          ? fmt::format("{} was moved to {}", from, to)
          : fmt::format("updating links in {} after {} was moved to {}", failed_note, from, to);
  context += written.empty() ? "; no links were rewritten"
                             : fmt::format("; links already rewritten in {}", joined(written));
  return with_context(e, context);
}

// The new paths of the moved files, for "is this note one that moved" tests.
std::unordered_set<std::string> new_paths_of(
    const std::vector<std::pair<std::string, std::string>>& moved) {
  std::unordered_set<std::string> out;
  for (const auto& [old_path, new_path] : moved) out.insert(new_path);
  return out;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Moved& m) {
  j = nlohmann::ordered_json{{"path", m.path}, {"updated", m.updated}};
  if (m.undo) {
    j["undo"] = *m.undo;
  } else {
    j["undo"] = nullptr;
  }
}

Result<Moved> Quorvane::move_path(const Caller& caller, std::string_view path,
                                  std::string_view destination) {
  path = internal::trim_slashes(path);
  destination = internal::trim_slashes(destination);

  const fs::path abs = QV_TRY(cortex_.resolve(path));
  std::error_code ec;
  const bool is_folder = fs::is_directory(abs, ec);
  if (!is_folder) {
    QV_TRY(require_write(caller, target_folder(path)));
    if (!cortex_.exists(path)) return std::unexpected(Error::not_found(std::string(path)));
    if (!internal::path_has_md_extension(path)) {
      return std::unexpected(Error::invalid_path(fmt::format("{} is not a note", path)));
    }
  } else {
    QV_TRY(require_user_folder(caller, path));
  }

  const std::string inside =
      destination.empty() ? std::string("x.md") : fmt::format("{}/x.md", destination);
  QV_TRY(require_write(caller, target_folder(inside)));
  if (!destination.empty()) {
    const fs::path dest_abs = QV_TRY(cortex_.resolve(destination));
    QV_TRY(confine_folder(destination));
    if (!fs::is_directory(dest_abs, ec)) {
      return std::unexpected(Error::not_found(std::string(destination)));
    }
    // Compared on whole path parts of the resolved paths, so "work" may go into "work2".
    if (is_folder) {
      const auto [a, b] = std::mismatch(abs.begin(), abs.end(), dest_abs.begin(), dest_abs.end());
      if (a == abs.end()) return std::unexpected(Error::invalid("a folder can't go inside itself"));
    }
  }

  const std::string_view name = last_part(path);
  const std::string new_path =
      destination.empty() ? std::string(name) : fmt::format("{}/{}", destination, name);
  if (new_path == path) return Moved{new_path, {}, std::nullopt};
  if (cortex_.exists(new_path)) {
    return std::unexpected(Error::invalid(fmt::format(
        "{} already exists in {}", name, destination.empty() ? "the cortex" : destination)));
  }
  return relocate(path, new_path, std::nullopt, std::nullopt);
}

Result<Moved> Quorvane::relocate(std::string_view old_path, std::string_view new_path,
                                 std::optional<std::string_view> old_title,
                                 std::optional<std::string_view> text_before,
                                 std::optional<std::string_view> text_written) {
  std::lock_guard moving(moves_mutex_);
  // One journal at a time: another program's interrupted move is finished before ours starts.
  QV_TRY(finish_interrupted_move());
  const fs::path old_abs = QV_TRY(cortex_.resolve(old_path));
  const fs::path new_abs = QV_TRY(cortex_.resolve(new_path));
  std::error_code ec;
  const bool is_folder = fs::is_directory(old_abs, ec);
  // The walk yields clean paths ("a/b.md"), so the operation's own paths must be clean too
  // for the moved pairs to line up with them.
  const std::string from = cortex_.relative(old_abs).value_or(std::string(old_path));
  const std::string to = cortex_.relative(new_abs).value_or(std::string(new_path));

  Undo record{from, to, {}, {}, 0};
  const std::vector<std::string> files =
      is_folder ? cortex_.files_under(from) : std::vector<std::string>{from};
  for (const std::string& file : files) {
    record.moved.emplace_back(file, to + file.substr(std::min(from.size(), file.size())));
  }

  // Names whose links follow the move: the old stem of every note whose stem changes, and a
  // retitled note's old title. A key two notes would claim differently is no one's.
  std::unordered_map<std::string, std::string> titles;
  std::set<std::string> ambiguous;
  auto add_key = [&](std::string key, std::string_view stem) {
    auto [it, inserted] = titles.emplace(std::move(key), stem);
    if (!inserted && it->second != stem) ambiguous.insert(it->first);
  };
  for (const auto& [file_old, file_new] : record.moved) {
    if (!internal::path_has_md_extension(file_old)) continue;
    const std::string_view old_stem = file_stem(file_old);
    const std::string_view new_stem = file_stem(file_new);
    if (old_stem == new_stem) continue;
    add_key(note::link_key(old_stem), new_stem);
    if (old_title && !is_folder) add_key(note::link_key(*old_title), new_stem);
  }

  // Every link that will follow the move, found before anything changes (design note 6): the
  // title keys that only moved notes hold, and the notes whose links the move rewrites.
  links::Relocation relocation;
  for (const auto& [file_old, file_new] : record.moved)
    relocation.paths.emplace(file_old, file_new);
  std::unordered_set<std::string> moved_before;
  for (const auto& [file_old, file_new] : record.moved) moved_before.insert(file_old);
  // A failed lookup only leaves a name's links as they are.
  (void)with_index([&](index::Index& ix) -> Result<void> {
    for (auto& [key, stem] : titles) {
      if (ambiguous.contains(key)) continue;
      Result<std::vector<std::string>> holders = ix.paths_with_key(key);
      if (!holders) continue;
      const bool only_moved =
          std::all_of(holders->begin(), holders->end(),
                      [&](const std::string& p) { return moved_before.contains(p); });
      if (only_moved) relocation.titles.emplace(key, stem);
    }
    return {};
  });
  const std::unique_ptr<ops::Prefilter> filter = ops::prefilter(relocation);

  internal::MovePlan plan{internal::PlanKind::Move, from, to, record.moved, {}, {}, {}};
  for (const auto& [key, stem] : relocation.titles) plan.titles.emplace_back(key, stem);
  std::unordered_map<std::string, std::string> new_of(record.moved.begin(), record.moved.end());
  for (const std::string& note_path : cortex_.markdown_files()) {
    const auto moved_to = new_of.find(note_path);
    const bool moved = moved_to != new_of.end();
    Result<std::string> text = cortex_.read(note_path);
    if (!text) continue;  // unreadable notes keep their links; nothing to report
    if (!moved && filter && !filter->matches(*text)) continue;
    const std::string& path_after = moved ? moved_to->second : note_path;
    if (!links::rewrite(*text, note_path, path_after, relocation)) continue;
    plan.notes.push_back(internal::PlannedRewrite{path_after, note_path, index::sha256_hex(*text)});
  }

  // Refused paths are refused before the journal exists.
  QV_TRY(cortex_.confine(from));
  QV_TRY(cortex_.confine(to));
  // Removed when this function returns, whatever it returns; only a crash leaves it.
  internal::MoveJournal journal =
      QV_TRY(internal::MoveJournal::write(cortex_.data_dir(), plan));
  if (auto hook = internal::test_on_move_step.load()) hook();

  QV_TRY(cortex_.rename(from, to));
  if (auto hook = internal::test_on_move_step.load()) hook();

  // From here on the item sits at its new place; every failure says so (design note 2).
  std::vector<UndoEdit>& edits = record.edits;
  if (is_folder) {
    if (auto scanned = rescan(); !scanned) {
      return std::unexpected(move_failed(scanned.error(), from, to, edits));
    }
  } else {
    if (auto removed = with_index([&](index::Index& ix) { return ix.remove(from); }); !removed) {
      return std::unexpected(move_failed(removed.error(), from, to, edits));
    }
    if (auto indexed = reindex(to); !indexed) {
      return std::unexpected(move_failed(indexed.error(), from, to, edits));
    }
  }
  const std::unordered_set<std::string> moved_now = new_paths_of(record.moved);

  // Rewrite every note the plan lists, from its text as it is now (design note 7). A note
  // that keeps changing under every attempt is passed over for now (design note 9).
  std::vector<std::string> kept_changing;
  for (internal::PlannedRewrite& note : plan.notes) {
    for (int reads = 1;; ++reads) {
      Result<std::string> text = cortex_.read(note.path);
      if (!text) break;  // gone or unreadable since: nothing to rewrite
      std::optional<std::string> rewritten =
          links::rewrite(*text, note.old_path, note.path, relocation);
      if (!rewritten) break;
      Result<bool> replaced = cortex_.replace_if_unchanged(note.path, *text, *rewritten);
      if (!replaced) {
        return std::unexpected(move_failed(replaced.error(), from, to, edits, note.path));
      }
      if (!*replaced) {
        if (reads < kRewriteReads) continue;  // saved meanwhile: read it again
        note.any_text = true;
        kept_changing.push_back(note.path);
        break;
      }
      if (auto hook = internal::test_on_move_step.load()) hook();
      edits.push_back(UndoEdit{note.path, std::move(*text), std::move(*rewritten)});
      if (auto indexed = reindex(note.path); !indexed) {
        return std::unexpected(move_failed(indexed.error(), from, to, edits, note.path));
      }
      break;
    }
  }

  if (!kept_changing.empty()) {
    // Design note 9: the journal now says to rewrite those notes from whatever text they hold,
    // and stays for the roll-forward of the next open or rescan; the notes rewritten already
    // no longer hold their planned text and are left alone then.
    const Error changing = Error::invalid(fmt::format(
        "{} kept changing while its links were rewritten; its links are rewritten at the next "
        "rescan",
        joined(kept_changing)));
    if (auto rewritten = journal.rewrite(plan); !rewritten) {
      return std::unexpected(move_failed(rewritten.error(), from, to, edits, kept_changing.front()));
    }
    journal.keep();
    return std::unexpected(move_failed(changing, from, to, edits, kept_changing.front()));
  }

  // A rename that already rewrote the moved note's own text undoes to the text before it.
  if (text_before) {
    auto own =
        std::find_if(edits.begin(), edits.end(), [&](const UndoEdit& e) { return e.path == to; });
    // Only in place of the very text it was made from: a note saved since the rename began
    // keeps that save through an undo.
    const auto made_from = [&](std::string_view text) {
      return !text_written || text == *text_written;
    };
    if (own != edits.end()) {
      if (made_from(own->before)) own->before = std::string(*text_before);
    } else {
      Result<std::string> now = cortex_.read(to);
      if (!now) return std::unexpected(move_failed(now.error(), from, to, edits));
      if (made_from(*now)) edits.push_back(UndoEdit{to, std::string(*text_before), std::move(*now)});
    }
  }

  Moved reply{to, {}, std::nullopt};
  for (const UndoEdit& edit : edits) {
    if (!moved_now.contains(edit.path)) reply.updated.push_back(edit.path);
  }
  record.id = next_undo_id_.fetch_add(1);
  reply.undo = record.id;
  {
    std::lock_guard lock(last_move_mutex_);
    last_move_ = std::move(record);
  }
  return reply;
}

Result<void> Quorvane::finish_interrupted_move() {
  auto taken = QV_TRY(internal::MoveJournal::take_interrupted(cortex_.data_dir()));
  if (!taken) return {};
  auto& [journal, plan] = *taken;
  // Gives a note that still holds the text with this digest the text `make` makes of it, as a
  // compare-and-swap (design note 7): a note written meanwhile is looked at again.
  auto rewrite_if_planned = [&](const std::string& path, std::optional<std::string> digest,
                                auto&& make) -> Result<void> {
    for (int reads = 1; reads <= kRewriteReads; ++reads) {
      Result<std::string> text = cortex_.read(path);
      // Rewritten before the crash, edited since, or gone: nothing to do. A note that kept
      // changing under the move (no digest to match) is rewritten from whatever it holds.
      if (!text || (digest && index::sha256_hex(*text) != *digest)) return {};
      std::optional<std::string> rewritten = make(*text);
      if (!rewritten) return {};
      if (QV_TRY(cortex_.replace_if_unchanged(path, *text, *rewritten))) return {};
    }
    return std::unexpected(Error::invalid(fmt::format("{} kept changing", path)));
  };
  // Set when the move was cut off before its rename and another program has taken its
  // destination since: nothing of the move had happened, and it is dropped.
  bool dropped = false;
  auto finish_move = [&]() -> Result<void> {
    // Cut off before the rename: the move goes ahead as planned.
    if (cortex_.exists(plan.from) && !cortex_.exists(plan.to)) {
      auto renamed = cortex_.rename(plan.from, plan.to);
      if (!renamed && internal::path_taken(renamed.error())) {
        // Rewriting the links now would point them at the other program's file, and a kept
        // journal would do so at the next open, when both names exist.
        dropped = true;
        return {};
      }
      if (!renamed) return std::unexpected(renamed.error());
    }
    links::Relocation relocation;
    for (const auto& [file_old, file_new] : plan.moved) relocation.paths.emplace(file_old, file_new);
    for (const auto& [key, stem] : plan.titles) relocation.titles.emplace(key, stem);
    for (const internal::PlannedRewrite& note : plan.notes) {
      const std::optional<std::string> digest =
          note.any_text ? std::nullopt : std::optional<std::string>(note.digest);
      QV_TRY(rewrite_if_planned(note.path, digest, [&](const std::string& text) {
        return links::rewrite(text, note.old_path, note.path, relocation);
      }));
    }
    return {};
  };
  auto finish_undo = [&]() -> Result<void> {
    // Every restore comes before the rename back, so with the item back at its old place
    // there is nothing left to restore.
    for (const internal::PlannedRestore& note : plan.restores) {
      QV_TRY(rewrite_if_planned(note.path, note.digest, [&](const std::string&) {
        return std::optional<std::string>(note.before);
      }));
    }
    if (cortex_.exists(plan.to) && !cortex_.exists(plan.from)) {
      QV_TRY(cortex_.rename(plan.to, plan.from));
    }
    return {};
  };
  const bool undo = plan.kind == internal::PlanKind::Undo;
  if (auto finished = undo ? finish_undo() : finish_move(); !finished) {
    journal.keep();  // The next open or rescan tries again.
    return finished;
  }
  if (dropped) {
    fmt::print(stderr,
               "quorvane: dropped the interrupted move of {} to {}: {} already exists; {} "
               "stays where it was\n",
               plan.from, plan.to, plan.to, plan.from);
  } else if (undo) {
    fmt::print(stderr, "quorvane: finished the interrupted undo of the move of {} to {}\n",
               plan.from, plan.to);
  } else {
    fmt::print(stderr, "quorvane: finished the interrupted move of {} to {}\n", plan.from,
               plan.to);
  }
  std::fflush(stderr);
  return {};
}

Result<Moved> Quorvane::undo_move(const Caller& caller, std::uint64_t id) {
  Undo record;
  {
    std::lock_guard lock(last_move_mutex_);
    if (!last_move_ || last_move_->id != id) {
      return std::unexpected(Error::invalid("that can no longer be undone"));
    }
    record = std::move(*last_move_);
    last_move_.reset();
  }

  QV_TRY(require_write(caller, target_folder(record.to)));
  if (!cortex_.exists(record.to)) return std::unexpected(Error::not_found(record.to));
  if (cortex_.exists(record.from)) {
    // On a file system that ignores letter case, a rename that changed only the case leaves
    // both names on the same file; that undo goes ahead.
    const fs::path from_abs = QV_TRY(cortex_.resolve(record.from));
    const fs::path to_abs = QV_TRY(cortex_.resolve(record.to));
    std::error_code ec;
    if (!fs::equivalent(from_abs, to_abs, ec)) {
      return std::unexpected(Error::invalid(fmt::format("{} exists again", record.from)));
    }
  }

  // Design note 4: a failure before the rename back leaves the record undoable again.
  std::vector<std::string> restored;
  auto stopped = [&](const Error& e) {
    {
      std::lock_guard lock(last_move_mutex_);
      if (!last_move_) last_move_ = record;
    }
    const std::string context =
        restored.empty()
            ? std::string("nothing was undone yet; undo again to retry")
            : fmt::format(
                  "undo stopped part-way: links already restored in {}; undo again to finish",
                  joined(restored));
    return std::unexpected(with_context(e, context));
  };

  // Design note 8: the plan is on disk before the first note changes, and one journal at a
  // time, so another program's interrupted move or undo is finished first.
  std::lock_guard moving(moves_mutex_);
  if (auto finished = finish_interrupted_move(); !finished) return stopped(finished.error());
  internal::MovePlan plan{internal::PlanKind::Undo, record.from, record.to, record.moved, {}, {},
                          {}};
  for (auto edit = record.edits.rbegin(); edit != record.edits.rend(); ++edit) {
    plan.restores.push_back(
        internal::PlannedRestore{edit->path, index::sha256_hex(edit->after), edit->before});
  }
  auto journal = internal::MoveJournal::write(cortex_.data_dir(), plan);
  if (!journal) return stopped(journal.error());
  if (auto hook = internal::test_on_move_step.load()) hook();

  for (auto edit = record.edits.rbegin(); edit != record.edits.rend(); ++edit) {
    Result<std::string> now = cortex_.read(edit->path);
    if (!now || *now != edit->after) continue;  // gone, unreadable, or edited since the move
    // Compare-and-swap (design note 7): an edit that lands meanwhile wins.
    Result<bool> written = cortex_.replace_if_unchanged(edit->path, edit->after, edit->before);
    if (!written) return stopped(written.error());
    if (!*written) continue;
    restored.push_back(edit->path);
    if (auto hook = internal::test_on_move_step.load()) hook();
  }
  if (auto renamed = cortex_.rename(record.to, record.from); !renamed) {
    return stopped(renamed.error());
  }
  if (auto hook = internal::test_on_move_step.load()) hook();
  (void)QV_TRY(rescan());

  const std::unordered_set<std::string> moved_now = new_paths_of(record.moved);
  Moved reply{record.from, {}, std::nullopt};
  for (const std::string& path : restored) {
    if (!moved_now.contains(path)) reply.updated.push_back(path);
  }
  return reply;
}

}  // namespace quorvane
