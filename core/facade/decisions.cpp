// Decision records: numbered notes in decisions/ that are never rewritten, only superseded by
// a newer decision or deprecated with a reason.
//
// The number comes from the index (one above the highest indexed number), which can lag
// behind the folder: a decision file another program has just written may not count yet.
// The new note is therefore created without replacing anything, and a taken path moves the
// recording on to the next number, so no existing note is ever lost.
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "core/facade/internal/agent_memory.h"
#include "core/facade/internal/paths.h"
#include "core/facade/quorvane.h"
#include "core/index/index.h"
#include "core/memory/layouts.h"
#include "core/note/edit.h"
#include "core/note/meta.h"
#include "core/util/time.h"

namespace quorvane {
namespace {

Error no_number_left() { return Error::invalid("no decision number is left after 4294967295"); }

}  // namespace

Result<index::NoteSummary> Quorvane::record_decision(const Caller& caller,
                                                     const NewDecision& decision) {
  if (!caller) QV_TRY(require_write(caller, Folder::Decisions));
  if (internal::blank(decision.title) || internal::blank(decision.decision)) {
    return std::unexpected(Error::invalid("a decision needs a title and the decision itself"));
  }
  std::lock_guard writes(memory_writes_mutex_);

  std::optional<memory::Replaced> replaced;
  if (decision.supersedes) {
    const index::NoteSummary old = QV_TRY(find(*decision.supersedes));
    if (old.folder != Folder::Decisions) {
      return std::unexpected(internal::not_in(old.path, Folder::Decisions));
    }
    replaced = memory::Replaced{old.id, old.path};
  }

  const std::uint32_t highest =
      QV_TRY(with_index([](index::Index& ix) { return ix.max_decision_number(); }));
  if (highest == UINT32_MAX) return std::unexpected(no_number_left());

  const memory::Stamp stamp = internal::new_stamp(*caller);
  const std::string text = memory::decision_note(stamp, decision, replaced);
  QV_TRY(internal::require_utf8(text));
  std::string path;
  for (std::uint32_t number = highest + 1;; ++number) {
    path = memory::decision_path(number, decision.title);
    auto created = cortex_.create_bytes(path, text);
    if (created) break;
    if (!internal::path_taken(created.error())) return std::unexpected(created.error());
    if (number == UINT32_MAX) return std::unexpected(no_number_left());
  }

  if (replaced) QV_TRY(mark_replaced_locked(replaced->path, stamp.id, "superseded"));
  QV_TRY(reindex(path));
  return find(path);
}

Result<index::NoteSummary> Quorvane::deprecate_decision(const Caller& caller,
                                                        std::string_view reference,
                                                        std::string_view reason) {
  if (!caller) QV_TRY(require_write(caller, Folder::Decisions));
  std::lock_guard writes(memory_writes_mutex_);
  const index::NoteSummary note = QV_TRY(find(reference));
  if (note.folder != Folder::Decisions) {
    return std::unexpected(internal::not_in(note.path, Folder::Decisions));
  }
  if (note.status == "superseded" || note.status == "deprecated") {
    return std::unexpected(Error::invalid(note.path + " is already " + *note.status));
  }
  if (internal::blank(reason)) {
    return std::unexpected(Error::invalid("say why it no longer applies in reason"));
  }

  // Compare-and-swap: another program's change of the note is read again, and a decision
  // that program superseded or deprecated meanwhile is not deprecated twice.
  QV_TRY(rewrite_note(note.path, [&](const std::string& old_text) -> Result<std::string> {
    const std::optional<std::string> status = note::meta(old_text, "").status;
    if (status == "superseded" || status == "deprecated") {
      return std::unexpected(Error::invalid(note.path + " is already " + *status));
    }
    const std::time_t t = std::time(nullptr);
    const std::string today = util::utc_date(t);
    return memory::with_deprecated_section(
        note::set_fields(
            old_text,
            {{"status", "deprecated"}, {"valid_to", today}, {"updated", util::rfc3339_utc(t)}}),
        today, caller, reason);
  }));
  QV_TRY(reindex(note.path));
  return find(note.path);
}

Result<void> Quorvane::mark_replaced(std::string_view path, std::string_view new_id,
                                     std::string_view status) {
  std::lock_guard writes(memory_writes_mutex_);
  return mark_replaced_locked(path, new_id, status);
}

Result<void> Quorvane::mark_replaced_locked(std::string_view path, std::string_view new_id,
                                            std::string_view status) {
  QV_TRY(rewrite_note(path, [&](const std::string& old_text) -> Result<std::string> {
    return note::set_fields(old_text, {{"status", std::string(status)},
                                       {"superseded_by", std::string(new_id)},
                                       {"valid_to", util::utc_today()}});
  }));
  return reindex(path);
}

}  // namespace quorvane
