/*
 * Checks `meta` by feeding it whole notes as literal text and comparing fields of the result. One
 * test reads a note that sets the front-matter keys together; the others take one rule at a time,
 * mostly as tables whose failing row prints its input. Each input passes through YAML reading,
 * code stripping and the body scans in one call, so a change in those steps can show up here too.
 * The tests share no state.
 */
#include "core/note/meta.h"

#include <gtest/gtest.h>

namespace quorvane::note {
namespace {

using List = std::vector<std::string>;

TEST(NoteMeta, ReadsEveryKey) {
  // '#b' is quoted because a "#" after a space would start a YAML comment; the tag is expected
  // without it. The embed ![[pic.png]] counts as a link like [[Other]].
  const NoteMeta m = meta(
      "---\nid: 01HX\ntitle: My Note\ncreated: 2024-05-01T10:00:00Z\nupdated: 2024-05-02\n"
      "source: agent:x\ntags: [a, '#b']\nkind: decision\nstatus: accepted\nimportance: 3\n"
      "verified: 2024-05-03\nreview_every: 30d\nvalid_from: 2024-01-01\nvalid_to: 2025-01-01\n"
      "supersedes: old\nsuperseded_by: new\naliases: [Alt]\n---\n"
      "See [[Other]] and ![[pic.png]] #c\n",
      "default");
  EXPECT_EQ(m.id, "01HX");
  EXPECT_EQ(m.title, "My Note");
  EXPECT_EQ(m.created, "2024-05-01T10:00:00Z");
  EXPECT_EQ(m.updated, "2024-05-02");
  EXPECT_EQ(m.source, "agent:x");
  EXPECT_EQ(m.tags, (List{"a", "b", "c"}));
  EXPECT_EQ(m.kind, "decision");
  EXPECT_EQ(m.status, "accepted");
  EXPECT_EQ(m.importance, 3);
  EXPECT_EQ(m.verified, "2024-05-03");
  EXPECT_EQ(m.review_every, "30d");
  EXPECT_EQ(m.valid_from, "2024-01-01");
  EXPECT_EQ(m.valid_to, "2025-01-01");
  EXPECT_EQ(m.supersedes, "old");
  EXPECT_EQ(m.superseded_by, "new");
  EXPECT_EQ(m.links, (List{"Other", "pic.png"}));
  EXPECT_EQ(m.aliases, (List{"Alt"}));
}

// Front-matter tags come first, inline tags are appended unless already present (exactly).
TEST(NoteMeta, TagsMergeFrontMatterAndInlineTags) {
  struct Case {
    const char* text;
    List tags;
  };
  // The number 2024 is no tag, neither in the front matter nor inline. A repeated `tags` key makes
  // the whole front matter unreadable, so just the body's #z is left.
  const Case cases[] = {
      {"---\ntags: 'a, #b c'\n---\n", {"a", "b", "c"}},
      {"---\ntags: a, #b c\n---\n", {"a"}},  // " #b c" is a YAML comment
      {"---\ntags: a, #b c\n---\ntext #b #c\n", {"a", "b", "c"}},
      {"text\n```\n#open fence\n", {"open"}},
      {"---\ntags: ['#x', 2024]\n---\n", {"x"}},
      {"---\ntags: 2024\n---\n", {}},
      {"---\ntags: [b, b]\n---\n#b and #B and (#c) a#d #2024\n", {"b", "b", "B", "c"}},
      {"---\ntags: a\ntags: b\n---\n#z\n", {"z"}},
      {"```\n#fenced\n```\nand `#span` but #real\n", {"real"}},
  };
  for (const Case& c : cases) EXPECT_EQ(meta(c.text, "d").tags, c.tags) << c.text;
}

TEST(NoteMeta, TitleFallsBackToHeadingThenDefault) {
  struct Case {
    const char* text;
    const char* title;
  };
  // `title: 42` is expected as the text "42", while null and '' fall through. A repeated `title`
  // key voids the front matter, so the heading wins.
  const Case cases[] = {
      {"---\ntitle: ''\n---\n# Heading\n", "Heading"},
      {"---\ntitle:\n---\n# Heading\n", "Heading"},
      {"---\ntitle: 42\n---\n# Heading\n", "42"},
      {"---\ntitle: true\n---\n", "true"},
      {"---\ntitle: null\n---\n", "default"},
      {"## Intro\ntext\n# Main\n", "Main"},
      {"```\n# Fenced\n```\n# Real\n", "Real"},
      {"#NoSpace\n####### seven\n", "default"},
      {"#  \ntext\n", ""},
      {"# Title ##  \n", "Title"},
      {"# Windows\r\nbody\r\n", "Windows"},
      {"---\ntitle: a\ntitle: b\n---\n# From Body\n", "From Body"},
      {"plain text\n", "default"},
  };
  for (const Case& c : cases) EXPECT_EQ(meta(c.text, "default").title, c.title) << c.text;
}

TEST(NoteMeta, ImportanceIsADecimalInteger) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> importance;
  };
  const Case cases[] = {
      {"3", 3},       {"'7'", 7},
      {"-2", -2},     {"'+4'", 4},
      {"99", 99},     {"high", {}},
      {"2.5", {}},    {"3.0", {}},
      {"''", {}},     {"' 3'", {}},
      {"'1e3'", {}},  {"0x10", 16},
      {"'0x10'", {}}, {"'9223372036854775808'", {}},
      {"[3]", {}},
  };
  for (const Case& c : cases) {
    // The value is pasted in as it stands, so the quotes in the table decide whether YAML sees a
    // number or a string: 0x10 is the integer 16, '0x10' is text that is no decimal integer.
    const std::string text = std::string("---\nimportance: ") + c.value + "\n---\n";
    EXPECT_EQ(meta(text, "d").importance, c.importance) << c.value;
  }
}

TEST(NoteMeta, AliasesTable) {
  struct Case {
    const char* front_matter;
    List aliases;
  };
  // Scalars in a list become text (2, true), while the nested list, the mapping and ~ are dropped.
  // The bare `aliases:` row shows that the key's presence alone shuts out `alias`.
  const Case cases[] = {
      {"aliases: [A, 2, A]", {"A", "2"}},
      {"aliases: x, , y", {"x", "y"}},
      {"aliases: [' a ', true, [n], {k: v}, ~]", {"a", "true"}},
      {"aliases: 5", {"5"}},
      {"aliases: '#tag'", {"#tag"}},
      {"alias: solo", {"solo"}},
      {"aliases:\nalias: ignored", {}},
      {"aliases: [first]\nalias: second", {"first"}},
  };
  for (const Case& c : cases) {
    const std::string text = std::string("---\n") + c.front_matter + "\n---\n";
    EXPECT_EQ(meta(text, "d").aliases, c.aliases) << c.front_matter;
  }
}

TEST(NoteMeta, LinksAreDistinctTrimmedAndOutsideCode) {
  const NoteMeta m =
      meta("[[ A ]] [[B#h|label]] ![[A]] [[]] [[ ]]\n`[[Code]]`\n```\n[[Fenced]]\n```\n", "d");
  EXPECT_EQ(m.links, (List{"A", "B"}));
}

TEST(NoteMeta, EmptyScalarsAndWrongTypesAreAbsent) {
  // Each key is absent for a different reason: empty string, list, mapping and null.
  const NoteMeta m = meta("---\nid: ''\nstatus: [a]\nkind: {x: 1}\nsource: ~\n---\n", "d");
  EXPECT_FALSE(m.id);
  EXPECT_FALSE(m.status);
  EXPECT_FALSE(m.kind);
  EXPECT_FALSE(m.source);
}

}  // namespace
}  // namespace quorvane::note
