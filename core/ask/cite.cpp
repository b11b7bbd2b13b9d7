// The citation scanner.
//
// Design notes.
//  1. The citation grammar leaves no choice to a backtracking matcher: the name runs up to
//     the first "]", "|", "#" or line feed (a shorter name would be followed by a character
//     that can open neither a heading, a label nor the closing "]]"), and for the same reason
//     the heading and the label run to their first stop character. So whether a match starts
//     at a "[[" is decided by one forward walk, and the walk's outcome depends only on where
//     the name stopped.
//  2. Hence, when no citation starts at p, none starts anywhere before the name's stop either
//     (each such start would reach the same stop and fail the same way): the search for the
//     next "[[" resumes at that stop. Names are therefore scanned at most once.
//  3. Headings and labels of failed attempts may still be walked again from later starts
//     ("[[a#[[a#[[a#..." walks one long heading from every start). Their walks begin at
//     non-decreasing positions, so each walk remembers its last stop: a later walk from a
//     position at or before that stop ends there too. Every byte is looked at a bounded
//     number of times; the scan is linear and needs no recursion.
//  4. All the grammar's characters are ASCII, which never occurs inside a multi-byte UTF-8
//     sequence, so walking bytes is walking characters.
#include "core/ask/cite.h"

#include <cstddef>

namespace quorvane::ask {
namespace {

// The first position at or after `from` holding one of `stops`, remembered for the next
// query (note 3). Queries must come at non-decreasing positions.
class StopFinder {
 public:
  StopFinder(std::string_view text, std::string_view stops) : text_(text), stops_(stops) {}

  std::size_t from(std::size_t pos) {
    if (pos < last_from_ || pos > last_stop_) {
      last_from_ = pos;
      last_stop_ = text_.find_first_of(stops_, pos);
      if (last_stop_ == std::string_view::npos) last_stop_ = text_.size();
    }
    return last_stop_;
  }

 private:
  std::string_view text_;
  std::string_view stops_;
  std::size_t last_from_ = 1;
  std::size_t last_stop_ = 0;  // empty range: the first query scans
};

}  // namespace

std::vector<std::string_view> cited_names(std::string_view text) {
  static constexpr std::string_view kNameStops{"]|#\n", 4};
  static constexpr std::string_view kHeadingStops{"]|\n", 3};
  static constexpr std::string_view kLabelStops{"]\n", 2};
  StopFinder heading(text, kHeadingStops);
  StopFinder label(text, kLabelStops);

  std::vector<std::string_view> names;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t open = text.find("[[", pos);
    if (open == std::string_view::npos) break;
    const std::size_t name_start = open + 2;
    std::size_t stop = text.find_first_of(kNameStops, name_start);
    if (stop == std::string_view::npos) stop = text.size();
    const std::size_t name_stop = stop;
    if (name_stop == name_start) {  // an empty name: try the next "[["
      pos = open + 1;
      continue;
    }
    if (stop < text.size() && text[stop] == '#') stop = heading.from(stop + 1);
    if (stop < text.size() && text[stop] == '|') stop = label.from(stop + 1);
    if (text.substr(stop, 2) == "]]") {
      names.push_back(text.substr(name_start, name_stop - name_start));
      pos = stop + 2;
    } else {
      pos = name_stop;  // note 2
    }
  }
  return names;
}

}  // namespace quorvane::ask
