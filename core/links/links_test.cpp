#include "core/links/links.h"

#include <gtest/gtest.h>

namespace quorvane::links {
namespace {

Relocation renamed(std::string from, std::string to, std::string key, std::string stem) {
  Relocation r;
  r.paths.emplace(std::move(from), std::move(to));
  if (!key.empty()) r.titles.emplace(std::move(key), std::move(stem));
  return r;
}

struct Case {
  const char* name;
  const char* text;
  const char* want;  // nullptr: no change expected
};

void check_cases(const std::vector<Case>& cases, std::string_view old_path,
                 std::string_view new_path, const Relocation& r) {
  for (const Case& c : cases) {
    std::optional<std::string> got = rewrite(c.text, old_path, new_path, r);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name << ": " << got.value_or("");
    } else {
      ASSERT_TRUE(got.has_value()) << c.name;
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

// A renamed note is reached again by every name link, whatever case or ".md" ending it was
// written with; only the target changes, headings and labels stay.
TEST(LinksRewrite, RenamedNoteByName) {
  const Relocation r = renamed("Old Name.md", "New Name.md", "old name", "New Name");
  check_cases(
      {
          {"heading and label", "see [[Old Name#Goals|the goals]] now",
           "see [[New Name#Goals|the goals]] now"},
          {"lower case", "[[old name]]", "[[New Name]]"},
          {"md ending", "[[Old Name.md]]", "[[New Name.md]]"},
          {"embed", "![[Old Name]]", "![[New Name]]"},
          {"white space kept", "[[  Old Name  |x]]", "[[  New Name  |x]]"},
          {"table cell, escaped pipe", "| [[Old Name\\|a]] | [[Old Name#Goals\\|b]] |",
           "| [[New Name\\|a]] | [[New Name#Goals\\|b]] |"},
          {"front matter", "---\nrelated: \"[[Old Name]]\"\n---\nbody\n",
           "---\nrelated: \"[[New Name]]\"\n---\nbody\n"},
          {"markdown link", "[a](Old%20Name.md)", "[a](New%20Name.md)"},
          {"angle form", "[a](<Old Name.md> \"t\")", "[a](<New Name.md> \"t\")"},
          {"other name", "[[Older Name]]", nullptr},
          {"no links", "plain text", nullptr},
      },
      "x.md", "x.md", r);
}

// Links inside code are never touched; an unclosed fence is no code.
TEST(LinksRewrite, CodeIsLeftAlone) {
  const Relocation r = renamed("Old.md", "New.md", "old", "New");
  check_cases(
      {
          {"fence", "```\n[[Old]] [a](Old.md)\n```\n", nullptr},
          {"tilde fence closed by backticks", "~~~md\n[[Old]]\n```\n", nullptr},
          {"code span", "use `[[Old]]` or `[a](Old.md)`", nullptr},
          {"outside and inside", "`[[Old]]` [[Old]]", "`[[Old]]` [[New]]"},
          {"link right after a span", "`!`[[Old]]", "`!`[[New]]"},
          {"unclosed fence", "```\n[[Old]]\n", "```\n[[New]]\n"},
          {"indented fence is no fence", "  ```\n[[Old]]\n  ```\n", "  ```\n[[New]]\n  ```\n"},
      },
      "x.md", "x.md", r);
}

// Moving projects/plan.md to archive/ rewrites links by path and relative Markdown links,
// but not links by name, because the name stayed.
TEST(LinksRewrite, MovedNoteByPath) {
  Relocation r;
  r.paths.emplace("projects/plan.md", "archive/plan.md");
  check_cases(
      {
          {"wiki by path", "[[projects/plan]]", "[[archive/plan]]"},
          {"wiki by path with .md", "[[projects/plan.md|p]]", "[[archive/plan.md|p]]"},
          {"wiki by path, escaped pipe", "[[projects/plan\\|p]]", "[[archive/plan\\|p]]"},
          {"leading slash dropped", "[[/projects/plan]]", "[[archive/plan]]"},
          {"case-insensitive suffix", "[[Projects/Plan]]", "[[archive/plan]]"},
          {"wiki by name unchanged", "[[plan]]", nullptr},
          {"relative md", "[p](../projects/plan.md)", "[p](../archive/plan.md)"},
          {"fragment and query kept", "[p](../projects/plan.md#goals) [q](../projects/plan.md?v=1)",
           "[p](../archive/plan.md#goals) [q](../archive/plan.md?v=1)"},
          {"root-based", "[p](/projects/plan.md)", "[p](/archive/plan.md)"},
          {"root-based unmoved stays", "[p](/notes/b.md)", nullptr},
          {"web address", "[p](https://x.org/projects/plan.md)", nullptr},
          {"mail address", "[p](mailto:a@b.c)", nullptr},
          {"same-note heading", "[p](#top)", nullptr},
          {"climbs above root", "[p](../../../plan.md)", nullptr},
          {"only a dot", "[p](.)", nullptr},
          {"title kept", "[p](../projects/plan.md \"Plan\")", "[p](../archive/plan.md \"Plan\")"},
      },
      "notes/a.md", "notes/a.md", r);
}

// The moved note's own relative links are recomputed from its new folder; "./" stays unless
// the new destination climbs.
TEST(LinksRewrite, LinksOfTheMovedNoteItself) {
  Relocation r;
  r.paths.emplace("projects/plan.md", "archive/deep/plan.md");
  check_cases(
      {
          {"sibling", "[b](b.md)", "[b](../../projects/b.md)"},
          {"dot slash dropped when climbing", "[b](./b.md)", "[b](../../projects/b.md)"},
          {"root-based unmoved", "[b](/projects/b.md)", nullptr},
      },
      "projects/plan.md", "archive/deep/plan.md", r);
  // The self link resolves to the moved file and comes out equal: no change at all.
  EXPECT_FALSE(rewrite("[me](plan.md)", "projects/plan.md", "archive/deep/plan.md", r));

  Relocation down;
  down.paths.emplace("plan.md", "projects/plan.md");
  EXPECT_EQ(rewrite("[b](./projects/b.md)", "plan.md", "projects/plan.md", down), "[b](./b.md)");
}

// A renamed folder: links into it follow, links between its own notes stay as written.
TEST(LinksRewrite, RenamedFolder) {
  Relocation r;
  r.paths.emplace("projects/a.md", "work/a.md");
  r.paths.emplace("projects/sub/b.md", "work/sub/b.md");
  r.paths.emplace("projects/img/p.png", "work/img/p.png");
  check_cases(
      {
          {"inside links keep working", "[b](sub/b.md) ![p](img/p.png) [[projects/sub/b]]",
           "[b](sub/b.md) ![p](img/p.png) [[work/sub/b]]"},
      },
      "projects/a.md", "work/a.md", r);
  check_cases(
      {
          {"into the folder", "![p](projects/img/p.png) [a](projects/a.md)",
           "![p](work/img/p.png) [a](work/a.md)"},
          {"wiki attachment by path", "![[projects/img/p.png]]", "![[work/img/p.png]]"},
          {"wiki tail", "[[sub/b]]", "[[work/sub/b]]"},
      },
      "index.md", "index.md", r);
}

// A path tail that two moved files share names neither.
TEST(LinksRewrite, AmbiguousTailIsLeftAlone) {
  Relocation r;
  r.paths.emplace("f/x/sub/a.md", "g/x/sub/a.md");
  r.paths.emplace("f/y/sub/a.md", "g/y/sub/a.md");
  EXPECT_FALSE(rewrite("[[sub/a]]", "n.md", "n.md", r));
  EXPECT_EQ(rewrite("[[x/sub/a]]", "n.md", "n.md", r), "[[g/x/sub/a]]");
  EXPECT_EQ(moved_to(r, "y/sub/a.md"), "g/y/sub/a.md");
  EXPECT_EQ(moved_to(r, "sub/a.md"), std::nullopt);
  EXPECT_EQ(moved_to(r, "b/sub/a.md"), std::nullopt);
  EXPECT_EQ(moved_to(r, "ub/a.md"), std::nullopt);  // only whole parts count

  // Letter case is compared after Unicode lower-casing, which may change byte lengths: the
  // Kelvin sign lower-cases to an ASCII "k".
  Relocation u;
  u.paths.emplace("Ärger/\u212Aey.md", "x/key.md");
  u.paths.emplace("\u212A/deep.md", "x/deep.md");
  EXPECT_EQ(moved_to(u, "key.md"), "x/key.md");
  EXPECT_EQ(moved_to(u, "ärger/key.md"), "x/key.md");
  EXPECT_EQ(moved_to(u, "k/deep.md"), "x/deep.md");
  EXPECT_EQ(moved_to(u, "ey.md"), std::nullopt);
}

// A dotted title counts as an extension, so it is never rewritten by name.
TEST(LinksRewrite, DottedNamesAreNotRenamedByTitle) {
  const Relocation r = renamed("Version 2.5.md", "Version 3.md", "version 2.5", "Version 3");
  EXPECT_FALSE(rewrite("[[Version 2.5]]", "x.md", "x.md", r));
  // With a space after the dot it is an ordinary name again.
  const Relocation s = renamed("v. one.md", "v two.md", "v. one", "v two");
  EXPECT_EQ(rewrite("[[v. one]]", "x.md", "x.md", s), "[[v two]]");
}

// Destinations written without angle brackets are encoded so that they reach the new name
// when read again: spaces, brackets, and the "%", "#" and "?" that reading would decode or
// cut off. Angle brackets keep spaces but still encode those three.
TEST(LinksRewrite, NewDestinationsAreEncoded) {
  Relocation r;
  r.paths.emplace("a.md", "C# notes (v2) 100%?.md");
  r.titles.emplace("a", "C# notes (v2) 100%?");
  check_cases(
      {
          {"plain", "[x](a.md)", "[x](C%23%20notes%20%28v2%29%20100%25%3F.md)"},
          {"angle", "[x](<a.md#top>)", "[x](<C%23 notes (v2) 100%25%3F.md#top>)"},
      },
      "n.md", "n.md", r);

  // The encoded destination resolves to the renamed note when it moves once more.
  Relocation again;
  again.paths.emplace("C# notes (v2) 100%?.md", "old/C# notes (v2) 100%?.md");
  EXPECT_EQ(rewrite("[x](C%23%20notes%20%28v2%29%20100%25%3F.md)", "n.md", "n.md", again),
            "[x](old/C%23%20notes%20%28v2%29%20100%25%3F.md)");
}

// What percent-decoding and "./" do to destinations of a target that did not move but whose
// linking note did.
TEST(LinksRewrite, UnmovedTargetsFromAMovedNote) {
  Relocation r;
  r.paths.emplace("a/n.md", "b/n.md");
  check_cases(
      {
          {"decoded then encoded", "[x](my%20file.png)", "[x](../a/my%20file.png)"},
          {"dot slash", "[x](./c.md)", "[x](../a/c.md)"},
          {"undecodable stays literal", "[x](%C3.md)", "[x](../a/%25C3.md)"},
          {"web", "[x](http://e.x/c.md)", nullptr},
          {"drive letter counts as scheme", "[x](C:/c.md)", nullptr},
      },
      "a/n.md", "b/n.md", r);
}

// Edits never overlap; wiki edits win over Markdown edits at the same place, and text with
// links that come out equal is no change.
TEST(LinksRewrite, EditsApplyOnceInOrder) {
  Relocation r = renamed("Old.md", "New.md", "old", "New");
  EXPECT_EQ(rewrite("[[Old]] and [a](Old.md) and [[old.md]]", "x.md", "x.md", r),
            "[[New]] and [a](New.md) and [[New.md]]");
  Relocation same = renamed("a.md", "a.md", "a", "a");
  EXPECT_FALSE(rewrite("[[a]] [x](a.md)", "x.md", "x.md", same));
}

TEST(LinksRelative, FromFolderToTarget) {
  struct {
    const char* folder;
    const char* target;
    const char* want;
  } cases[] = {
      {"", "a/b.md", "a/b.md"},
      {"notes", "archive/plan.md", "../archive/plan.md"},
      {"a/b", "a/c/d.md", "../c/d.md"},
      {"a", "a/x.md", "x.md"},
      {"a", "a", "../a"},  // the file name is never a shared part
      {"/a//b/", "a/b/c.md", "c.md"},
      {"a/b/c", "x.md", "../../../x.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(relative(c.folder, c.target), c.want) << c.folder;
}

TEST(LinksCodeRanges, FencesThenSpansOutsideThem) {
  const std::string text = "a `x` b\n```\n`y`\n```\nc `z`";
  const std::vector<Range> r = code_ranges(text);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(text.substr(r[0].start, r[0].end - r[0].start), "```\n`y`\n```");
  EXPECT_EQ(text.substr(r[1].start, r[1].end - r[1].start), "`x`");
  EXPECT_EQ(text.substr(r[2].start, r[2].end - r[2].start), "`z`");
  // An unclosed fence is no block; its first two backticks are an empty span.
  EXPECT_EQ(code_ranges("```\n[[x]]"), (std::vector<Range>{{0, 2}}));
}

}  // namespace
}  // namespace quorvane::links
