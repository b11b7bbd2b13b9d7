// The note queries: lookups of one note by id, path or name, the notes of a folder with one
// effective status, the notes a note links to and those linking to it, a note's tags and the
// paths a link key names. Plain reads; every value a caller passes is bound as a parameter.
//
// A link names a note when its stored target key equals the note's file-name key or title
// key, so one link can name several notes; DISTINCT over the whole summary row lists each
// note once however many links join the pair, and a note's links to itself are never listed.
#include <sqlite3.h>

#include <fmt/format.h>

#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/index.h"
#include "core/index/note_summary.h"
#include "core/note/scan.h"

namespace quorvane::index {
namespace {

Result<void> bind_param(Statement& stmt, int index, const SqlParam& param) {
  return std::visit(
      [&](const auto& value) -> Result<void> {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          return stmt.bind(index, std::nullopt);
        } else {
          return stmt.bind(index, value);
        }
      },
      param);
}

Result<std::vector<NoteSummary>> collect(Statement& stmt) {
  std::vector<NoteSummary> out;
  while (QV_TRY(stmt.step())) {
    out.push_back(QV_TRY(summary_row(stmt)));
  }
  return out;
}

Result<std::optional<NoteSummary>> first(Result<std::vector<NoteSummary>> rows) {
  if (!rows) return std::unexpected(std::move(rows).error());
  if (rows->empty()) return std::optional<NoteSummary>();
  return std::optional<NoteSummary>(std::move(rows->front()));
}

}  // namespace

Result<std::vector<NoteSummary>> Index::summaries(std::string_view sql, std::string_view param) {
  const SqlParam p{std::string(param)};
  return summaries(sql, std::span<const SqlParam>(&p, 1));
}

Result<std::vector<NoteSummary>> Index::summaries(std::string_view sql,
                                                  std::span<const SqlParam> params) {
  // Prepared afresh: callers build some of these texts, and the connection's cache is for
  // the constant statements of indexing.
  auto stmt = QV_TRY(db_.prepare(sql));
  const int expected = sqlite3_bind_parameter_count(stmt.handle());
  if (static_cast<std::size_t>(expected) != params.size()) {
    return std::unexpected(Error::sqlite(
        fmt::format("invalid parameter count: expected {}, got {}", expected, params.size()),
        SQLITE_RANGE));
  }
  for (std::size_t i = 0; i < params.size(); ++i) {
    QV_TRY(bind_param(stmt, static_cast<int>(i) + 1, params[i]));
  }
  return collect(stmt);
}

Result<std::optional<NoteSummary>> Index::find(std::string_view key) {
  static const std::string sql =
      fmt::format("SELECT {} FROM notes n WHERE n.id = ?1 OR n.path = ?1 LIMIT 1", kSummaryColumns);
  return first(summaries(sql, key));
}

Result<std::optional<NoteSummary>> Index::find_by_name(std::string_view name) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM notes n WHERE n.title_key = ?1 OR n.stem_key = ?1 "
      "ORDER BY n.title_key = ?1 DESC, n.path LIMIT 1",
      kSummaryColumns);
  return first(summaries(sql, note::link_key(name)));
}

Result<std::vector<NoteSummary>> Index::with_status(Folder folder, std::string_view status) {
  static const std::string sql =
      fmt::format("SELECT {} FROM notes n WHERE {} AND n.folder = ?1 AND ({}) = ?2 ORDER BY n.path",
                  kSummaryColumns, kNotAttachment, kEffectiveStatus);
  const SqlParam params[] = {std::string(folder_text(folder)), std::string(status)};
  return summaries(sql, params);
}

Result<std::vector<NoteSummary>> Index::outgoing(std::string_view note_id) {
  static const std::string sql = fmt::format(
      "SELECT DISTINCT {} FROM links l "
      "JOIN notes n ON (n.stem_key = l.target_key OR n.title_key = l.target_key) "
      "WHERE l.from_id = ?1 AND n.id != ?1 AND {} ORDER BY n.title",
      kSummaryColumns, kNotAttachment);
  return summaries(sql, note_id);
}

Result<std::vector<NoteSummary>> Index::backlinks(std::string_view note_id) {
  static const std::string sql = fmt::format(
      "SELECT DISTINCT {} FROM notes target "
      "JOIN links l ON l.target_key IN (target.stem_key, target.title_key) "
      "JOIN notes n ON n.id = l.from_id "
      "WHERE target.id = ?1 AND n.id != target.id AND {} ORDER BY n.title",
      kSummaryColumns, kNotAttachment);
  return summaries(sql, note_id);
}

Result<std::vector<std::string>> Index::tags_of(std::string_view note_id) {
  auto stmt = QV_TRY(db_.cached("SELECT tag FROM tags WHERE note_id = ?1 ORDER BY rowid"));
  QV_TRY(stmt.bind(1, note_id));
  std::vector<std::string> out;
  while (QV_TRY(stmt.step())) out.emplace_back(QV_TRY(text(stmt, 0)));
  return out;
}

Result<std::vector<std::string>> Index::paths_with_key(std::string_view key) {
  auto stmt = QV_TRY(db_.cached("SELECT path FROM notes WHERE stem_key = ?1 OR title_key = ?1"));
  QV_TRY(stmt.bind(1, key));
  std::vector<std::string> out;
  while (QV_TRY(stmt.step())) out.emplace_back(QV_TRY(text(stmt, 0)));
  return out;
}

}  // namespace quorvane::index
