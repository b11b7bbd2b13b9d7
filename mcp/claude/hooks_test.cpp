/*
 * Checks what the Stop hook decides and what the session-start briefing says, mostly by comparing
 * whole output text. The stop tests build a transcript of one-line JSON records in a temporary
 * folder, pass its path to stop_decision as Claude Code would, and then look at both the returned
 * line and the count left on disk. That saved count is the state carried from one run to the next,
 * so the order of adding lines and running matters within a test. The parsing, naming and briefing
 * functions are called directly, with no transcript file.
 */
#include "mcp/claude/hooks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mcp/claude/stop_state.h"
#include "mcp/claude/testing/test_env.h"

namespace quorvane::mcp::claude {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

const std::string kBlockLine =
    "{\"decision\":\"block\",\"reason\":\"Quorvane: files changed since anything was last saved "
    "to memory. If this work produced something a future session would need and could not get "
    "from the code or git history (a decision and why, a non-obvious cause or gotcha, a user "
    "preference, a stable fact with its source), save it now with write_memory, record_decision "
    "or add_fact; search_memory first to avoid duplicates. If nothing qualifies, just finish "
    "without mentioning this.\"}\n";

// Each result ends in a newline, so joined calls make one transcript line apiece. The name is
// pasted in unescaped and must hold no quote or backslash.
std::string tool_line(std::string_view name) {
  return R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":")" +
         std::string(name) +
         R"(","input":{}}]}})"
         "\n";
}

// A Stop hook run against a transcript in a temporary folder, with TMPDIR there too.
class StopHook : public ::testing::Test {
 protected:
  // Only the parent folder is made here. The state folder is left to the code under test, which
  // lets a test check the mode it is created with.
  StopHook() : tmpdir_("TMPDIR", (dir_ / "tmp").string()) { fs::create_directories(dir_ / "tmp"); }

  fs::path transcript() const { return dir_ / "t.jsonl"; }
  fs::path state_folder() const {
    return dir_ / "tmp" / ("quorvane-hooks-" + std::to_string(::geteuid()));
  }
  // The session id sent by input() is "abc/-1"; the slash is dropped on the way to a file name,
  // giving "abc-1.stop".
  fs::path state_file() const { return state_folder() / "abc-1.stop"; }

  void add(std::string_view lines) {
    write_file(transcript(), read_file(transcript()) + std::string(lines));
  }
  std::string input() const {
    return R"({"session_id":"abc/-1","transcript_path":")" + transcript().string() +
           R"(","stop_hook_active":false})";
  }
  Outcome<std::optional<std::string>> run() { return stop_decision(input()); }

  // Must stay declared before tmpdir_: members are built in declaration order, and tmpdir_ takes
  // its value from this folder.
  TempDir dir_;
  ScopedEnv tmpdir_;
};

TEST_F(StopHook, ThreeEditsBlockAndSaveTheLineCount) {
  add("{\"type\":\"user\"}\n" + tool_line("Edit") + tool_line("MultiEdit") + tool_line("Write"));
  auto result = run();
  ASSERT_TRUE(result);
  ASSERT_TRUE(result->has_value());
  EXPECT_EQ(**result, kBlockLine);
  // The state counts transcript lines, not edits: one user line plus three tool lines gives 4.
  EXPECT_EQ(read_file(state_file()), "4");
  struct stat st;
  ASSERT_EQ(::lstat(state_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The lines are seen now: the next stop stays silent until three more edits arrive.
  EXPECT_FALSE(run()->has_value());
  add(tool_line("NotebookEdit") + tool_line("Edit"));
  EXPECT_FALSE(run()->has_value());
  add(tool_line("Edit"));
  EXPECT_TRUE(run()->has_value());
  EXPECT_EQ(read_file(state_file()), "7");
}

TEST_F(StopHook, AMemoryWriteStartsTheCountAnew) {
  add(tool_line("Edit") + tool_line("Edit") + tool_line("mcp__quorvane__write_memory") +
      tool_line("Edit") + tool_line("Edit"));
  // Four edits are in the transcript, but only the two after the memory write count. Without a
  // block no state is saved, so the file doesn't exist yet.
  EXPECT_FALSE(run()->has_value());
  EXPECT_FALSE(fs::exists(state_file()));
  add(tool_line("Edit"));
  EXPECT_TRUE(run()->has_value());
}

// Only the four edit tools count, and only the server's own memory tools reset.
TEST_F(StopHook, CountsOnlyEditToolsAndResetsOnlyOnOwnMemoryTools) {
  const std::vector<std::string_view> lines = {
      "Edit", "mcp__quorvane__search_memory",  "mcp__other__write_memory", "Read", "Bash", "edit",
      "Edit", "mcp__quorvane__record_decision"};
  std::vector<std::string> transcript;
  for (auto name : lines) transcript.push_back(tool_line(name));
  std::vector<std::string_view> views;
  // Views are taken only after the vector has stopped growing, since a reallocation moves the
  // strings they point into. The final newline is cut off, as transcript_lines would do.
  for (auto& t : transcript) views.push_back(std::string_view(t).substr(0, t.size() - 1));
  // The first seven names hold "Edit" twice. The lower-case "edit" doesn't count, and neither a
  // search nor another server's write_memory resets the two.
  EXPECT_EQ(edits_since_memory_write(std::span(views).first(7)), 2u);
  EXPECT_EQ(edits_since_memory_write(views), 0u);
  // A line that names tool_use without its quotes is never parsed; one that isn't JSON, or
  // whose name is no string, counts nothing.
  const std::string_view odd[] = {
      R"({"message":{"content":[{"type":"tool_use","name":"Edit"}]}} trailing)",
      R"({"message":{"content":[{"type":"tool_use","name":5}]}})",
      R"({"message":{"content":{"type":"tool_use","name":"Edit"}}})",
      R"({"message":{"content":[{"type":"tool\u005fuse","name":"Edit"}]}})",
  };
  // The third line has a lone object where the content array belongs. The fourth uses an escape
  // that a JSON parser would decode to tool_use but a search of the raw text doesn't find.
  EXPECT_EQ(edits_since_memory_write(odd), 0u);
}

TEST_F(StopHook, StaysQuietOnInputsItCannotUse) {
  // Three edits are enough to block, so any silence below comes from the input and not from a low
  // count.
  add(tool_line("Edit") + tool_line("Edit") + tool_line("Edit"));
  const std::string inputs[] = {
      R"({"session_id":"s","transcript_path":")" + transcript().string() +
          R"(","stop_hook_active":true})",
      "not json",
      "",
      R"({"session_id":1,"transcript_path":")" + transcript().string() + R"("})",
      R"({"session_id":"s"})",
      R"({"session_id":"s","transcript_path":")" + (dir_ / "missing.jsonl").string() + R"("})",
  };
  for (const auto& in : inputs) {
    auto result = stop_decision(in);
    ASSERT_TRUE(result) << in;
    EXPECT_FALSE(result->has_value()) << in;
  }
}

// Whatever the state file holds that isn't a count reads as 0; a count beyond the
// transcript's length hides every line.
TEST_F(StopHook, ReadsTheStateFileStrictly) {
  add(tool_line("Edit") + tool_line("Edit") + tool_line("Edit"));
  // With three edit lines, a saved 1 leaves two uncovered and stays silent. The twenty-digit
  // number doesn't fit in 64 bits and reads as 0, so all three count.
  const std::pair<std::string, bool> cases[] = {
      {"abc", true},   {"-1", true}, {"", true},   {"+", true},   {"99999999999999999999", true},
      {" +0\n", true}, {"1", false}, {"3", false}, {"50", false},
  };
  for (const auto& [text, blocks] : cases) {
    fs::create_directories(state_folder());
    ::chmod(state_folder().c_str(), 0700);
    // Written afresh for every case, because a block in the case before has just saved 3.
    write_file(state_file(), text);
    EXPECT_EQ(run()->has_value(), blocks) << text;
  }
}

TEST_F(StopHook, NeverUsesALinkedStateFolder) {
  add(tool_line("Edit") + tool_line("Edit") + tool_line("Edit"));
  const auto elsewhere = dir_ / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "abc-1.stop", "100");
  fs::create_symlink(elsewhere, state_folder());
  // The link's count is not read (100 would have hidden every line), and the block fails.
  auto result = run();
  // A failure, not an empty success, shows that the edits were counted from 0 and that the save
  // then refused the folder.
  ASSERT_FALSE(result);
  EXPECT_EQ(read_file(elsewhere / "abc-1.stop"), "100");
}

TEST_F(StopHook, NeverUsesAFolderOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  add(tool_line("Edit") + tool_line("Edit") + tool_line("Edit"));
  fs::create_directories(state_folder());
  write_file(state_file(), "100");
  ASSERT_EQ(::chown(state_folder().c_str(), 65534, 65534), 0);
  // Root can write in a folder whoever owns it, so the refusal comes from the ownership check and
  // not from file permissions.
  EXPECT_FALSE(run());
  EXPECT_EQ(read_file(state_file()), "100");
}

TEST_F(StopHook, ReplacesAPlantedStateLinkWithoutWritingThroughIt) {
  add(tool_line("Edit") + tool_line("Edit") + tool_line("Edit"));
  fs::create_directories(state_folder());
  const auto victim = dir_ / "victim";
  write_file(victim, "2");
  fs::create_symlink(victim, state_file());
  // Read through the link, "2" would hide the first two edits; a link reads as 0.
  auto result = run();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->has_value());
  // The save puts a plain file where the link was; writing through the link would have turned the
  // victim's 2 into 3.
  EXPECT_FALSE(fs::is_symlink(state_file()));
  EXPECT_EQ(read_file(state_file()), "3");
  EXPECT_EQ(read_file(victim), "2");
}

TEST(StopState, NamesAndCounts) {
  // Dots, slashes and spaces are dropped, so a session id can't lead out of the state folder.
  EXPECT_EQ(stop_state_name("a1-B2/../x y"), "a1-B2xy.stop");
  EXPECT_EQ(stop_state_name("../é"), ".stop");
  EXPECT_EQ(parse_count(" 42\n"), 42u);
  EXPECT_EQ(parse_count("+7"), 7u);
  // The largest 64-bit value is still accepted; one more gives no value instead of wrapping round
  // to 0.
  EXPECT_EQ(parse_count("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(parse_count("18446744073709551616"), std::nullopt);
  EXPECT_EQ(parse_count("++1"), std::nullopt);
  EXPECT_EQ(parse_count("1 2"), std::nullopt);
  {
    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(stop_state_folder(),
              fs::path("/tmp") / ("quorvane-hooks-" + std::to_string(::geteuid())));
  }
}

TEST(TranscriptLines, SplitsAtLineFeeds) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(transcript_lines(""), V{});
  EXPECT_EQ(transcript_lines("a"), V{"a"});
  EXPECT_EQ(transcript_lines("a\r\nb\n"), (V{"a", "b"}));
  // A carriage return goes only when a line feed follows it directly, so both around "b" stay. The
  // empty line in the middle is kept, which matters because saved counts are in lines.
  EXPECT_EQ(transcript_lines("a\n\n\rb\r"), (V{"a", "", "\rb\r"}));
  EXPECT_EQ(transcript_lines("\n"), V{""});
}

index::NoteSummary note(std::string title, std::string path, std::optional<std::string> kind = {},
                        std::optional<std::string> updated = {}) {
  index::NoteSummary n;
  n.title = std::move(title);
  n.path = std::move(path);
  n.kind = std::move(kind);
  n.updated = std::move(updated);
  return n;
}

constexpr std::string_view kHeader =
    "# Quorvane briefing\n\nQuorvane (MCP server `quorvane`) is the user's long-term memory; "
    "this is its wake_up briefing, so there's no need to call wake_up. Read any note below with "
    "get_note. Use search_memory before answering about past work, decisions or the user. Save "
    "what a future session would need with write_memory, record_decision and add_fact (with a "
    "source).\n";

TEST(Briefing, SectionsAndLineForms) {
  EXPECT_EQ(briefing_text({}, {}, {}, {}),
            std::string(kHeader) + "\nThe cortex has no memories yet.\n");
  // A due fact alone doesn't count as a memory: the closing notice still appears after its
  // section. The kind and date given here are left out of the line.
  const index::NoteSummary due[] = {note("Old", "facts/old.md", "k", "2020-01-01")};
  EXPECT_EQ(briefing_text({}, {}, {}, due),
            std::string(kHeader) +
                "\n## Facts due for a recheck (check each against its source, then "
                "revalidate_fact)\n- Old (facts/old.md)\n\nThe cortex has no memories yet.\n");
  const index::NoteSummary facts[] = {note("F", "facts/f.md", "x", "2026-01-01T00:00:00Z")};
  // Listed newest first to show that the given order is kept, not sorted by path.
  const index::NoteSummary decisions[] = {note("D1", "decisions/0002-d1.md"),
                                          note("D0", "decisions/0001-d0.md")};
  // The date is cut to its first ten characters, and a shorter one such as "2026-1" is printed
  // whole. A missing kind or date is left out together with its comma.
  const index::NoteSummary recent[] = {
      note("A", "memory/a.md", "insight", "2026-01-02T10:11:12Z"),
      note("B", "memory/b.md", std::nullopt, "2026-01-03T00:00:00Z"),
      note("C", "memory/c.md", "howto"),
      note("E", "memory/e.md", "event", "2026-1"),
  };
  EXPECT_EQ(
      briefing_text(facts, decisions, recent, {}),
      std::string(kHeader) +
          "\n## Current facts\n- F (facts/f.md)\n"
          "\n## Accepted decisions\n- D1 (decisions/0002-d1.md)\n- D0 (decisions/0001-d0.md)\n"
          "\n## Recent memories\n- A (memory/a.md, insight, 2026-01-02)\n"
          "- B (memory/b.md, 2026-01-03)\n- C (memory/c.md)\n- E (memory/e.md, event, 2026-1)\n");
}

}  // namespace
}  // namespace quorvane::mcp::claude
