/*
 * Checks the body scans and the path helpers directly, mostly as tables of an input and its exact
 * expected output, where a failing row prints its input. The list expectations fix the order as
 * well as the content. The attachment table also covers the functions working together, since one
 * call there removes front matter, strips code, decodes and resolves paths. The tests share no
 * state.
 */
#include "core/note/scan.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quorvane::note {
namespace {

using List = std::vector<std::string>;

TEST(StripCode, FencesBecomeBlankLinesAndSpansVanish) {
  struct Case {
    std::string text;
    std::string stripped;
  };
  // An indented or unclosed fence is not a block, so the span pass takes two of its three
  // backticks and leaves one; the text inside stays.
  const Case cases[] = {
      {"a\n```js\nx\n~~~ end\nb", "a\n\n\n\nb"},
      {"a\n  ```\nx\n```\nb", "a\n  `\nx\n`\nb"},
      {"a\n```\nunclosed #tag\n", "a\n`\nunclosed #tag\n"},
      {"x `code` y `` z ` w", "x  y  z ` w"},
      {"`a\nb`", "`a\nb`"},
      {"no code", "no code"},
      {"```\n`x`\n```\n`y`", "\n\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_code(c.text), c.stripped) << c.text;
}

// Code stripping keeps every line outside code at its line number.
TEST(StripCode, KeepsLineNumbers) {
  const std::string text = "one\n```\ntwo\nthree\n```\n# five\nsix `x` #tag\n";
  const std::string stripped = strip_code(text);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'),
            std::count(stripped.begin(), stripped.end(), '\n'));
  // The block held four line feeds, so "# five" is still the sixth line.
  EXPECT_EQ(stripped, "one\n\n\n\n\n# five\nsix  #tag\n");
}

TEST(InlineTags, Table) {
  struct Case {
    std::string text;
    List tags;
  };
  // A digit, "-" or "é" cannot start a tag, though "é" may follow inside one. The no-break space
  // counts as white space before "#".
  const Case cases[] = {
      {"#project/alpha", {"project/alpha"}},
      {"(#urgent)", {"urgent"}},
      {"# Heading", {}},
      {"a#b", {}},
      {"#2024", {}},
      {"#-x", {}},
      {"#tag.", {"tag"}},
      {"#a #b #a\n#c\r\n#a_b-c/d", {"a", "b", "c", "a_b-c/d"}},
      {"#é", {}},
      {"#cafés", {"cafés"}},
      {"x\u00A0#nbsp", {"nbsp"}},
      {"#A #a", {"A", "a"}},
  };
  for (const Case& c : cases) EXPECT_EQ(inline_tags(c.text), c.tags) << c.text;
}

TEST(WikiLinks, Table) {
  struct Case {
    std::string text;
    List links;
  };
  // A link with a section but no note name, "[[#h]]", has no target and yields nothing.
  const Case cases[] = {
      {"[[Note#Section|label]] ![[Note]]", {"Note"}},
      {"[[ Note ]]", {"Note"}},
      {"[[]] [[ ]] [[#h]]", {}},
      {"[[a|b]] [[b]] [[a]]", {"a", "b"}},
      {"[[a\nb]] [[x[y]]", {}},
      {"[[[c]]]", {"c"}},
      // A table cell escapes the label's "|"; the backslash is no part of the target.
      {"| [[Note\\|label]] | [[Other#Part\\|x]] | ![[pic.jpg\\|200]] |", {"Note", "Other", "pic.jpg"}},
      // Elsewhere a backslash stays in the target.
      {"[[a\\b]] [[c\\]]", {"a\\b", "c\\"}},
  };
  for (const Case& c : cases) EXPECT_EQ(wikilinks(c.text), c.links) << c.text;
}

TEST(AssetRefs, Table) {
  struct Case {
    std::string text;
    std::string path;
    List refs;
  };
  // In the row with "![[p.png]]" first in the text, "assets/p.png" still comes last, because
  // Markdown links are collected before wiki targets. Its two spellings of "my pic.png" become one
  // entry once the query is cut and the name decoded.
  const Case cases[] = {
      {"[x](#top) [x](?q=1) [x](file:a.png) [x](C:\\a.png)", "n.md", {}},
      {"[x](img/a.png \"Title\")", "notes/n.md", {"notes/img/a.png"}},
      {"[x](</a b.png>)", "notes/n.md", {"a b.png"}},
      {"[x](../../a.png)", "notes/n.md", {}},
      {"[x](.env) [x](notes.) [x](Other.MD)", "n.md", {}},
      {"[x](backup.tar.gz)", "n.md", {"backup.tar.gz"}},
      {"[[Some.Thing]] [[Other Note]] ![[sub/pic.jpg]]",
       "n.md",
       {"assets/Some.Thing", "sub/pic.jpg"}},
      {"![[p.png]] ![](my%20pic.png?x#y) ![](my%20pic.png)",
       "d/n.md",
       {"d/my pic.png", "assets/p.png"}},
      {"![](/assets/a.png) [x](/../a.png)", "d/n.md", {"assets/a.png"}},
      {"`![](a.png)`\n```\n[[b.png]]\n```\n[c](c.png)", "n.md", {"c.png"}},
      {"---\nimage: [x](fm.png)\n---\n[y](body.png)", "n.md", {"body.png"}},
      {"[x](%C3.png)", "n.md", {"%C3.png"}},
      {"| ![[Engelbart.jpg\\|200]] |", "n.md", {"assets/Engelbart.jpg"}},
  };
  for (const Case& c : cases) EXPECT_EQ(asset_refs(c.text, c.path), c.refs) << c.text;
}

TEST(Normalize, Table) {
  struct Case {
    std::string base;
    std::string target;
    std::optional<std::string> path;
  };
  // The target ".." from "a" does not climb above the root but leaves no component, so it gives
  // none as well.
  const Case cases[] = {
      {"notes", "../img/a.png", "img/a.png"},
      {"", "../a.png", std::nullopt},
      {"a/b", "./c//d", "a/b/c/d"},
      {"", "", std::nullopt},
      {"a", "..", std::nullopt},
      {"/a//b/", "c", "a/b/c"},
      {"a", "b/../../c", "c"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize(c.base, c.target), c.path) << c.target;
}

TEST(LinkKey, Table) {
  // ".md" is matched in exact case and before trimming, so "Note.MD" and "Note.md " keep it. The
  // Greek row expects the final form of sigma at the word's end.
  const std::pair<std::string, std::string> cases[] = {
      {"Folder/My Note.md", "my note"}, {"a.md.md", "a"},         {"Note.MD", "note.md"},
      {"Note.md ", "note.md"},          {" Ünïcode ", "ünïcode"}, {"a/b/", ""},
      {"ΣΊΣΥΦΟΣ", "σίσυφος"},
  };
  for (const auto& [target, key] : cases) EXPECT_EQ(link_key(target), key) << target;
}

TEST(PercentDecode, Table) {
  // The "%00" row builds its string by length, because a "\0" literal would convert to an empty
  // string.
  const std::pair<std::string, std::string> cases[] = {
      {"my%20file%2Epng", "my file.png"},
      {"100%", "100%"},
      {"%zz", "%zz"},
      {"%C3", "%C3"},
      {"%C3%A9", "é"},
      {"%+5", "%+5"},
      {"%4", "%4"},
      {"%%41", "%A"},
      {"%00", std::string(1, '\0')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_decode(in), out) << in;
}

}  // namespace
}  // namespace quorvane::note
