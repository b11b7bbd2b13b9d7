/*
 * Pins the memory notes' texts byte for byte by comparing whole results with literals, so a
 * changed space or line feed fails a test. Dates and times are passed in, and the log is tested
 * through append_log_on rather than append_log, which keeps the results independent of the clock.
 * The last test serializes a Briefing and checks the order of its keys.
 */
#include "core/memory/layouts.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quorvane::memory {
namespace {

const std::optional<std::string> kClaude = std::string("claude");

// The log always grows at the very end of the note: the first line brings the heading, later
// lines follow without a blank line, and only the whole heading line counts as the section.
TEST(AppendLog, AddsLinesAtTheEndUnderOneHeading) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"# F\n\nClaim.\n\n\n",
       "# F\n\nClaim.\n\n## Verification log\n\n- 2025-03-01 · agent:claude · e\n"},
      {"# F\n\n## Verification log\n\n- 2025-01-01 · human · old\n  \n",
       "# F\n\n## Verification log\n\n- 2025-01-01 · human · old\n- 2025-03-01 · agent:claude · "
       "e\n"},
      // The heading as the last line has no line feed after it once trimmed: a second heading.
      {"# F\n\n## Verification log\n",
       "# F\n\n## Verification log\n\n## Verification log\n\n- 2025-03-01 · agent:claude · e\n"},
      {"", "\n\n## Verification log\n\n- 2025-03-01 · agent:claude · e\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(append_log_on(c.text, "2025-03-01", "e", kClaude), c.expected) << c.text;
  }
  // The entry is written untrimmed, so the space after "retired:" survives, and an absent agent
  // becomes "human".
  EXPECT_EQ(append_log_on("x", "2025-03-01", "retired: ", std::nullopt),
            "x\n\n## Verification log\n\n- 2025-03-01 · human · retired: \n");
}

TEST(MemoryLayouts, DeprecationAndAppendEndTheNoteExactly) {
  EXPECT_EQ(with_deprecated_section("# D\n\nText.\n\n\n \n", "2025-03-01", kClaude, "  gone \n"),
            "# D\n\nText.\n\n## Deprecated\n\n2025-03-01 · agent:claude · gone\n");
  EXPECT_EQ(with_append_block("log", "2025-03-01T09:30:00Z", kClaude, "\n entry \n"),
            "log\n\n### 2025-03-01T09:30:00Z · agent:claude\n\nentry\n");
  // An empty text still gets its ending line feed before the blank line, hence two at the start;
  // blank content trims to nothing but keeps its own line.
  EXPECT_EQ(with_append_block("", "T", kClaude, " "), "\n\n### T · agent:claude\n\n\n");
}

TEST(MemoryLayouts, DecisionPathsAndStems) {
  // Four digits are a minimum, so 12345 and the largest 32-bit number are written whole. A title
  // with nothing to slug leaves the bare "0001-".
  const struct {
    std::uint32_t number;
    const char* title;
    const char* path;
  } cases[] = {
      {1, "Use SQLite", "decisions/0001-use-sqlite.md"},
      {10, " Ünïcode title! ", "decisions/0010-ünïcode-title.md"},
      {12345, "x", "decisions/12345-x.md"},
      {4294967295u, "x", "decisions/4294967295-x.md"},
      {1, "?!", "decisions/0001-.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(decision_path(c.number, c.title), c.path) << c.title;
  EXPECT_EQ(note_stem("decisions/0003-use-sqlite.md"), "0003-use-sqlite");
  EXPECT_EQ(note_stem("facts/people/Ann.MD"), "Ann");
}

TEST(MemoryRecords, BriefingJsonKeepsItsKeyOrder) {
  Briefing b;
  b.decisions.push_back(index::NoteSummary{.id = "d", .path = "decisions/0001-a.md", .title = "A"});
  // ordered_json is needed here: plain nlohmann::json sorts its keys and would put "decisions"
  // before "facts".
  const nlohmann::ordered_json j = b;
  EXPECT_EQ(j.dump(),
            R"({"facts":[],"decisions":[{"id":"d","path":"decisions/0001-a.md","title":"A",)"
            R"("folder":"user","kind":null,"status":null,"source":null,"created":null,)"
            R"("updated":null,"review_due":null}],"recent_memories":[],"facts_due":[]})");
}

}  // namespace
}  // namespace quorvane::memory
