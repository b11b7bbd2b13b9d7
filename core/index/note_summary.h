// NoteSummary: one note as every lookup and list of the index hands it to the rest of the
// system, with the SQL pieces that every summary query shares (the ten summary columns, the
// effective-status expression and the filter that keeps attachments out of lists).
//
// The records are plain values, any thread. summary_row reads a row of a statement and runs
// under the facade's index lock like every use of the index connection.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/error/error.h"
#include "core/folder/folder.h"

namespace quorvane::index {

class Statement;

struct NoteSummary {
  // The declared ULID, or the "p_" id that indexing derived from the path.
  std::string id;
  std::string path;
  std::string title;
  Folder folder = Folder::User;
  std::optional<std::string> kind;
  // The effective status: computed by the query at read time, never stored (see
  // kEffectiveStatus).
  std::optional<std::string> status;
  std::optional<std::string> source;
  std::optional<std::string> created;
  std::optional<std::string> updated;
  // "%Y-%m-%d"; only facts have one.
  std::optional<std::string> review_due;

  friend bool operator==(const NoteSummary&, const NoteSummary&) = default;
};

// The effective status of `notes n`: a valid fact whose review date lies before today's UTC
// date reads "needs-review"; everything else reads its stored status. Both sides of the
// comparison are "YYYY-MM-DD" texts, so a text comparison orders them by date. A macro only
// so that kSummaryColumns can splice the same literal.
#define QUORVANE_INDEX_EFFECTIVE_STATUS                                                   \
  "CASE WHEN n.folder = 'facts' AND n.status = 'valid' AND n.review_due IS NOT NULL AND " \
  "n.review_due < date('now') THEN 'needs-review' ELSE n.status END"

inline constexpr std::string_view kEffectiveStatus = QUORVANE_INDEX_EFFECTIVE_STATUS;

// The ten summary columns of `notes n`, in the order summary_row reads them. Every query that
// yields NoteSummary values selects exactly these; keep them in step with summary_row.
inline constexpr std::string_view kSummaryColumns =
    "n.id, n.path, n.title, n.folder, n.kind, " QUORVANE_INDEX_EFFECTIVE_STATUS
    ", n.source, n.created, n.updated, n.review_due";

// Keeps attachments (Markdown files indexed under assets/) out of lists, the graph and
// passages. Lookups by id, path or name do not use it.
inline constexpr std::string_view kNotAttachment = "(n.folder != 'assets')";

// Reads the current row of a statement that selected kSummaryColumns. Columns 0 to 3 must be
// text (a NULL or other type is a Sqlite error); 4 to 9 read NULL as none. A folder text that
// names no folder class reads as User.
[[nodiscard]] Result<NoteSummary> summary_row(const Statement& row);

// {"id", "path", "title", "folder", "kind", "status", "source", "created", "updated",
// "review_due"} in that order; every key is written, absent values as null, folder as its
// word.
void to_json(nlohmann::ordered_json& j, const NoteSummary& s);

}  // namespace quorvane::index
