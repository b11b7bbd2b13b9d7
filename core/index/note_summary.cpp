// Reading summary rows and writing them as JSON.
#include "core/index/note_summary.h"

#include <nlohmann/json.hpp>

#include "core/index/column.h"
#include "core/index/database.h"

namespace quorvane::index {
namespace {

nlohmann::ordered_json optional_json(const std::optional<std::string>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

Result<NoteSummary> summary_row(const Statement& row) {
  NoteSummary s;
  // The schema keeps these four filled; a row that breaks that is reported rather than read
  // as an empty id or path that would name the wrong note.
  s.id = QV_TRY(text(row, 0));
  s.path = QV_TRY(text(row, 1));
  s.title = QV_TRY(text(row, 2));
  const std::string_view folder = QV_TRY(text(row, 3));
  s.folder = folder_parse(folder).value_or(Folder::User);
  s.kind = row.column_optional_text(4);
  s.status = row.column_optional_text(5);
  s.source = row.column_optional_text(6);
  s.created = row.column_optional_text(7);
  s.updated = row.column_optional_text(8);
  s.review_due = row.column_optional_text(9);
  return s;
}

void to_json(nlohmann::ordered_json& j, const NoteSummary& s) {
  j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["path"] = s.path;
  j["title"] = s.title;
  j["folder"] = std::string(folder_text(s.folder));
  j["kind"] = optional_json(s.kind);
  j["status"] = optional_json(s.status);
  j["source"] = optional_json(s.source);
  j["created"] = optional_json(s.created);
  j["updated"] = optional_json(s.updated);
  j["review_due"] = optional_json(s.review_due);
}

}  // namespace quorvane::index
