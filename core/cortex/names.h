// Names from titles: the pure text functions that turn what people and agents call a note,
// folder or attachment into file names, and the choice of a free cortex path when a name is
// taken. Agents' files get slugs ("weekly-sync-notes.md"); the user's own notes keep readable
// names ("Weekly sync notes.md").
//
// Lengths are Unicode scalar values. The text functions are pure and never fail; the path
// choosers only test existence, so two writers choosing at the same moment can pick the same
// path and the later atomic write wins. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/cortex/cortex.h"
#include "core/error/error.h"

namespace quorvane {

// A title from note text: the first line that is not empty once trimmed and stripped of its
// leading "#"s; "Untitled" when there is none. Longer than 70 characters: cut at the last
// ASCII space within the first 70 (if any), then "…" appended. Never empty.
std::string title_from(std::string_view text);

// Lower-case alphanumerics with single "-" between runs, at most about 60 characters, no
// dash at either end. Empty when text has no letter or digit.
std::string slug(std::string_view text);

// base, or base + "/" + each "/"-part of sub slugged (empty slugs dropped). Since every part is
// slugged, sub can never lead out of base.
std::string subdir(std::string_view base, std::optional<std::string_view> sub);

// A file name (without extension) that keeps the user's wording: \ / : * ? " < > | # [ ] and
// control characters become spaces (so a wiki link can always name the note), whitespace runs collapse to one space, leading "."s go,
// at most 100 characters and at most 200 bytes of UTF-8, no "." or " " at the end. May be
// empty; callers decide what that means.
std::string file_name(std::string_view title);

// A free cortex path picked by one of the numbering schemes below.
struct FreePath {
  std::string rel;
  std::filesystem::path abs;
  // The number given to a taken name; none for the first choice.
  std::optional<std::uint64_t> number;
};

// The first free note path for stem in folder ("" for the root; an empty stem is
// "untitled"): folder/stem.md, then folder/stem-2.md, stem-3.md, ... (memory notes, fact
// notes). InvalidPath, carrying the chosen rel, when the folder is refused by resolve.
[[nodiscard]] Result<FreePath> unique_path(const Cortex& cortex, std::string_view folder,
                                           std::string_view stem);

// The first free path of base + ext, then base + " (1)" + ext, base + " (2)" + ext, ...
// (notes and folders moved to or restored from the trash: ext ".md" or ""). InvalidPath,
// carrying the chosen rel, when it is refused by resolve.
[[nodiscard]] Result<FreePath> numbered_path(const Cortex& cortex, std::string_view base,
                                             std::string_view ext);

// The path of a new user note named name in dir ("" for the root; pass dir without leading or
// trailing "/"; an empty name is "untitled"): dir/name.md, then dir/name (1).md, ... The
// number, when there is one, belongs in the note's heading too.
[[nodiscard]] Result<FreePath> free_note_path(const Cortex& cortex, std::string_view dir,
                                              std::string_view name);

}  // namespace quorvane
