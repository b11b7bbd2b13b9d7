// Small path tests shared by the facade's operations. Pure; any thread.
#pragma once

#include <cerrno>
#include <string_view>

#include "core/error/error.h"
#include "core/util/unicode.h"

namespace quorvane::internal {

// Whether a create or rename failed only because its destination is taken (by another
// writer, or a file the index does not know yet).
inline bool path_taken(const Error& e) { return e.is(ErrorKind::Io) && e.code() == EEXIST; }

// How many free names an operation tries when each one it picks is taken before its rename or
// create lands. A name the free-name search sees as free but that is taken all the same (a
// dangling link) would otherwise be chosen for ever.
constexpr int kNameAttempts = 100;

// Whether the text after the last "." of the path's file name is "md" in any ASCII case:
// the test every note operation applies to decide that a path is a note. A dot that starts
// the name marks a hidden file, not an extension: ".md" is no note, as the cortex's listings
// and the rescan agree. Named apart from the cortex's own name test (which takes a bare file
// name): two external functions of one name and signature would silently replace each other
// at link time.
inline bool path_has_md_extension(std::string_view rel_path) {
  const auto slash = rel_path.rfind('/');
  const std::string_view name =
      slash == std::string_view::npos ? rel_path : rel_path.substr(slash + 1);
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 &&
         util::ascii_lower(name.substr(dot + 1)) == "md";
}

// Every writer of note text checks it first: a note that is not UTF-8 would be written and
// then refused by the index, and so vanish from every listing and search.
[[nodiscard]] inline Result<void> require_utf8(std::string_view text) {
  if (util::valid_utf8(text)) return {};
  return std::unexpected(Error::invalid("the text is not valid UTF-8"));
}

// The path without "/" at either end.
inline std::string_view trim_slashes(std::string_view s) {
  while (!s.empty() && s.front() == '/') s.remove_prefix(1);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return s;
}

}  // namespace quorvane::internal
