// Link rewriting over the note grammar.
//
// Design notes:
// 1. Only link targets are ever replaced: a wiki link's trimmed target, a Markdown link's
//    destination group. Headings, labels, titles, brackets and white space stay byte for byte.
// 2. Edits are collected first (wiki links, then Markdown links) and applied once, left to
//    right; an edit that overlaps one already applied is dropped, so a text that two patterns
//    both claim is never spliced twice.
// 3. Code is found on the whole text (front matter included), because front-matter values
//    may hold wiki links that must follow a move just like links in the body.
// 4. Destinations written back without angle brackets are percent-encoded for every character
//    that would end or split the destination when the note is read again: white space and
//    brackets end it, "#" and "?" start a suffix, and "%" starts an escape that reading
//    decodes. Angle-bracket destinations keep their spaces, but "#", "?" and "%" split or
//    decode there too, so they are encoded in both forms.
#include "core/links/links.h"

#include <algorithm>

#include "core/note/grammar.h"
#include "core/note/scan.h"
#include "core/util/unicode.h"

namespace quorvane::links {
namespace {

namespace grammar = note::grammar;

struct Edit {
  std::size_t start;
  std::size_t length;
  std::string replacement;
};

bool ends_with_md(std::string_view lower) { return lower.ends_with(".md"); }

std::string_view last_part(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view folder_of_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// Whether the last path part carries an extension other than a note's: a "." that is neither
// its first nor its last character, and no space after the last ".". A title such as
// "Release 1.2" therefore counts as having one, which keeps dotted titles out of renames.
bool has_other_extension(std::string_view target) {
  const std::string_view part = last_part(target);
  bool inner_dot = false;
  for (std::size_t i = 1; i + 1 < part.size(); ++i) {
    if (part[i] == '.') {
      inner_dot = true;
      break;
    }
  }
  if (!inner_dot) return false;
  const std::string_view after = part.substr(part.rfind('.') + 1);
  return after.find(' ') == std::string_view::npos;
}

// Sorted, disjoint code ranges for the "does this match start in code" test.
class CodeMap {
 public:
  explicit CodeMap(std::string_view text) : ranges_(code_ranges(text)) {
    std::sort(ranges_.begin(), ranges_.end(),
              [](const Range& a, const Range& b) { return a.start < b.start; });
  }

  bool contains(std::size_t pos) const {
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), pos,
                               [](std::size_t p, const Range& r) { return p < r.start; });
    if (it == ranges_.begin()) return false;
    --it;
    return pos < it->end;
  }

 private:
  std::vector<Range> ranges_;
};

std::optional<std::string> new_wiki_target(std::string_view target, const Relocation& relocation) {
  const std::string lower = util::to_lower(target);
  const bool markdown_ending = ends_with_md(lower);
  const bool other_extension = !markdown_ending && has_other_extension(target);

  if (target.find('/') == std::string_view::npos) {
    if (other_extension) return std::nullopt;
    auto it = relocation.titles.find(note::link_key(target));
    if (it == relocation.titles.end()) return std::nullopt;
    return markdown_ending ? it->second + ".md" : it->second;
  }

  std::string_view path = target;
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string candidate(path);
  if (!markdown_ending && !other_extension) candidate += ".md";

  std::optional<std::string> moved;
  if (auto it = relocation.paths.find(candidate); it != relocation.paths.end()) {
    moved = it->second;
  } else {
    moved = moved_to(relocation, util::to_lower(candidate));
  }
  if (!moved) return std::nullopt;
  if (!markdown_ending && !other_extension && moved->ends_with(".md")) {
    moved->resize(moved->size() - 3);
  }
  return moved;
}

void collect_wiki_edits(std::string_view text, const CodeMap& code, const Relocation& relocation,
                        std::vector<Edit>& edits) {
  for (const grammar::Match& m : grammar::wikilink().find_all(text)) {
    if (code.contains(m.begin())) continue;
    const std::string_view group = m.str(1);
    const std::string_view target = util::trim(group);
    if (target.empty()) continue;
    std::optional<std::string> replacement = new_wiki_target(target, relocation);
    if (!replacement || *replacement == target) continue;
    const std::size_t lead = static_cast<std::size_t>(target.data() - group.data());
    edits.push_back(Edit{m.groups[1].begin + lead, target.size(), std::move(*replacement)});
  }
}

void percent_encode_into(std::string& out, std::string_view destination, bool angle_form) {
  for (char c : destination) {
    switch (c) {
      case '%':
        out += "%25";
        continue;
      case '#':
        out += "%23";
        continue;
      case '?':
        out += "%3F";
        continue;
      default:
        break;
    }
    if (!angle_form) {
      switch (c) {
        case ' ':
          out += "%20";
          continue;
        case '(':
          out += "%28";
          continue;
        case ')':
          out += "%29";
          continue;
        case '<':
          out += "%3C";
          continue;
        case '>':
          out += "%3E";
          continue;
        default:
          break;
      }
    }
    out += c;
  }
}

std::optional<std::string> new_md_destination(std::string_view destination,
                                              std::string_view old_folder,
                                              std::string_view new_folder,
                                              const Relocation& relocation) {
  const bool angle_form = destination.starts_with('<');
  std::string_view inner = destination;
  while (inner.starts_with('<')) inner.remove_prefix(1);
  while (inner.ends_with('>')) inner.remove_suffix(1);

  const std::size_t cut = inner.find_first_of("?#");
  const std::string_view path_part = inner.substr(0, cut);
  const std::string_view suffix =
      cut == std::string_view::npos ? std::string_view{} : inner.substr(cut);
  if (path_part.empty()) return std::nullopt;
  if (grammar::scheme().find(path_part)) return std::nullopt;

  const std::string decoded = note::percent_decode(path_part);
  const bool root_based = decoded.starts_with('/');
  const std::optional<std::string> resolved =
      root_based ? note::normalize("", std::string_view(decoded).substr(1))
                 : note::normalize(old_folder, decoded);
  if (!resolved) return std::nullopt;

  std::string fresh;
  if (auto it = relocation.paths.find(*resolved); it != relocation.paths.end()) {
    fresh = root_based ? "/" + it->second : relative(new_folder, it->second);
  } else {
    if (root_based || old_folder == new_folder) return std::nullopt;
    fresh = relative(new_folder, *resolved);
  }
  if (decoded.starts_with("./") && !fresh.starts_with('/') && !fresh.starts_with("../")) {
    fresh.insert(0, "./");
  }
  if (fresh == decoded) return std::nullopt;

  std::string out;
  out.reserve(fresh.size() + suffix.size() + 8);
  if (angle_form) out += '<';
  percent_encode_into(out, fresh, angle_form);
  out += suffix;
  if (angle_form) out += '>';
  return out;
}

void collect_md_edits(std::string_view text, const CodeMap& code, std::string_view old_path,
                      std::string_view new_path, const Relocation& relocation,
                      std::vector<Edit>& edits) {
  const std::string_view old_folder = folder_of_path(old_path);
  const std::string_view new_folder = folder_of_path(new_path);
  for (const grammar::Match& m : grammar::md_link().find_all(text)) {
    if (code.contains(m.begin())) continue;
    const std::string_view destination = m.str(1);
    std::optional<std::string> replacement =
        new_md_destination(destination, old_folder, new_folder, relocation);
    if (!replacement) continue;
    edits.push_back(Edit{m.groups[1].begin, destination.size(), std::move(*replacement)});
  }
}

// Whether the lower-cased old path equals the lower-cased candidate or ends with "/" and it.
// A large folder move sends every unmatched path link of every note through here once per
// moved file, so the common case (an ASCII tail that differs in its last bytes) is decided
// from the end without lower-casing the whole path. Only a non-ASCII byte in the compared
// tail falls back to Unicode lower-casing, which may change lengths (the Kelvin sign becomes
// one ASCII "k").
bool names_suffix(std::string_view old_path, std::string_view lower_candidate) {
  auto unicode_match = [&] {
    const std::string lower = util::to_lower(old_path);
    return lower == lower_candidate ||
           (lower.size() > lower_candidate.size() && lower.ends_with(lower_candidate) &&
            lower[lower.size() - lower_candidate.size() - 1] == '/');
  };
  const std::size_t n = old_path.size();
  const std::size_t m = lower_candidate.size();
  for (std::size_t k = 0; k < m; ++k) {
    if (k == n) return false;  // an all-ASCII path shorter than the candidate
    const unsigned char c = static_cast<unsigned char>(old_path[n - 1 - k]);
    if (c >= 0x80) return unicode_match();
    const char lower =
        c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    if (lower != lower_candidate[m - 1 - k]) return false;
  }
  if (n == m) return true;
  const unsigned char before = static_cast<unsigned char>(old_path[n - 1 - m]);
  if (before >= 0x80) return unicode_match();
  return before == '/';
}

}  // namespace

std::vector<Range> code_ranges(std::string_view text) {
  std::vector<Range> ranges;
  for (const grammar::Match& m : grammar::fence().find_all(text)) {
    ranges.push_back(Range{m.begin(), m.end()});
  }
  const std::size_t fences = ranges.size();
  for (const grammar::Match& m : grammar::inline_code().find_all(text)) {
    const bool in_fence = std::any_of(ranges.begin(), ranges.begin() + fences, [&](const Range& r) {
      return m.begin() >= r.start && m.begin() < r.end;
    });
    if (!in_fence) ranges.push_back(Range{m.begin(), m.end()});
  }
  return ranges;
}

std::optional<std::string> moved_to(const Relocation& relocation,
                                    std::string_view lower_candidate) {
  const std::string* found = nullptr;
  for (const auto& [old_path, new_path] : relocation.paths) {
    if (!names_suffix(old_path, lower_candidate)) continue;
    if (found != nullptr) return std::nullopt;  // a tail of two moved files names neither
    found = &new_path;
  }
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::string relative(std::string_view folder, std::string_view target) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= s.size()) {
      const std::size_t slash = std::min(s.find('/', start), s.size());
      if (slash > start) parts.push_back(s.substr(start, slash - start));
      start = slash + 1;
    }
    return parts;
  };
  const std::vector<std::string_view> from = split(folder);
  const std::vector<std::string_view> to = split(target);

  std::size_t shared = 0;
  const std::size_t limit = std::min(from.size(), to.empty() ? 0 : to.size() - 1);
  while (shared < limit && from[shared] == to[shared]) ++shared;

  std::string out;
  for (std::size_t i = shared; i < from.size(); ++i) {
    if (!out.empty()) out += '/';
    out += "..";
  }
  for (std::size_t i = shared; i < to.size(); ++i) {
    if (!out.empty()) out += '/';
    out += to[i];
  }
  return out;
}

std::optional<std::string> rewrite(std::string_view text, std::string_view old_path,
                                   std::string_view new_path, const Relocation& relocation) {
  const CodeMap code(text);
  std::vector<Edit> edits;
  collect_wiki_edits(text, code, relocation, edits);
  collect_md_edits(text, code, old_path, new_path, relocation, edits);
  if (edits.empty()) return std::nullopt;

  std::stable_sort(edits.begin(), edits.end(),
                   [](const Edit& a, const Edit& b) { return a.start < b.start; });
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (const Edit& e : edits) {
    if (e.start < pos) continue;  // overlaps the edit applied before it
    out.append(text.substr(pos, e.start - pos));
    out += e.replacement;
    pos = e.start + e.length;
  }
  out.append(text.substr(pos));
  if (out == text) return std::nullopt;
  return out;
}

}  // namespace quorvane::links
