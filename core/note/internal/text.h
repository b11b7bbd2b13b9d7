// Text helpers shared by the note-format sources and nothing else: locating a front matter
// without parsing it, cutting lines, and finding the first level-1 heading.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::note::internal {

// Where the front matter and the body lie in a text (views into it); `raw` is none when the
// text has no front matter.
struct Bounds {
  std::optional<std::string_view> raw;
  std::string_view body;
};
Bounds locate_front_matter(std::string_view text);

// The lines of a text, each with its own line feed; a last piece without one is a line too;
// an empty text has no lines.
std::vector<std::string_view> lines_with_endings(std::string_view text);

// A level-1 heading found on a line: the line's index and the heading text (group 2 of the
// heading pattern, untrimmed).
struct H1 {
  std::size_t line = 0;
  std::string heading_text;
};

// How a line is prepared before the heading pattern runs on it.
enum class LineCr : unsigned char {
  Keep,             // the line up to its line feed, a carriage return included
  DropOneBeforeLf,  // one carriage return before the line feed removed as well
};

// The first line of `text` (cut at line feeds) on which the heading pattern matches with a
// hash group of exactly one "#". The pattern cannot match across a line feed, so searching
// line by line finds what a search of the whole text would, while a pathological line only
// costs itself.
std::optional<H1> first_h1(std::string_view text, LineCr cr);

}  // namespace quorvane::note::internal
