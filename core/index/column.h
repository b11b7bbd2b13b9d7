// Checked reads of text columns for the index's queries. SQLite hands back a NULL or a number
// as text without complaint; for columns the schema keeps filled (ids, paths, keys, tags) such
// a value means a damaged row, and reading it as an empty or made-up text would name the
// wrong note. Runs under the facade's index lock like every use of a statement.
#pragma once

#include <string_view>

#include "core/error/error.h"

namespace quorvane::index {

class Statement;

// The text of a column of the current row, borrowed until the next step or reset. A NULL,
// another type or invalid UTF-8 is a Sqlite error.
[[nodiscard]] Result<std::string_view> text(const Statement& row, int column);

}  // namespace quorvane::index
