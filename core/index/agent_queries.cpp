// The queries behind the agents' memory: the highest decision number among the indexed
// decision notes, and the most recently updated notes. Plain reads; every value a caller
// passes is bound as a parameter.
#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "core/index/column.h"
#include "core/index/database.h"
#include "core/index/index.h"
#include "core/index/note_summary.h"

namespace quorvane::index {

// Reads the number from the last path segment, up to its first hyphen: "decisions/0012-x.md" gives
// 12. Without a hyphen the whole name must be digits, so "0001.md" gives nullopt at the dot.
std::optional<std::uint32_t> decision_number(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty()) return std::nullopt;
  std::string_view digits = name.substr(0, name.find('-'));
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so value is at most UINT32_MAX before the next multiplication and
    // the 64-bit sum cannot wrap, however long the digits run.
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

Result<std::uint32_t> Index::max_decision_number() {
  auto stmt = QV_TRY(db_.cached("SELECT path FROM notes WHERE folder = 'decisions'"));
  std::uint32_t highest = 0;
  while (QV_TRY(stmt.step())) {
    const std::string_view path = QV_TRY(text(stmt, 0));
    // A name without a number is skipped, but an unreadable path fails the whole call. With no
    // numbered note the result is 0.
    if (const auto number = decision_number(path)) highest = std::max(highest, *number);
  }
  return highest;
}

Result<std::vector<NoteSummary>> Index::recent(std::optional<Folder> folder, std::size_t k) {
  // A null ?1 switches the folder filter off, so one text serves both cases. Notes with neither
  // date sort last, as the empty text.
  static const std::string sql = fmt::format(
      "SELECT {} FROM notes n WHERE {} AND (?1 IS NULL OR n.folder = ?1) "
      "ORDER BY COALESCE(n.updated, n.created, '') DESC LIMIT ?2",
      kSummaryColumns, kNotAttachment);
  const std::size_t count = k == 0 ? 1 : std::min<std::size_t>(k, kMaxRecent);
  const SqlParam params[] = {
      folder ? SqlParam(std::string(folder_text(*folder))) : SqlParam(nullptr),
      SqlParam(static_cast<std::int64_t>(count)),
  };
  return summaries(sql, params);
}

}  // namespace quorvane::index
