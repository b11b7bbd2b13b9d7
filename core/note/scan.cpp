// Scans of note bodies over the shared grammar, and the link-target path helpers.
#include "core/note/scan.h"

#include <algorithm>

#include "core/note/grammar.h"
#include "core/note/internal/text.h"
#include "core/util/unicode.h"

namespace quorvane::note {
namespace {

void add_unique(std::vector<std::string>& list, std::string item) {
  if (std::find(list.begin(), list.end(), item) == list.end()) list.push_back(std::move(item));
}

// Replaces every match of `p` by what `replacement` gives for it; builds a new text only when
// something matched.
template <class F>
std::string replace_all(std::string_view text, const grammar::Pattern& p, F replacement) {
  const std::vector<grammar::Match> matches = p.find_all(text);
  if (matches.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  // Relies on matches in text order without overlap: each step copies the gap since the previous
  // match, and a match starting before `copied` would make the length wrap around.
  for (const grammar::Match& m : matches) {
    out.append(text.substr(copied, m.begin() - copied));
    replacement(m, out);
    copied = m.end();
  }
  out.append(text.substr(copied));
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether the last component of a resolved path names an attachment: its last "." is
// neither its first nor its last character, and the extension is not "md" in any case.
bool is_attachment_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // ".env" (dot first) and "notes." (dot last) have no extension and are refused; "backup.tar.gz"
  // is judged by "gz" alone.
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return false;
  return util::ascii_lower(name.substr(dot + 1)) != "md";
}

void add_asset(std::vector<std::string>& list, std::optional<std::string> path) {
  if (path && is_attachment_path(*path)) add_unique(list, std::move(*path));
}

}  // namespace

std::string strip_code(std::string_view text) {
  // Fenced blocks become line feeds so every line after them keeps its number; the line
  // numbers of headings found later are used to edit the unstripped text.
  const std::string without_fences =
      replace_all(text, grammar::fence(), [](const grammar::Match& m, std::string& out) {
        // A block of "```js", "x" and "~~~ end" with their line ends holds three line feeds, so
        // three are written.
        out.append(static_cast<std::size_t>(std::count(m.str().begin(), m.str().end(), '\n')),
                   '\n');
      });
  // Spans go second: on the raw text this pass would take two backticks of a "```" as an empty
  // span and leave one, and the fence would no longer be recognised.
  return replace_all(without_fences, grammar::inline_code(),
                     [](const grammar::Match&, std::string&) {});
}

std::vector<std::string> inline_tags(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t lf = text.find('\n', pos);
    const std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(pos, end - pos);
    // A "\r" is part of the line end just when a line feed follows; on a last line without one it
    // stays in the searched text.
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (line.find('#') != std::string_view::npos) {
      for (const grammar::Match& m : grammar::tag().find_all(line))
        add_unique(tags, std::string(m.str(1)));
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  return tags;
}

std::vector<std::string> wikilinks(std::string_view text) {
  std::vector<std::string> links;
  if (text.find("[[") == std::string_view::npos) return links;
  for (const grammar::Match& m : grammar::wikilink().find_all(text)) {
    std::string target(util::trim(m.str(1)));
    if (!target.empty()) add_unique(links, std::move(target));
  }
  return links;
}

std::vector<std::string> asset_refs(std::string_view text, std::string_view note_path) {
  // The front matter is cut off first, so a link written in a front-matter value is not taken for
  // a reference.
  const internal::Bounds bounds = internal::locate_front_matter(text);
  const std::string body = strip_code(bounds.body);
  const std::size_t slash = note_path.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view() : note_path.substr(0, slash);

  std::vector<std::string> refs;
  for (const grammar::Match& m : grammar::md_link().find_all(body)) {
    std::string_view dest = m.str(1);
    while (dest.starts_with('<')) dest.remove_prefix(1);
    while (dest.ends_with('>')) dest.remove_suffix(1);
    // Cut before decoding, so that an encoded "%3F" or "%23" stays part of the file name. A pure
    // anchor such as "#top" leaves nothing and is skipped.
    dest = dest.substr(0, dest.find_first_of("?#"));
    if (dest.empty()) continue;
    if (grammar::scheme().find(dest)) continue;  // a URL such as "mailto:" or a drive "C:"
    const std::string decoded = percent_decode(dest);
    const std::string_view d = decoded;
    // A leading "/" means the root, otherwise the note's own folder: from "notes/n.md",
    // "img/a.png" gives "notes/img/a.png" and "/a.png" gives "a.png".
    add_asset(refs, d.starts_with('/') ? normalize("", d.substr(1)) : normalize(folder, d));
  }
  for (const grammar::Match& m : grammar::wikilink().find_all(body)) {
    const std::string_view target = util::trim(m.str(1));
    // Wiki targets name attachments by file name inside assets/ unless they give a path.
    add_asset(refs, target.find('/') != std::string_view::npos ? normalize("", target)
                                                               : normalize("assets", target));
  }
  return refs;
}

// Keeps the path as a stack of components: a name is pushed and ".." pops. With base "a" and
// target "b/../../c", b is pushed, b and a are popped, and c remains. The parts are views into the
// arguments; the text is copied at the end.
std::optional<std::string> normalize(std::string_view base, std::string_view target) {
  std::vector<std::string_view> parts;
  auto each_component = [](std::string_view s, auto&& f) {
    std::size_t pos = 0;
    while (pos <= s.size()) {
      const std::size_t slash = s.find('/', pos);
      const std::size_t end = slash == std::string_view::npos ? s.size() : slash;
      if (!f(s.substr(pos, end - pos))) return false;
      if (slash == std::string_view::npos) break;
      pos = slash + 1;
    }
    return true;
  };
  each_component(base, [&](std::string_view c) {
    // Empty components are dropped from the base, but a "." or ".." there would be kept as a name,
    // so the base must be free of them.
    if (!c.empty()) parts.push_back(c);
    return true;
  });
  const bool inside = each_component(target, [&](std::string_view c) {
    if (c.empty() || c == ".") return true;
    if (c == "..") {
      // Nothing left to pop means the target leaves the root; false stops the walk and makes the
      // result none, whatever components follow.
      if (parts.empty()) return false;
      parts.pop_back();
      return true;
    }
    parts.push_back(c);
    return true;
  });
  if (!inside || parts.empty()) return std::nullopt;
  std::string out;
  for (std::string_view p : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(p);
  }
  return out;
}

std::string link_key(std::string_view target) {
  const std::size_t slash = target.rfind('/');
  std::string_view name = slash == std::string_view::npos ? target : target.substr(slash + 1);
  while (name.ends_with(".md")) name.remove_suffix(3);
  // Trimming comes after ".md" is removed, so "Note.md " with a trailing space keeps its extension
  // and gives "note.md".
  return util::to_lower(util::trim(name));
}

std::string percent_decode(std::string_view text) {
  if (text.find('%') == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A "%" without two hex digits after it is copied as is, and the scan goes on with the next
    // character: in "%%41" the first "%" stays and "%41" becomes "A".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  // One bad sequence undoes the whole decoding: in "a%20%C3" the space stays encoded too, since
  // the byte C3 alone is not valid UTF-8.
  if (!util::valid_utf8(out)) return std::string(text);
  return out;
}

}  // namespace quorvane::note
