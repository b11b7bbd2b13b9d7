// Link rewriting: when notes, attachments or folders move, the links in every other note must
// follow. `rewrite` is the pure text transformation for one note: it rewrites wiki links (by
// name and by path) and Markdown links (relative and root-based destinations), front matter
// included, leaves links inside code and web addresses alone, and keeps every byte that is not
// a rewritten link target. The link grammar is the note module's; nothing here reads files.
//
// Pure functions over their arguments; any thread may call them at once.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::links {

// What one move changed.
struct Relocation {
  // Every file that moved: old cortex-relative path to new one, exact paths with "/".
  std::unordered_map<std::string, std::string> paths;
  // For notes whose file stem changed: the link key (lower-cased, see note::link_key) of the
  // old name, and of the old title for a retitled note, to the new file stem (no folder, no
  // ".md"). The mover removes ambiguous keys before rewriting sees the map.
  std::unordered_map<std::string, std::string> titles;
};

// A half-open byte range [start, end) of a text.
struct Range {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// The byte ranges covered by fenced code blocks, then by inline code spans that do not start
// inside a fence, in that order. An unclosed fence is no code range.
std::vector<Range> code_ranges(std::string_view text);

// The new path of the one moved file whose lower-cased old path equals `lower_candidate` or
// ends with "/" followed by it. None when no entry or more than one entry matches.
std::optional<std::string> moved_to(const Relocation& relocation, std::string_view lower_candidate);

// The relative path from `folder` (cortex-relative, empty for the root) to the cortex-relative
// `target`. Empty parts of either are ignored; the target's file name is never counted as a
// shared part, so relative("a", "a") is "../a".
std::string relative(std::string_view folder, std::string_view target);

// The note's text with every link to something that moved rewritten, given the note's path
// before the move, its path now (equal for a note that did not move) and what moved. None when
// no link changes or the result equals the text. Never fails, reads no files, takes no locks.
std::optional<std::string> rewrite(std::string_view text, std::string_view old_path,
                                   std::string_view new_path, const Relocation& relocation);

}  // namespace quorvane::links
