// Reading a note's metadata from its front matter and its body.
#include "core/note/meta.h"

#include <algorithm>
#include <charconv>

#include "core/note/front_matter.h"
#include "core/note/internal/text.h"
#include "core/note/scan.h"
#include "core/util/unicode.h"

namespace quorvane::note {
namespace {

// The scalar text of a key, none when the key is missing, has no scalar text, or is empty.
std::optional<std::string> text_of(const YamlMapping& fm, std::string_view key) {
  const YamlValue* v = fm.find(key);
  if (v == nullptr) return std::nullopt;
  std::optional<std::string> s = scalar_value(*v);
  // Empty text counts as missing, so `title: ''` falls through to the heading instead of giving an
  // empty title.
  if (!s || s->empty()) return std::nullopt;
  return s;
}

// An optional "+" or "-" and ASCII digits, nothing else, within the signed 64-bit range.
std::optional<std::int64_t> parse_i64(std::string_view s) {
  std::string_view digits = s;
  if (digits.starts_with('+') || digits.starts_with('-')) digits.remove_prefix(1);
  // Checked on the part after the sign, because from_chars alone would let a second sign through:
  // "+-5" loses its "+" below and would read as -5, but here `digits` is "-5" and fails on the
  // "-".
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  // from_chars takes a "-" but not a "+".
  const std::string_view number = s.starts_with('+') ? s.substr(1) : s;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  // 9223372036854775808 passes the digit check but is one above the 64-bit maximum; from_chars
  // reports that in `ec`, and the result is none.
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::vector<std::string> read_aliases(const YamlMapping& fm) {
  const YamlValue* v = fm.find("aliases");
  // The fallback depends on the key being there, not on its value: an empty `aliases:` entry still
  // hides `alias` and gives no aliases.
  if (v == nullptr) v = fm.find("alias");
  if (v == nullptr) return {};
  std::vector<std::string> raw;
  if (v->is_string()) {
    const std::string_view s = v->text();
    std::size_t start = 0;
    // The condition is empty because the loop leaves by the break, after the piece behind the last
    // comma is stored. "x, , y" gives "x", " " and " y"; the blank one is dropped below.
    for (std::size_t comma = s.find(',');; comma = s.find(',', start)) {
      const std::size_t end = comma == std::string_view::npos ? s.size() : comma;
      raw.emplace_back(s.substr(start, end - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  } else if (v->is_sequence()) {
    // List items are not split at commas, so an alias that holds a comma can be written as an
    // item. Items without scalar text, such as nested lists, are skipped.
    for (const YamlValue& item : v->items())
      if (std::optional<std::string> s = scalar_value(item)) raw.push_back(std::move(*s));
  } else if (std::optional<std::string> s = scalar_value(*v)) {
    raw.push_back(std::move(*s));
  }
  std::vector<std::string> aliases;
  for (const std::string& a : raw) {
    std::string trimmed(util::trim(a));
    if (trimmed.empty()) continue;
    if (std::find(aliases.begin(), aliases.end(), trimmed) == aliases.end())
      aliases.push_back(std::move(trimmed));
  }
  return aliases;
}

}  // namespace

NoteMeta meta(std::string_view text, std::string_view default_title) {
  return meta(split(text), default_title);
}

NoteMeta meta(const Parsed& parsed, std::string_view default_title) {
  const YamlMapping& fm = parsed.front_matter;
  // One stripped copy serves every body scan, so nothing inside code counts.
  const std::string body = strip_code(parsed.body);

  NoteMeta m;
  m.id = text_of(fm, "id");

  if (std::optional<std::string> t = text_of(fm, "title")) {
    m.title = std::move(*t);
  } else if (std::optional<internal::H1> h = internal::first_h1(body, internal::LineCr::Keep)) {
    // A heading without text still counts as found: "#  " gives an empty title, not the default.
    m.title = std::string(util::trim(h->heading_text));
  } else {
    m.title = std::string(default_title);
  }

  m.created = text_of(fm, "created");
  m.updated = text_of(fm, "updated");
  m.source = text_of(fm, "source");

  if (const YamlValue* tags = fm.find("tags")) m.tags = string_list(*tags);
  for (std::string& t : inline_tags(body))
    if (std::find(m.tags.begin(), m.tags.end(), t) == m.tags.end()) m.tags.push_back(std::move(t));

  m.kind = text_of(fm, "kind");
  m.status = text_of(fm, "status");
  if (const YamlValue* v = fm.find("importance")) {
    // The text parsed is that of the resolved YAML value: plain 0x10 has become the integer 16 and
    // is read as 16, while quoted '0x10' is a string and fails on the "x".
    if (std::optional<std::string> s = scalar_value(*v)) m.importance = parse_i64(*s);
  }
  m.verified = text_of(fm, "verified");
  m.review_every = text_of(fm, "review_every");
  m.valid_from = text_of(fm, "valid_from");
  m.valid_to = text_of(fm, "valid_to");
  m.supersedes = text_of(fm, "supersedes");
  m.superseded_by = text_of(fm, "superseded_by");
  m.links = wikilinks(body);
  m.aliases = read_aliases(fm);
  return m;
}

}  // namespace quorvane::note
