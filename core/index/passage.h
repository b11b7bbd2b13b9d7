// Passages: the text of one section of one note, read back from the index's chunks and
// shortened for a language-model prompt; and `cut`, the shortening rule that passages and
// the question-answering engine share.
//
// `cut` is pure; any thread. `passage` uses the index's connection and must run under the
// facade's index lock, like every use of Index.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace quorvane::index {

class Index;

struct Passage {
  // The note id and heading path that were asked for.
  std::string note_id;
  std::string path;
  std::string title;
  std::string heading_path;
  // The section's chunks, each trimmed, joined by blank lines, then shortened by `cut`.
  std::string text;

  friend bool operator==(const Passage&, const Passage&) = default;
};

// The text itself when it has at most limit_chars characters; else its first limit_chars
// characters cut back to before the last white space among them (all of them when there is
// none), trimmed at the end, followed by "…". The result may be one character longer than
// the limit. Never splits a character.
std::string cut(std::string_view text, std::size_t limit_chars);

// The section of note `note_id` whose heading path equals `heading_path` byte for byte. None
// when the note has no such section, does not exist or lies under assets/. A database
// failure is a Sqlite error; no partial passage is returned.
[[nodiscard]] Result<std::optional<Passage>> passage(Index& index, std::string_view note_id,
                                                     std::string_view heading_path,
                                                     std::size_t limit_chars);

}  // namespace quorvane::index
