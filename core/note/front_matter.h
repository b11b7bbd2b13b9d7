// Front matter: where a note's YAML front matter begins and ends, how a note's text splits
// into front matter and body, and the two readers of front-matter values. A front matter
// opens only with a first line "---" (LF or CR LF) and closes at the first later line that
// is "---" or "..." once its trailing CR and LF are removed. Everything here is a lenient,
// pure function: nothing fails, whatever cannot be read counts as absent. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/note/yaml_value.h"

namespace quorvane::note {

// A note's text split at its front matter. `body` and `raw` are views into the text passed
// to `split`: the text must outlive them.
struct Parsed {
  // The front matter as a mapping in document order; empty when the note has none or when
  // it is unreadable (not YAML, not a mapping, a repeated key).
  YamlMapping front_matter;
  // Everything after the closing line (its line ending included); the whole text when the
  // note has no front matter.
  std::string_view body;
  // The text between the opening and the closing line, line endings included; present
  // (possibly empty) whenever both lines were found, also when its YAML is unreadable.
  std::optional<std::string_view> raw;
};

// Splits a note's text. Never fails; copies nothing but the parsed mapping.
Parsed split(std::string_view text);

// The scalar text of a value: a string as it is, a boolean as "true"/"false", an integer in
// decimal digits (with "-" when negative), a float in its shortest round-trip form (".inf",
// "-.inf", ".nan" for the special values). Null, sequences, mappings and tagged values: none.
std::optional<std::string> scalar_value(const YamlValue& v);

// The tag list of a front-matter value: a string is split at every "," and space, each piece
// trimmed and stripped of leading "#", empty pieces dropped; a sequence gives each string
// item with its leading "#" removed (nothing else changed, empty items kept), other items
// dropped; any other value gives an empty list.
std::vector<std::string> string_list(const YamlValue& v);

}  // namespace quorvane::note
