// Names from titles and the choice of free paths.
#include "core/cortex/names.h"

#include <fmt/format.h>

#include "core/util/unicode.h"

namespace quorvane {

namespace {

constexpr std::size_t kTitleMaxChars = 70;
constexpr std::size_t kSlugMaxChars = 60;
constexpr std::size_t kFileNameMaxChars = 100;
// Linux allows 255 bytes per name. The note's ".md", a " (n)" suffix and the atomic write's
// temporary name (".", ".<26-character ULID>.tmp") all add to the name, so 100 characters of a
// non-Latin script (up to 400 bytes) would make the note impossible to save.
constexpr std::size_t kFileNameMaxBytes = 200;

void strip_trailing_dots_and_spaces(std::string& s) {
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.pop_back();
}

bool is_forbidden_in_file_name(char32_t c) {
  switch (c) {
    case U'\\':
    case U'/':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
    // A wiki link reads "#" as the start of a heading and "[" or "]" as its own brackets, so a
    // name holding them could never be linked to.
    case U'#':
    case U'[':
    case U']':
      return true;
    default:
      return util::is_control(c);
  }
}

}  // namespace

std::string title_from(std::string_view text) {
  std::string title;
  std::size_t start = 0;
  for (;;) {
    std::size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? nl : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = util::trim(line);
    while (!line.empty() && line.front() == '#') line.remove_prefix(1);
    line = util::trim(line);
    if (!line.empty()) {
      title = line;
      break;
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (title.empty()) return "Untitled";
  if (util::char_count(title) <= kTitleMaxChars) return title;
  std::string cut = util::take_chars(title, kTitleMaxChars);
  // Prefer ending on a word boundary.
  if (std::size_t space = cut.rfind(' '); space != std::string::npos) cut.resize(space);
  return cut + "\u2026";
}

std::string slug(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = util::next_char(text, i);
    if (util::is_alphanumeric(c)) {
      std::string lower = util::lower_char(c);
      chars += util::char_count(lower);
      out += lower;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
      ++chars;
    }
    if (chars >= kSlugMaxChars) break;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::string subdir(std::string_view base, std::optional<std::string_view> sub) {
  if (!sub) return std::string(base);
  std::string joined;
  std::size_t start = 0;
  for (;;) {
    std::size_t slash = sub->find('/', start);
    std::string part =
        slug(sub->substr(start, slash == std::string_view::npos ? slash : slash - start));
    if (!part.empty()) {
      if (!joined.empty()) joined += '/';
      joined += part;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  if (joined.empty()) return std::string(base);
  return fmt::format("{}/{}", base, joined);
}

std::string file_name(std::string_view title) {
  // Characters file systems or shells treat specially become spaces, and whitespace runs
  // collapse to single spaces, trimming both ends on the way.
  std::string name;
  bool pending_space = false;
  for (std::size_t i = 0; i < title.size();) {
    char32_t c = util::next_char(title, i);
    if (is_forbidden_in_file_name(c) || util::is_whitespace(c)) {
      pending_space = !name.empty();
      continue;
    }
    if (pending_space) name += ' ';
    pending_space = false;
    util::append_utf8(name, c);
  }
  // A leading dot would hide the note from every listing.
  name.erase(0, name.find_first_not_of('.'));
  name = util::take_chars(name, kFileNameMaxChars);
  strip_trailing_dots_and_spaces(name);
  if (name.size() > kFileNameMaxBytes) {
    std::size_t cut = kFileNameMaxBytes;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
    strip_trailing_dots_and_spaces(name);
  }
  return name;
}

Result<FreePath> unique_path(const Cortex& cortex, std::string_view folder, std::string_view stem) {
  if (stem.empty()) stem = "untitled";
  std::string prefix = folder.empty() ? std::string() : fmt::format("{}/", folder);
  FreePath out;
  out.rel = fmt::format("{}{}.md", prefix, stem);
  for (std::uint64_t n = 2; cortex.exists(out.rel); ++n) {
    out.rel = fmt::format("{}{}-{}.md", prefix, stem, n);
    out.number = n;
  }
  out.abs = QV_TRY(cortex.resolve(out.rel));
  return out;
}

Result<FreePath> numbered_path(const Cortex& cortex, std::string_view base, std::string_view ext) {
  FreePath out;
  out.rel = fmt::format("{}{}", base, ext);
  for (std::uint64_t n = 1; cortex.exists(out.rel); ++n) {
    out.rel = fmt::format("{} ({}){}", base, n, ext);
    out.number = n;
  }
  out.abs = QV_TRY(cortex.resolve(out.rel));
  return out;
}

Result<FreePath> free_note_path(const Cortex& cortex, std::string_view dir, std::string_view name) {
  if (name.empty()) name = "untitled";
  if (dir.empty()) return numbered_path(cortex, name, ".md");
  return numbered_path(cortex, fmt::format("{}/{}", dir, name), ".md");
}

}  // namespace quorvane
