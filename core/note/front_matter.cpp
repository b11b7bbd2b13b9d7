// Splitting a note at its front matter, and the two readers of front-matter values.
#include "core/note/front_matter.h"

#include <array>
#include <charconv>
#include <cmath>

#include "core/note/grammar.h"
#include "core/note/internal/text.h"
#include "core/util/unicode.h"

namespace quorvane::note {

namespace internal {

// Both parts are views into text, even when the body is empty; set_title relies on this when it
// subtracts data pointers to find where the body starts.
Bounds locate_front_matter(std::string_view text) {
  std::size_t rest_start = 0;
  if (text.size() > 3 && text.starts_with("---\n")) {
    rest_start = 4;
  } else if (text.size() > 4 && text.starts_with("---\r\n")) {
    rest_start = 5;
  } else {
    return Bounds{std::nullopt, text};
  }
  const std::string_view rest = text.substr(rest_start);
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const std::size_t lf = rest.find('\n', pos);
    // A last line without a line feed runs to the end of the text, so a closing "---" there still
    // counts and leaves an empty body.
    const std::size_t next = lf == std::string_view::npos ? rest.size() : lf + 1;
    std::string_view line = rest.substr(pos, next - pos);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // pos is still the start of the closing line, so raw keeps the ending of the line before it:
    // "---\na: 1\n---\nB" gives raw "a: 1\n" and body "B". With nothing between the delimiters raw
    // is present but empty, which set_fields tells apart from no front matter.
    if (line == "---" || line == "...") return Bounds{rest.substr(0, pos), rest.substr(next)};
    pos = next;
  }
  return Bounds{std::nullopt, text};
}

// Joining the pieces gives the text back unchanged. A final line feed adds no empty last line, and
// an empty text gives no lines.
std::vector<std::string_view> lines_with_endings(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    lines.push_back(text.substr(pos, next - pos));
    pos = next;
  }
  return lines;
}

// The returned index counts line feeds from 0, matching the positions in lines_with_endings, which
// set_title needs to replace the right line.
std::optional<H1> first_h1(std::string_view text, LineCr cr) {
  std::size_t pos = 0;
  std::size_t index = 0;
  while (pos <= text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    if (cr == LineCr::DropOneBeforeLf && lf != std::string_view::npos && line.ends_with('\r'))
      line.remove_suffix(1);
    // Only lines that start with "#" can hold a heading; skip the rest without a search.
    if (line.starts_with('#')) {
      if (std::optional<grammar::Match> m = grammar::heading().find(line)) {
        // Group 1 must be one character long, so in "## Sub\n### Old ###\n# Old #" the search
        // passes the deeper headings and returns index 2.
        if (m->str(1).size() == 1) return H1{index, std::string(m->str(2))};
      }
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
    ++index;
  }
  return std::nullopt;
}

}  // namespace internal

Parsed split(std::string_view text) {
  const internal::Bounds b = internal::locate_front_matter(text);
  Parsed p;
  p.body = b.body;
  p.raw = b.raw;
  if (b.raw) {
    if (std::optional<YamlMapping> m = read_yaml_mapping(*b.raw)) p.front_matter = std::move(*m);
  }
  return p;
}

namespace {

// set_fields depends on this form through render_value, which quotes a number whose text differs
// from it: "1.50" comes back as "1.5" and is quoted, "1.5" stays bare.
std::string float_text(double d) {
  if (std::isnan(d)) return ".nan";
  // Handled before to_chars, whose "inf" and "nan" lack the dot that YAML's forms have.
  if (std::isinf(d)) return d < 0 ? "-.inf" : ".inf";
  std::array<char, 64> buf{};
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), d);
  std::string out(buf.data(), ec == std::errc() ? end : buf.data());
  // A float never reads as an integer: 3.0 is "3.0", not "3", so it cannot pass for one
  // where only integers count (importance).
  if (out.find_first_not_of("-0123456789") == std::string::npos) out += ".0";
  return out;
}

std::string strip_leading_hashes(std::string_view s) {
  while (s.starts_with('#')) s.remove_prefix(1);
  return std::string(s);
}

}  // namespace

std::optional<std::string> scalar_value(const YamlValue& v) {
  switch (v.kind()) {
    case YamlKind::String:
    case YamlKind::Int:
      return v.text();
    case YamlKind::Bool:
      return std::string(v.as_bool() ? "true" : "false");
    case YamlKind::Float:
      return float_text(v.as_float());
    default:
      // Having no text differs from having an empty one, yet set_title treats both as no title and
      // goes on to the heading.
      return std::nullopt;
  }
}

std::vector<std::string> string_list(const YamlValue& v) {
  std::vector<std::string> out;
  if (v.is_string()) {
    const std::string_view s = v.text();
    std::size_t start = 0;
    // i runs one past the last character so that the end of the string closes the last piece. "#a,
    // b" is cut at 2, 3 and 5 into "#a", "" and "b", giving "a" and "b".
    for (std::size_t i = 0; i <= s.size(); ++i) {
      if (i < s.size() && s[i] != ',' && s[i] != ' ') continue;
      // Trimming comes first, as white space before a "#" would keep it from being stripped. A
      // piece of only "#" ends up empty and is dropped.
      std::string piece = strip_leading_hashes(util::trim(s.substr(start, i - start)));
      if (!piece.empty()) out.push_back(std::move(piece));
      start = i + 1;
    }
  } else if (v.is_sequence()) {
    // Items are not split, so "a b" stays one tag here but makes two in a plain string.
    for (const YamlValue& item : v.items())
      if (item.is_string()) out.push_back(strip_leading_hashes(item.text()));
  }
  return out;
}

}  // namespace quorvane::note
