// Fact records: one sourced claim per note in facts/, never edited in substance. A fact is
// confirmed (its review period renewed), corrected by a new fact that supersedes it, or
// retired; confirmations and retirements add a dated line to its verification log.
#include <mutex>
#include <string>

#include "core/cortex/names.h"
#include "core/facade/internal/agent_memory.h"
#include "core/facade/internal/paths.h"
#include "core/facade/quorvane.h"
#include "core/memory/layouts.h"
#include "core/note/edit.h"
#include "core/note/meta.h"
#include "core/util/time.h"
#include "core/util/unicode.h"

namespace quorvane {

// Only takes the mutex; the work is in add_fact_locked, which revalidate_fact also calls while it
// already holds that mutex.
Result<index::NoteSummary> Quorvane::add_fact(const Caller& caller, const NewFact& fact) {
  std::lock_guard writes(memory_writes_mutex_);
  return add_fact_locked(caller, fact);
}

// The caller must hold memory_writes_mutex_. Every check comes before the first write, so refused
// input leaves the files as they were.
Result<index::NoteSummary> Quorvane::add_fact_locked(const Caller& caller, const NewFact& fact) {
  // An absent caller stands for the user, who is refused here; the stamp below dereferences
  // *caller.
  if (!caller) QV_TRY(require_write(caller, Folder::Facts));
  if (internal::blank(fact.claim) || internal::blank(fact.source_ref)) {
    return std::unexpected(Error::invalid("a fact needs a claim and a source_ref"));
  }
  std::optional<memory::Replaced> replaced;
  if (fact.supersedes) {
    // The reference may be an id or a path. It is resolved now, so an unknown note or one outside
    // facts/ stops the call before a file is created.
    const index::NoteSummary old = QV_TRY(find(*fact.supersedes));
    if (old.folder != Folder::Facts) {
      return std::unexpected(internal::not_in(old.path, Folder::Facts));
    }
    replaced = memory::Replaced{old.id, old.path};
  }

  const std::string title =
      fact.title && !internal::blank(*fact.title) ? *fact.title : title_from(fact.claim);
  // A correction goes into the folder of the fact it replaces and its topic is ignored:
  // facts/people/family/ann.md gives facts/people/family.
  std::string folder;
  if (replaced) {
    const auto slash = replaced->path.rfind('/');
    folder = slash == std::string::npos ? "facts" : replaced->path.substr(0, slash);
  } else {
    folder =
        subdir("facts", fact.topic ? std::optional<std::string_view>(*fact.topic) : std::nullopt);
  }

  const memory::Stamp stamp = internal::new_stamp(*caller);
  const std::string text = memory::fact_note(stamp, title, fact, replaced);
  // The new note is written before the old one is marked, so a failed creation leaves the old fact
  // in force. A taken name gets a suffix: a second "Python version" becomes python-version-2.md.
  const std::string path = QV_TRY(create_at_free_path(folder, slug(title), text));

  if (replaced) QV_TRY(mark_replaced_locked(replaced->path, stamp.id, "retired"));
  QV_TRY(reindex(path));
  return find(path);
}

// Ends in one of three ways: confirm, correct or retire. The mutex is held throughout, so the last
// two go through the _locked methods.
Result<index::NoteSummary> Quorvane::revalidate_fact(const Caller& caller,
                                                     std::string_view reference,
                                                     const Revalidation& check) {
  if (!caller) QV_TRY(require_write(caller, Folder::Facts));
  std::lock_guard writes(memory_writes_mutex_);
  const index::NoteSummary fact = QV_TRY(find(reference));
  if (fact.folder != Folder::Facts)
    return std::unexpected(internal::not_in(fact.path, Folder::Facts));
  // This status comes from the lookup and bars all three outcomes; the confirming branch checks
  // again on the text it rewrites.
  if (fact.status == "retired") {
    return std::unexpected(Error::invalid(fact.path + " is already retired"));
  }
  if (internal::blank(check.evidence)) {
    return std::unexpected(Error::invalid("say what was checked in evidence"));
  }

  if (check.still_true) {
    // Compare-and-swap: a log line or status another program wrote meanwhile is kept, and a
    // fact it retired meanwhile is not confirmed back to life.
    QV_TRY(rewrite_note(fact.path, [&](const std::string& old_text) -> Result<std::string> {
      if (note::meta(old_text, "").status == "retired") {
        return std::unexpected(Error::invalid(fact.path + " is already retired"));
      }
      // The date is read once, so the verified field and the log line agree even if midnight
      // passes between them.
      const std::string today = util::utc_today();
      return memory::append_log_on(
          note::set_fields(old_text, {{"status", "valid"},
                                      {"verified", today},
                                      {"verified_by", memory::author(caller)}}),
          today, "confirmed: " + std::string(util::trim(check.evidence)), caller);
    }));
    QV_TRY(reindex(fact.path));
    return find(fact.path);
  }
  // A blank correction counts as none and falls through to retirement.
  if (check.correction && !internal::blank(*check.correction)) {
    NewFact correction;
    correction.claim = *check.correction;
    // The evidence stands in only when no source was given. A blank one is passed on and
    // add_fact_locked refuses it.
    correction.source_ref = check.correction_source.value_or(check.evidence);
    correction.supersedes = fact.id;
    return add_fact_locked(caller, correction);
  }
  return retire_fact_locked(caller, fact.id, check.evidence);
}

Result<index::NoteSummary> Quorvane::retire_fact(const Caller& caller, std::string_view reference,
                                                 std::string_view reason) {
  std::lock_guard writes(memory_writes_mutex_);
  return retire_fact_locked(caller, reference, reason);
}

// The caller must hold memory_writes_mutex_. A fact that is already retired is accepted: valid_to
// is set to today again and one more log line is added. The reason may be blank.
Result<index::NoteSummary> Quorvane::retire_fact_locked(const Caller& caller,
                                                        std::string_view reference,
                                                        std::string_view reason) {
  if (!caller) QV_TRY(require_write(caller, Folder::Facts));
  const index::NoteSummary fact = QV_TRY(find(reference));
  if (fact.folder != Folder::Facts)
    return std::unexpected(internal::not_in(fact.path, Folder::Facts));

  QV_TRY(rewrite_note(fact.path, [&](const std::string& old_text) -> Result<std::string> {
    const std::string today = util::utc_today();
    return memory::append_log_on(
        note::set_fields(old_text, {{"status", "retired"}, {"valid_to", today}}), today,
        "retired: " + std::string(util::trim(reason)), caller);
  }));
  QV_TRY(reindex(fact.path));
  return find(fact.path);
}

}  // namespace quorvane
