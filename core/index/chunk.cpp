// Chunking by headings. Two phases: the body is read line by line into sections (heading
// path, text), then each section is trimmed and, when long, cut at blank lines into pieces.
#include "core/index/chunk.h"

#include <optional>
#include <utility>

#include "core/util/unicode.h"

namespace quorvane::index {

namespace {

struct Section {
  std::string heading_path;
  std::string text;
};

struct Heading {
  int level;
  std::string text;
};

bool is_fence_line(std::string_view line) {
  std::string_view rest = util::trim_start(line);
  return rest.starts_with("```") || rest.starts_with("~~~");
}

// An ATX heading: 1 to 6 "#" at the very first byte, then a space or a tab, then a text that is
// not empty once trimmed and stripped of closing "#" characters.
std::optional<Heading> parse_heading(std::string_view line) {
  std::size_t hashes = 0;
  while (hashes < line.size() && line[hashes] == '#') ++hashes;
  if (hashes == 0 || hashes > 6 || hashes == line.size()) return std::nullopt;
  if (line[hashes] != ' ' && line[hashes] != '\t') return std::nullopt;
  std::string_view text = util::trim(line.substr(hashes));
  // Stripping every trailing "#" also drops the "#" of a word such as "C#"; that matches how
  // the rest of the note grammar reads closing sequences.
  while (!text.empty() && text.back() == '#') text.remove_suffix(1);
  text = util::trim(text);
  if (text.empty()) return std::nullopt;
  return Heading{static_cast<int>(hashes), std::string(text)};
}

std::string join_path(std::string_view title, const std::vector<Heading>& stack) {
  std::string path(title);
  for (const Heading& h : stack) {
    path += kHeadingSeparator;
    path += h.text;
  }
  return path;
}

std::vector<Section> sections_of(std::string_view title, std::string_view body) {
  std::vector<Section> sections;
  std::vector<Heading> stack;
  std::string heading_path(title);
  std::string buffer;
  bool in_fence = false;

  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = body.substr(start);  // A last line without "\n" keeps a final "\r".
      start = body.size();
    } else {
      line = body.substr(start, end - start);
      if (line.ends_with('\r')) line.remove_suffix(1);
      start = end + 1;
    }

    if (is_fence_line(line)) {
      in_fence = !in_fence;
    } else if (!in_fence) {
      if (auto heading = parse_heading(line)) {
        sections.push_back({std::move(heading_path), std::move(buffer)});
        buffer.clear();
        while (!stack.empty() && stack.back().level >= heading->level) stack.pop_back();
        bool repeats_title = stack.empty() && heading->level == 1 && heading->text == title;
        if (!repeats_title) stack.push_back(std::move(*heading));
        heading_path = join_path(title, stack);
        continue;
      }
    }
    buffer += line;
    buffer += '\n';
  }
  sections.push_back({std::move(heading_path), std::move(buffer)});
  return sections;
}

// Cuts a trimmed section longer than the limit at every "\n\n". The separator's two bytes are
// not counted against the limit, so a piece may reach limit + 2 bytes; a single paragraph
// longer than the limit stays whole.
std::vector<std::string> pieces_of(std::string_view text) {
  if (text.size() <= kChunkLimitBytes) return {std::string(text)};
  std::vector<std::string> pieces;
  std::string buffer;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find("\n\n", start);
    std::string_view paragraph =
        end == std::string_view::npos ? text.substr(start) : text.substr(start, end - start);
    if (!buffer.empty() && buffer.size() + paragraph.size() > kChunkLimitBytes) {
      pieces.push_back(std::move(buffer));
      buffer.clear();
    }
    if (!buffer.empty()) buffer += "\n\n";
    buffer += paragraph;
    if (end == std::string_view::npos) break;
    start = end + 2;
  }
  if (!buffer.empty()) pieces.push_back(std::move(buffer));
  return pieces;
}

}  // namespace

std::vector<Chunk> chunk(std::string_view title, std::string_view body) {
  std::vector<Chunk> chunks;
  for (Section& section : sections_of(title, body)) {
    std::string_view trimmed = util::trim(section.text);
    if (trimmed.empty()) continue;
    for (std::string& piece : pieces_of(trimmed)) {
      if (util::trim(piece).empty()) continue;
      chunks.push_back({section.heading_path, std::move(piece), chunks.size()});
    }
  }
  if (chunks.empty()) chunks.push_back({std::string(title), std::string(), 0});
  return chunks;
}

}  // namespace quorvane::index
