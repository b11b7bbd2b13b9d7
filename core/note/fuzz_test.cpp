/*
 * Feeds randomly assembled notes to the note functions and checks properties that must hold
 * whatever the input. Fuzz supplies the notes and the values: text() gives arbitrary fragments,
 * readable_note() gives a front matter that must parse, followed by such fragments. Both tests
 * then draw edits with random_fields() and verify them through check_read_back(), which writes,
 * parses again and compares. Within a test every draw advances one generator, so adding or
 * reordering a draw or a list entry changes the notes that follow.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/note/note.h"

namespace quorvane::note {
namespace {

// Random and malformed notes: nothing may crash or hang, and every field written with
// set_fields must read back through meta. The seed is fixed so a failure reproduces.
class Fuzz {
 public:
  explicit Fuzz(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must not be 0, since n - 1 would wrap around to the largest value.
  std::size_t below(std::size_t n) {
    // The standard fixes the output of mt19937 but not the algorithm of this distribution, so one
    // seed can give different notes with another standard library.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_);
  }
  bool chance(int percent) { return below(100) < static_cast<std::size_t>(percent); }

  // Returns a reference into v, which must not be empty. A temporary vector works only if the
  // result is used within the same full expression, as the callers here do.
  template <class T>
  const T& pick(const std::vector<T>& v) {
    return v[below(v.size())];
  }

  std::string text() {
    // Pieces are joined without separators, so they can combine: "`" and "``" make a fence opener.
    // The NUL piece needs the counted constructor, because a plain literal would end at the NUL
    // and be empty.
    static const std::vector<std::string> pieces = {
        "---\n",
        "---\r\n",
        "...\n",
        "--- \n",
        "title: x\n",
        "tags: [a, b\n",
        "tags: a\n",
        "tags: a\n",
        "{",
        "}",
        "[",
        "]",
        "[[",
        "]]",
        "|",
        "#",
        "# H\n",
        "## h2\n",
        "```\n",
        "~~~ js\n",
        "`",
        "``",
        "#tag ",
        "(#t)",
        "a#b",
        "[x](a.png)",
        "![y](</a b.png>)",
        "[z](../../up.png)",
        "[[Note]]",
        "![[img.jpg|w]]",
        "[[a/b.pdf#p]]",
        "%20",
        "%C3",
        "%zz",
        std::string(1, '\0'),
        "\xFF",
        "\xC3",
        "\xE2\x80",
        "é",
        "日本",
        "\r",
        "\n",
        "\r\n",
        ": ",
        "- ",
        "  - x\n",
        "&a ",
        "*a",
        "!tag ",
        "'",
        "\"",
        "\\",
        "\t",
        " ",
        "key: value\n",
        "importance: 3\n",
        "aliases: [A, A]\n",
        "title: ''\n",
        "x: |\n  y\n",
        "%YAML 1.2\n",
        "? k\n: v\n",
        "a: &x [*x]\n",
        "\xEF\xBB\xBF",
        "\u2028",
        "\u0085",
    };
    std::string t;
    const std::size_t n = below(40);
    for (std::size_t i = 0; i < n; ++i) {
      // Three draws in a thousand give an oversized piece: a run of 20,000 to 99,999 equal
      // characters, 1000 to 4999 nested brackets, or 3000 unclosed braces.
      const std::size_t r = below(1000);
      if (r == 0) {
        t += std::string(20'000 + below(80'000), pick(std::vector<char>{'a', ' ', '#', '`', '['}));
      } else if (r == 1) {
        const std::size_t depth = 1000 + below(4000);
        t += std::string(depth, '[') + std::string(depth, ']');
      } else if (r == 2) {
        t += std::string(3000, '{');
      } else {
        t += pick(pieces);
      }
    }
    return t;
  }

  // A value callers could pass: valid UTF-8, anything from plain words to YAML look-alikes.
  std::string value() {
    // Each atom is valid UTF-8 by itself, so any joined value is too. Joining also makes new
    // look-alikes, such as "0x" and "1" giving "0x1".
    static const std::vector<std::string> atoms = {
        "a",      "Z",      "7",      "0",
        "1",      ".",      "e",      "E",
        "+",      "-",      "x",      " ",
        ":",      "#",      "\t",     "\r",
        "\n",     "\"",     "\\",     "'",
        "é",      "\x01",   "\x1F",   "\x7F",
        "[",      "]",      "{",      "}",
        "~",      "%",      "@",      "`",
        "!",      "&",      "*",      "?",
        "|",      ">",      ",",      "null",
        "true",   "False",  "NULL",   ".inf",
        ".nan",   "0x",     "0o",     "2024-05-01T10:00:00Z",
        "\u2028", "\u0085", "\u00A0", "\xEF\xBB\xBF",
        "...",    "---",    "<<",     "=",
    };
    std::string v;
    const std::size_t n = below(7);
    for (std::size_t i = 0; i < n; ++i) v += pick(atoms);
    return v;
  }

  // A front matter of simple block entries, as people and the app write them.
  std::string readable_note() {
    static const std::vector<std::string> entries = {
        "title: Old\n",    "id: 1\n",           "tags:\n  - a\n  - b\n",
        "tags: [a, b]\n",  "kind: 'quoted'\n",  "status: \"x y\"\n",
        "other: text\n",   "list:\n- a\n- b\n", "nested:\n  k: v\n",
        "importance: 2\n", "empty:\n",          "# a comment\n",
    };
    std::string fm;
    std::vector<std::string> used;
    const std::size_t n = below(6);
    for (std::size_t i = 0; i < n; ++i) {
      const std::string& e = pick(entries);
      // A repeated key would make the front matter unreadable, so a second "tags" entry is
      // skipped. The comment entry has no colon: find() gives npos and the whole line serves as
      // its key.
      const std::string key = e.substr(0, e.find(':'));
      if (std::find(used.begin(), used.end(), key) != used.end()) continue;
      used.push_back(key);
      fm += e;
    }
    const bool crlf = chance(30);
    std::string note = crlf ? "---\r\n" : "---\n";
    if (crlf) {
      for (char c : fm) note += c == '\n' ? std::string("\r\n") : std::string(1, c);
    } else {
      note += fm;
    }
    // The "..." closing line ends in a bare line feed even in a CRLF note, so mixed line endings
    // are covered too.
    note += chance(20) ? "...\n" : (crlf ? "---\r\n" : "---\n");
    return note + text();
  }

 private:
  std::mt19937 rng_;
};

const std::vector<std::string> kScalarKeys = {
    "id",       "title",        "created",    "updated",  "source",     "kind",          "status",
    "verified", "review_every", "valid_from", "valid_to", "supersedes", "superseded_by",
};

std::optional<std::string> field(const NoteMeta& m, const std::string& key) {
  if (key == "title") return m.title;
  // This array and names below are parallel: a new field must go to the same position in both. The
  // title is a plain string, not an optional, so it is handled above.
  const std::optional<std::string> NoteMeta::*fields[] = {
      &NoteMeta::id,         &NoteMeta::created,  &NoteMeta::updated,    &NoteMeta::source,
      &NoteMeta::kind,       &NoteMeta::status,   &NoteMeta::verified,   &NoteMeta::review_every,
      &NoteMeta::valid_from, &NoteMeta::valid_to, &NoteMeta::supersedes, &NoteMeta::superseded_by,
  };
  const char* names[] = {"id",         "created",  "updated",    "source",
                         "kind",       "status",   "verified",   "review_every",
                         "valid_from", "valid_to", "supersedes", "superseded_by"};
  for (std::size_t i = 0; i < std::size(names); ++i)
    if (key == names[i]) return m.*fields[i];
  return std::nullopt;
}

// Whether `value`, written bare, deliberately means something else (null or a boolean).
bool written_bare_with_other_meaning(const std::string& value) {
  if (render_value(value) != value) return false;
  // Such a value cannot read back as written: a null has no text, and a bare False reads as
  // "false".
  const YamlKind k = resolve_plain_scalar(value).kind();
  return k == YamlKind::Null || k == YamlKind::Bool;
}

void check_read_back(const std::string& before, const Fields& fields) {
  const std::string after = set_fields(before, fields);
  const NoteMeta m = meta(after, "default");
  // A failed assertion returns from this helper only; the calling test goes on.
  ASSERT_TRUE(split(after).raw.has_value()) << after;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& [key, value] = fields[i];
    bool overwritten = false;
    // When a key occurs more than once, the last value wins, so only that one is compared.
    for (std::size_t j = i + 1; j < fields.size(); ++j) overwritten |= fields[j].first == key;
    if (overwritten || value.empty() || written_bare_with_other_meaning(value)) continue;
    if (key == "importance") {
      // Compared as numbers, because the spelling need not survive: "007" must read as 7 and "+4"
      // as 4.
      EXPECT_EQ(m.importance, std::stoll(value)) << after;
    } else {
      EXPECT_EQ(field(m, key), value) << "key " << key << " in\n" << after;
    }
  }
}

Fields random_fields(Fuzz& f) {
  Fields fields;
  const std::size_t n = 1 + f.below(5);
  for (std::size_t i = 0; i < n; ++i) {
    if (f.chance(10)) {
      fields.emplace_back("importance",
                          f.pick(std::vector<std::string>{"1", "5", "-2", "+4", "007"}));
    } else {
      fields.emplace_back(f.pick(kScalarKeys), f.value());
    }
  }
  return fields;
}

TEST(NoteFuzz, RandomTextsNeverCrashAndWrittenFieldsReadBack) {
  Fuzz f(20240501);
  for (int round = 0; round < 3000; ++round) {
    const std::string t = f.text();
    const Parsed p = split(t);
    const NoteMeta m = meta(t, "d");
    // A text with neither front matter nor any "#" must still get a title that is not empty.
    EXPECT_FALSE(m.title.empty() && !p.raw && t.find('#') == std::string::npos);
    const std::string stripped = strip_code(p.body);
    // Removing code must keep the number of line feeds, even when a fenced block spans several
    // lines.
    EXPECT_EQ(std::count(stripped.begin(), stripped.end(), '\n'),
              std::count(p.body.begin(), p.body.end(), '\n'));
    (void)inline_tags(stripped);
    (void)wikilinks(t);
    for (const std::string& ref : asset_refs(t, "dir/note.md")) {
      EXPECT_FALSE(ref.empty());
      EXPECT_EQ(ref.find("//"), std::string::npos);
    }
    (void)link_key(t.substr(0, 200));
    (void)percent_decode(t);
    (void)normalize("a/b", t.substr(0, 100));
    (void)set_title(t, "New");

    const Fields fields = random_fields(f);
    if (!p.raw) {
      check_read_back(t, fields);
    } else {
      (void)meta(set_fields(t, fields), "d");  // an unreadable front matter may stay so
    }
  }
}

TEST(NoteFuzz, EditsOfReadableFrontMatterReadBack) {
  Fuzz f(7);
  for (int round = 0; round < 2000; ++round) {
    const std::string t = f.readable_note();
    // Checks the generator's own promise, which the read-back below depends on.
    ASSERT_TRUE(split(t).raw.has_value()) << t;
    check_read_back(t, random_fields(f));
    // Starts again from the unedited note, so the title must win over a "title: Old" entry or a
    // heading in the random body.
    const std::string titled = set_title(t, "Brand New");
    EXPECT_EQ(meta(titled, "d").title, "Brand New") << t;
  }
}

}  // namespace
}  // namespace quorvane::note
