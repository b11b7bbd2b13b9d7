/*
 * Checks the notes that write_memory puts under memory/, both as bytes on disk and as the summary
 * it returns. Each test opens its own TempCortex, builds a NewMemory with the memory() helper,
 * sets the optional fields it is about, and writes it as kAgent. The written file is then read
 * back with t.get and compared. The id and times differ on every call, so they are either matched
 * by pattern or cut away by front_matter_after_times.
 */
#include "core/facade/quorvane.h"

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/facade/testing/temp_cortex.h"

namespace quorvane {
namespace {

using testing::TempCortex;

const Caller kAgent = "claude-code";

// Leaving out the title makes write_memory derive one from the content, as it also does for a
// blank title.
NewMemory memory(std::string content, std::optional<std::string> title = std::nullopt) {
  NewMemory m;
  m.content = std::move(content);
  m.title = std::move(title);
  return m;
}

// The front matter as written, without the id and time lines, which change on every call.
std::string front_matter_after_times(const std::string& text) {
  const auto source = text.find("source: ");
  // The search starts at 4, just past the opening "---" and its line feed, so it finds the closing
  // line instead.
  const auto closing = text.find("---\n", 4);
  // "?" equals none of the expected blocks, so a note without these marks fails the comparison
  // instead of making substr throw.
  if (source == std::string::npos || closing == std::string::npos) return "?";
  return text.substr(source, closing - source);
}

TEST(QuorvaneMemory, WritesTheExactLayout) {
  TempCortex t;
  t.open();
  NewMemory m = memory("  Use short ids.\n", "Ids");
  m.kind = "decision-note";
  m.tags = {"#Design", "a b"};
  m.related = {"Id format"};
  // Above the range on purpose: 9 is clamped to 5, which the pattern below expects.
  m.importance = 9;
  auto summary = t.q().write_memory(kAgent, m);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->path, "memory/ids.md");
  EXPECT_EQ(summary->title, "Ids");
  EXPECT_EQ(summary->folder, Folder::Memory);
  EXPECT_EQ(summary->source, "agent:claude-code");
  EXPECT_EQ(summary->kind, "decision-note");

  const std::string text = t.get("memory/ids.md");
  std::smatch match;
  // regex_match must cover the whole text, so any extra byte or line fails. The groups are 1 the
  // id, 2 the created time and 3 the updated time.
  ASSERT_TRUE(std::regex_match(
      text, match,
      std::regex("---\n"
                 "id: ([0-9A-HJKMNP-TV-Z]{26})\n"
                 "created: ([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)\n"
                 "updated: ([0-9TZ:-]{20})\n"
                 "source: agent:claude-code\n"
                 "kind: decision-note\n"
                 "importance: 5\n"
                 "tags: \\[Design, ab\\]\n"
                 "---\n"
                 "\n"
                 "# Ids\n"
                 "\n"
                 "Use short ids.\n"
                 "\n"
                 "Related: \\[\\[Id format\\]\\]\n")))
      << text;
  // write_memory reads the clock once for both fields, so they agree even when a second passes
  // during the call.
  EXPECT_EQ(match[2], match[3]);
  EXPECT_EQ(summary->id, match[1]);
  EXPECT_EQ(summary->created, match[2]);
}

TEST(QuorvaneMemory, RefusesTheUserAndBlankContent) {
  TempCortex t;
  t.open();
  auto user = t.q().write_memory(std::nullopt, memory("valid content", "T"));
  ASSERT_FALSE(user);
  EXPECT_EQ(user.error().message(),
            "access denied: memory/ is managed by your agents; ask an agent to change it");
  auto blank = t.q().write_memory(kAgent, memory(" \n\t\n "));
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "invalid input: content is empty");
  // One bad byte sits in the content, the other in the title. Both are caught because the UTF-8
  // check runs on the assembled note, before a file is created.
  for (const NewMemory& bad : {memory("caf\xe9"), memory("fine", "ti\xc3")}) {
    auto written = t.q().write_memory(kAgent, bad);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "invalid input: the text is not valid UTF-8");
  }
  EXPECT_TRUE(std::filesystem::is_empty(t.abs("memory")));
}

TEST(QuorvaneMemory, NamesAndFolders) {
  TempCortex t;
  t.open();
  struct Case {
    NewMemory input;
    const char* path;
    const char* heading;
  };
  NewMemory in_folder = memory("x", "Note");
  in_folder.folder = "Projects/Alpha Beta";
  // The order matters, since the cases share one cortex: the second " Ids " finds memory/ids.md
  // taken and gets ids-2. The heading keeps the title's spaces while the file name drops them, and
  // "!!!" leaves an empty stem, which becomes "untitled".
  Case cases[] = {
      {memory("\n\n## Plan for May\nDetails"), "memory/plan-for-may.md", "# Plan for May\n"},
      {memory("x", "   "), "memory/x.md", "# x\n"},
      {memory("x", " Ids "), "memory/ids.md", "#  Ids \n"},
      {memory("y", " Ids "), "memory/ids-2.md", "#  Ids \n"},
      {memory("!!!", "!!!"), "memory/untitled.md", "# !!!\n"},
      {in_folder, "memory/projects/alpha-beta/note.md", "# Note\n"},
  };
  for (auto& c : cases) {
    auto s = t.q().write_memory(kAgent, c.input);
    ASSERT_TRUE(s) << c.path << ": " << s.error().message();
    EXPECT_EQ(s->path, c.path);
    EXPECT_NE(t.get(c.path).find(c.heading), std::string::npos) << t.get(c.path);
  }
  // " x " is written trimmed.
  auto trimmed = t.q().write_memory(kAgent, memory(" x ", "Trim"));
  ASSERT_TRUE(trimmed);
  EXPECT_TRUE(t.get(trimmed->path).ends_with("# Trim\n\nx\n"));
}

// Optional lines appear only when they carry something; importance is clamped to 1..5, tags
// are normalised, a kind that YAML would misread is quoted.
TEST(QuorvaneMemory, OptionalFrontMatterLines) {
  TempCortex t;
  t.open();
  struct Case {
    std::optional<std::string> kind;
    std::optional<std::int64_t> importance;
    std::vector<std::string> tags;
    const char* lines;  // from "source: " to the closing line
  };
  // Zero is a given importance and is raised to 1, whereas an empty kind writes no line. Repeated
  // tags are kept: "#a", "a", "c#", "!!" give a, a, c.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}, "source: agent:claude-code\n"},
      {"", 0, {}, "source: agent:claude-code\nimportance: 1\n"},
      {std::nullopt, -3, {}, "source: agent:claude-code\nimportance: 1\n"},
      {std::nullopt, 3, {}, "source: agent:claude-code\nimportance: 3\n"},
      {" x", std::nullopt, {}, "source: agent:claude-code\nkind: \" x\"\n"},
      {std::nullopt,
       std::nullopt,
       {"#a", "a", "c#", "!!"},
       "source: agent:claude-code\ntags: [a, a, c]\n"},
      {std::nullopt, std::nullopt, {"!!", " # "}, "source: agent:claude-code\n"},
      {std::nullopt,
       std::nullopt,
       {"2024", "Ünï/co_de-x"},
       "source: agent:claude-code\ntags: [2024, Ünï/co_de-x]\n"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // The counter gives every case its own title and so its own path.
    NewMemory m = memory("x", "case " + std::to_string(n++));
    m.kind = c.kind;
    m.importance = c.importance;
    m.tags = c.tags;
    auto s = t.q().write_memory(kAgent, m);
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(front_matter_after_times(t.get(s->path)), c.lines) << s->path;
  }
}

TEST(QuorvaneMemory, RelatedTitlesBecomeWikiLinks) {
  TempCortex t;
  t.open();
  NewMemory m = memory("x", "Linked");
  m.related = {" Id format ", "Other", "  "};
  auto s = t.q().write_memory(kAgent, m);
  ASSERT_TRUE(s);
  // Names are trimmed one by one, and a blank one still takes its place in the list as [[]].
  EXPECT_TRUE(t.get(s->path).ends_with("\n\nx\n\nRelated: [[Id format]], [[Other]], [[]]\n"))
      << t.get(s->path);
  // An empty name is no link; the note's metadata title is its heading.
  EXPECT_EQ(t.get(s->path).find("title:"), std::string::npos);
}

// The source of a nameless agent ends in ":" and is quoted so that it reads back as text.
TEST(QuorvaneMemory, UnusualAgentNamesAreQuoted) {
  TempCortex t;
  t.open();
  // An empty name is still an agent: only a caller without a value counts as the user and is
  // refused.
  auto s = t.q().write_memory(std::string(""), memory("x", "Anon"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(front_matter_after_times(t.get(s->path)), "source: \"agent:\"\n");
  EXPECT_EQ(s->source, "agent:");
}

}  // namespace
}  // namespace quorvane
