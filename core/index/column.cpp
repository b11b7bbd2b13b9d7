// Checked reads of text columns.
#include "core/index/column.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/index/database.h"
#include "core/util/unicode.h"

namespace quorvane::index {

Result<std::string_view> text(const Statement& row, int column) {
  // The type is asked for before the text is read: sqlite3_column_text may convert the value,
  // after which the reported type is undefined. A number would otherwise come back as its digits,
  // with no error.
  if (sqlite3_column_type(row.handle(), column) != SQLITE_TEXT) {
    return std::unexpected(Error::sqlite(
        fmt::format("invalid column type at index {}: expected text", column), SQLITE_MISMATCH));
  }
  std::string_view value = row.column_text(column);
  if (!util::valid_utf8(value)) {
    return std::unexpected(
        Error::sqlite(fmt::format("invalid UTF-8 in column {}", column), SQLITE_MISMATCH));
  }
  return value;
}

}  // namespace quorvane::index
