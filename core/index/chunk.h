// Chunking: a note's body cut into the pieces that search and embeddings work on. Sections run
// between headings; a long section is cut into pieces of about 1800 bytes at blank lines. Each
// chunk carries its heading path: the note's title and the enclosing headings joined by " › ".
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::index {

struct Chunk {
  // The title, then each enclosing heading's text, joined by kHeadingSeparator.
  std::string heading_path;
  // A trimmed section, or one piece of a long section.
  std::string text;
  // 0-based place among the note's chunks.
  std::size_t position = 0;

  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// A space, U+203A and a space: 5 bytes.
inline constexpr std::string_view kHeadingSeparator = " \u203A ";

// Sections longer than this many bytes (after trimming) are cut at blank lines.
inline constexpr std::size_t kChunkLimitBytes = 1800;

// The chunks of a body, in body order; never empty. A body with no text at all gives one
// chunk under the title alone with empty text, so every note has a chunk row. ATX headings
// (1 to 6 "#" at the line start, then a space or tab) open sections, except inside fences
// ("```" or "~~~" after leading white space); a level-1 heading equal to the title adds nothing
// to the path. "\r\n" and "\n" line endings give the same chunks.
std::vector<Chunk> chunk(std::string_view title, std::string_view body);

}  // namespace quorvane::index
