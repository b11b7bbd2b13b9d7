// Front-matter editing: `set_fields` writes or replaces one-line entries ("key: value") in a
// note's front matter, creating it when there is none; `set_title` gives a note a new title
// where the note keeps it (front matter, first level-1 heading, or a new heading). Every
// byte not edited stays as it was. Pure text functions that never fail; any thread. The
// caller writes the result to disk atomically.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvane::note {

// Entries in the order they are written: key, then value. Keys are written unchanged.
using Fields = std::vector<std::pair<std::string, std::string>>;

// Writes each entry against the lines the earlier entries left: the first front-matter line
// starting with "key:" and its continuation lines (starting with a space or "-") become the
// one entry line, else the entry is appended. Delimiter lines take the note's line ending
// (CR LF when the text starts with "---" CR LF); entry lines end in LF; other lines keep
// theirs. An unreadable front matter is edited as text all the same.
std::string set_fields(std::string_view text, const Fields& fields);

// Gives the note the title `title`: replaces a non-empty "title" entry; else rewrites the
// first level-1 heading outside code as "# title"; else puts "# title" and a blank line
// before the body. The title is written unescaped.
std::string set_title(std::string_view text, std::string_view title);

// How `set_fields` writes a value: bare, or as a double-quoted string with JSON escapes when
// YAML would read the bare form differently (empty, a leading indicator character, ": " or
// " #" inside, a trailing space or ":", a line feed or other control character, or a
// number whose text would change when read back, such as "007" or "1e3").
std::string render_value(std::string_view value);

}  // namespace quorvane::note
