#include "core/note/edit.h"

#include <gtest/gtest.h>

#include "core/note/meta.h"

namespace quorvane::note {
namespace {

TEST(SetFields, CreatesFrontMatter) {
  EXPECT_EQ(set_fields("Hello", {{"id", "A"}, {"created", "2024-05-01T10:00:00Z"}}),
            "---\nid: A\ncreated: 2024-05-01T10:00:00Z\n---\n\nHello");
  EXPECT_EQ(set_fields("", {{"id", "A"}}), "---\nid: A\n---\n");
  EXPECT_EQ(set_fields("\nHello", {{"id", "A"}}), "---\nid: A\n---\n\nHello");
  // An opening line without a closing one is no front matter: a new one goes before it.
  EXPECT_EQ(set_fields("---\nx", {{"id", "A"}}), "---\nid: A\n---\n\n---\nx");
  // A key given twice is written once, with its last value, as in an existing front matter;
  // two lines would make the new front matter unreadable.
  EXPECT_EQ(set_fields("", {{"a", "1"}, {"b", "2"}, {"a", "3"}}), "---\na: 3\nb: 2\n---\n");
}

TEST(SetFields, ReplacesEntriesAndTheirContinuationLines) {
  EXPECT_EQ(set_fields("---\ntags:\n  - a\n- b\ntitle: x\n---\nBody", {{"tags", "[c]"}}),
            "---\ntags: \"[c]\"\ntitle: x\n---\nBody");
  EXPECT_EQ(set_fields("---\ntitle2: x\n  title: y\n---\n", {{"title", "T"}}),
            "---\ntitle2: x\n  title: y\ntitle: T\n---\n");
  // Each entry sees what the earlier ones left.
  EXPECT_EQ(set_fields("---\na: 1\n---\n", {{"b", "2"}, {"b", "3"}, {"a", "4"}}),
            "---\na: 4\nb: 3\n---\n");
  // A repeated key: only the first is replaced, and the front matter stays unreadable.
  EXPECT_EQ(set_fields("---\nk: 1\nk: 2\n---\n", {{"k", "3"}}), "---\nk: 3\nk: 2\n---\n");
  EXPECT_EQ(set_fields("---\n---\nB", {{"k", "v"}}), "---\nk: v\n---\nB");
  EXPECT_EQ(set_fields("---\na: 1\n...\nB", {{"k", "v"}}), "---\na: 1\nk: v\n---\nB");
}

TEST(SetFields, KeepsTheNoteLineEndingsOnDelimiters) {
  EXPECT_EQ(set_fields("---\r\ntitle: Old\r\nid: X\r\n---\r\nBody\r\n", {{"title", "New"}}),
            "---\r\ntitle: New\nid: X\r\n---\r\nBody\r\n");
  // Without a front matter, line feeds are used whatever the text holds.
  EXPECT_EQ(set_fields("Body\r\n", {{"k", "v"}}), "---\nk: v\n---\n\nBody\r\n");
}

// A value is quoted exactly when its bare form would read back as something else.
TEST(SetFields, QuotingTable) {
  struct Case {
    std::string value;
    std::string rendered;
  };
  const Case cases[] = {
      {"", "\"\""},
      {": x", "\": x\""},
      {"a: b", "\"a: b\""},
      {"a #b", "\"a #b\""},
      {"x:", "\"x:\""},
      {"x ", "\"x \""},
      {"#tag", "\"#tag\""},
      {"-1", "\"-1\""},
      {"[a]", "\"[a]\""},
      {"@home", "\"@home\""},
      {"`x`", "\"`x`\""},
      {"line1\nline2", "\"line1\\nline2\""},
      {" x", "\" x\""},
      {"\"q\" and \\", "\"\\\"q\\\" and \\\\\""},
      {"a#b", "a#b"},
      {"a:b", "a:b"},
      {"50%", "50%"},
      {"a+b", "a+b"},
      {"x.y", "x.y"},
      {"true", "true"},
      {"null", "null"},
      {"~", "~"},
      {"42", "42"},
      {"1.5", "1.5"},
      {"Café", "Café"},
      {"back\\slash", "back\\slash"},
      {"say \"hi\"", "say \"hi\""},
      {"2024-05-01T10:00:00Z", "2024-05-01T10:00:00Z"},
      // Bare, these would not read back as written.
      {"a\tb", "\"a\\tb\""},
      {"a\rb", "\"a\\rb\""},
      {std::string("a\0b", 3), "\"a\\u0000b\""},
      {"a\x1f", "\"a\\u001f\""},
      {"\b\f", "\"\\b\\f\""},
      {"007", "\"007\""},
      {"1e3", "\"1e3\""},
      {".5", "\".5\""},
      {"+5", "\"+5\""},
      {"0x1F", "\"0x1F\""},
      {"1.50", "\"1.50\""},
      {".Inf", "\".Inf\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(render_value(c.value), c.rendered) << c.value;
    EXPECT_EQ(set_fields("", {{"k", c.value}}), "---\nk: " + c.rendered + "\n---\n") << c.value;
  }
}

TEST(SetFields, QuotedValuesReadBackUnchanged) {
  for (const std::string v : {": x", "a #b", "x ", "#tag", "-1", "line1\nline2", "a\tb", "a\rb",
                              "007", "1e3", ".5", "\"q\" \\ x", "Café", "a#b", "42", "a\x01z"}) {
    EXPECT_EQ(meta(set_fields("", {{"status", v}}), "d").status, v) << v;
  }
  // Written bare as the caller asked, these read back as no title.
  EXPECT_EQ(meta(set_fields("# Heading\n", {{"title", "null"}}), "d").title, "Heading");
  EXPECT_EQ(meta(set_fields("", {{"title", "~"}}), "file").title, "file");
}

TEST(SetTitle, ReplacesWhereTheTitleLives) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"---\ntitle: Old\n---\n# Old\n", "---\ntitle: New\n---\n# Old\n"},
      {"intro\n# Old\r\nmore\n", "intro\n# New\r\nmore\n"},
      {"## Sub\n### Old ###\n# Old #  \n", "## Sub\n### Old ###\n# New\n"},
      {"```\n# Fenced\n```\nbody\n", "# New\n\n```\n# Fenced\n```\nbody\n"},
      {"\n\nText", "# New\n\nText"},
      {"", "# New\n\n"},
      {"# Last", "# New"},
      {"---\ntitle: ''\nid: 1\n---\n# Old\n", "---\ntitle: ''\nid: 1\n---\n# New\n"},
      {"---\nid: 1\n---\r\n\r\nText", "---\nid: 1\n---\r\n# New\n\nText"},
      {"`code` x\n# Old\n", "`code` x\n# New\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(set_title(c.text, "New"), c.expected) << c.text;
}

}  // namespace
}  // namespace quorvane::note
