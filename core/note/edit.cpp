// Front-matter editing, line by line, so that every byte not edited stays as it was.
#include "core/note/edit.h"

#include "core/note/front_matter.h"
#include "core/note/internal/text.h"
#include "core/note/scan.h"

namespace quorvane::note {
namespace {

constexpr std::string_view kQuoteIfFirst = "@` !\"#%&'*,-:>?[]{|}";

bool has_control_char(std::string_view v) {
  for (char c : v)
    if (static_cast<unsigned char>(c) < 0x20) return true;
  return false;
}

// A bare number whose text YAML would read back differently: "007" is 7, "1e3" is 1000.0,
// ".5" is 0.5, "0x1F" is 31. Numbers that read back as themselves ("42") stay bare.
bool is_number_that_changes(std::string_view v) {
  const YamlValue resolved = resolve_plain_scalar(v);
  if (resolved.kind() != YamlKind::Int && resolved.kind() != YamlKind::Float) return false;
  return scalar_value(resolved) != v;
}

std::string json_string(std::string_view v) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(v.size() + 2);
  out.push_back('"');
  for (char ch : v) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0A:
        out += "\\n";
        break;
      case 0x0C:
        out += "\\f";
        break;
      case 0x0D:
        out += "\\r";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
  return out;
}

std::string entry_line(std::string_view key, std::string_view value) {
  std::string line(key);
  line += ": ";
  line += render_value(value);
  line += '\n';
  return line;
}

bool is_crlf_note(std::string_view text) { return text.size() > 4 && text.starts_with("---\r\n"); }

}  // namespace

std::string render_value(std::string_view value) {
  const bool quote = value.empty() || kQuoteIfFirst.find(value.front()) != std::string_view::npos ||
                     value.find(": ") != std::string_view::npos ||
                     value.find(" #") != std::string_view::npos || value.back() == ' ' ||
                     value.back() == ':' ||
                     // A line feed, and also a tab, carriage return or other C0 control: YAML
                     // folds or drops those in a bare value, so they would not read back.
                     has_control_char(value) || is_number_that_changes(value);
  return quote ? json_string(value) : std::string(value);
}

std::string set_fields(std::string_view text, const Fields& fields) {
  const internal::Bounds bounds = internal::locate_front_matter(text);

  std::vector<std::string> lines;
  if (bounds.raw) {
    for (std::string_view l : internal::lines_with_endings(*bounds.raw)) lines.emplace_back(l);
    if (!lines.empty() && !lines.back().ends_with('\n')) lines.back() += '\n';
  }
  // A new front matter goes through the same replace-or-append walk, so a key given twice
  // is written once with its last value instead of twice, which would make the new front
  // matter unreadable.
  for (const auto& [key, value] : fields) {
    const std::string prefix = key + ":";
    std::size_t i = 0;
    while (i < lines.size() && !lines[i].starts_with(prefix)) ++i;
    if (i == lines.size()) {
      lines.push_back(entry_line(key, value));
      continue;
    }
    // The entry's own continuation: indented lines and list items directly below it.
    std::size_t j = i + 1;
    while (j < lines.size() && (lines[j].starts_with(' ') || lines[j].starts_with('-'))) ++j;
    lines[i] = entry_line(key, value);
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(i + 1),
                lines.begin() + static_cast<std::ptrdiff_t>(j));
  }

  // Delimiters of a new front matter are LF whatever the text holds; an existing one keeps
  // the note's line ending.
  const std::string_view eol = bounds.raw && is_crlf_note(text) ? "\r\n" : "\n";
  std::string out;
  out.reserve(text.size() + 64 * fields.size() + 8);
  out += "---";
  out += eol;
  for (const std::string& l : lines) out += l;
  out += "---";
  out += eol;
  if (bounds.raw) {
    out += bounds.body;
  } else {
    if (!text.empty() && !text.starts_with('\n')) out += '\n';
    out += text;
  }
  return out;
}

std::string set_title(std::string_view text, std::string_view title) {
  const Parsed parsed = split(text);
  if (const YamlValue* v = parsed.front_matter.find("title")) {
    std::optional<std::string> current = scalar_value(*v);
    if (current && !current->empty()) return set_fields(text, {{"title", std::string(title)}});
  }

  const std::string_view body = parsed.body;
  const std::size_t body_start = static_cast<std::size_t>(body.data() - text.data());
  std::string out(text.substr(0, body_start));
  const std::string stripped = strip_code(body);
  const std::optional<internal::H1> h1 =
      internal::first_h1(stripped, internal::LineCr::DropOneBeforeLf);

  if (!h1) {
    out += "# ";
    out += title;
    out += "\n\n";
    const std::size_t skip = body.find_first_not_of("\r\n");
    if (skip != std::string_view::npos) out += body.substr(skip);
    return out;
  }

  // Stripping code keeps every line in place, so the line index found in the stripped body
  // is the heading's line in the body itself.
  const std::vector<std::string_view> lines = internal::lines_with_endings(body);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i != h1->line) {
      out += lines[i];
      continue;
    }
    const std::size_t content_end = lines[i].find_last_not_of("\r\n");
    const std::string_view ending =
        content_end == std::string_view::npos ? lines[i] : lines[i].substr(content_end + 1);
    out += "# ";
    out += title;
    out += ending;
  }
  return out;
}

}  // namespace quorvane::note
