// The Claude Code connection end to end: the real quorvane-mcp program run by setup and by
// the hook lines it writes, with a fake `claude` on PATH (a script that logs its words), and
// temporary HOME, Claude Code folder, working folder and TMPDIR. Each hook line is read from
// the written settings file and run with /bin/sh -c, as Claude Code runs it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/claude/setup.h"
#include "mcp/claude/testing/test_env.h"

namespace quorvane::mcp::claude {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::run_shell;
using testing::ScopedEnv;
using testing::ShellRun;
using testing::TempDir;
using testing::write_file;

// Writes each word on its own line and then an empty line to close the call, so two calls in one
// log stay apart: `mcp remove` and `mcp add` read as two blocks. The stderr text goes through
// '%s', so a percent sign in it is printed as it is. Without FAKE_CLAUDE_STATUS the script
// succeeds.
constexpr std::string_view kFakeClaude =
    "#!/bin/sh\n"
    "for word in \"$@\"; do printf '%s\\n' \"$word\" >> \"$FAKE_CLAUDE_LOG\"; done\n"
    "printf '\\n' >> \"$FAKE_CLAUDE_LOG\"\n"
    "printf '%s' \"$FAKE_CLAUDE_STDERR\" >&2\n"
    "exit \"${FAKE_CLAUDE_STATUS:-0}\"\n";

// Spelled out here as well as in hooks.cpp. The tests compare whole outputs, so a change of
// wording there needs the same change here.
const std::string kBriefingHeader =
    "# Quorvane briefing\n\nQuorvane (MCP server `quorvane`) is the user's long-term memory; "
    "this is its wake_up briefing, so there's no need to call wake_up. Read any note below with "
    "get_note. Use search_memory before answering about past work, decisions or the user. Save "
    "what a future session would need with write_memory, record_decision and add_fact (with a "
    "source).\n";

// Absolute and free of links, because the tests compare it with the path setup registers.
// fs::canonical throws if the program hasn't been built.
std::string program() { return fs::canonical(QUORVANE_MCP_PROGRAM).string(); }

// Puts a word in single quotes for sh, where only the quote itself needs care: it's becomes
// 'it'\''s', which closes the quotes, adds an escaped quote and opens them again.
std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class ClaudeCode : public ::testing::Test {
 protected:
  // The "claude" configuration folder is left uncreated, so a first connect has to make it. The
  // folder with the fake comes first on PATH and wins over an installed `claude`.
  ClaudeCode()
      : home_("HOME", (dir_ / "home").string()),
        config_("CLAUDE_CONFIG_DIR", (dir_ / "claude").string()),
        tmpdir_("TMPDIR", (dir_ / "tmp").string()),
        log_("FAKE_CLAUDE_LOG", (dir_ / "claude.log").string()),
        path_("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin"),
        cortex_env_("QUORVANE_CORTEX", std::nullopt),
        embeddings_("QUORVANE_EMBEDDINGS", "off") {
    for (const char* sub : {"home", "tmp", "bin", "work"}) fs::create_directories(dir_ / sub);
    // The script also needs its execute bit before it can be started by name.
    write_file(dir_ / "bin" / "claude", kFakeClaude);
    ::chmod((dir_ / "bin" / "claude").c_str(), 0755);
  }

  // Runs quorvane-mcp with the words in the working folder; standard error lands in a file.
  ShellRun mcp(const std::vector<std::string>& words, std::string_view input = {}) {
    // The words are quoted one by one, while the redirection is added bare so that the shell acts
    // on it. Each run truncates the file.
    std::string line = quoted(program());
    for (const auto& w : words) line += " " + quoted(w);
    line += " 2>" + quoted((dir_ / "stderr").string());
    return run_shell(line, input, dir_ / "work");
  }
  // Covers the latest mcp() call only; hook lines started directly with run_shell don't write to
  // this file.
  std::string err() const { return read_file(dir_ / "stderr"); }
  // The place for user scope. Local scope writes below the working folder instead.
  fs::path settings() const { return dir_ / "claude" / "settings.json"; }
  fs::path skill() const { return dir_ / "claude" / "skills" / "quorvane-save" / "SKILL.md"; }

  // The command of the event's last hook group in the written settings file.
  std::string hook_line(const std::string& event) const {
    // Parsed afresh on each call, so after another setup the caller gets the new line.
    auto doc = nlohmann::ordered_json::parse(read_file(settings()));
    return doc["hooks"][event].back()["hooks"][0]["command"].get<std::string>();
  }

  // The note's title carries the folder's name, so a briefing shows which cortex was really
  // opened. Its kind and date come back in the briefing line as "insight, 2026-01-02".
  fs::path make_cortex(const std::string& name) const {
    const auto cortex = dir_ / "work" / name;
    write_file(cortex / "memory" / "only.md", "---\ntitle: Only note of " + name +
                                                  "\nkind: insight\n"
                                                  "updated: 2026-01-02T03:04:05Z\n---\nBody.\n");
    return cortex;
  }

  // Has to stay the first member: the environment values below are built from its path, and
  // members are built in the order of declaration and dropped in reverse.
  TempDir dir_;
  ScopedEnv home_, config_, tmpdir_, log_, path_, cortex_env_, embeddings_;
};

TEST_F(ClaudeCode, ConnectRegistersWritesHooksSkillAndReport) {
  const auto cortex = make_cortex("My Notes");
  // A relative name goes in, and the absolute path is expected in the registration, the report and
  // the hook line, since the hook may later run from another folder.
  const auto run = mcp({"setup", "claude-code", "--cortex", "My Notes"});
  ASSERT_EQ(run.status, 0) << err();
  const std::string p = program();
  const std::string c = cortex.string();
  // The old registration is removed before the new one is added, hence two blocks in the log.
  EXPECT_EQ(read_file(dir_ / "claude.log"),
            "mcp\nremove\nquorvane\n--scope\nuser\n\n"
            "mcp\nadd\nquorvane\n--scope\nuser\n--\n" +
                p + "\n--cortex\n" + c + "\n--agent\nclaude-code\n\n");
  EXPECT_EQ(run.out, "Connected Claude Code (user scope) to " + c +
                         "\n"
                         "  MCP server   quorvane -> " +
                         p +
                         "\n"
                         "  hooks        briefing at session start, save reminder after edits (" +
                         settings().string() +
                         ")\n"
                         "  skill        /quorvane-save\n"
                         "  permission   mcp__quorvane tools run without asking\n"
                         "Start a new Claude Code session to use it.\n");
  // The space in "My Notes" forces the quotes around the cortex. The program's path depends on the
  // build folder, so shell_word decides whether it needs them.
  EXPECT_EQ(hook_line("SessionStart"),
            shell_word(p) + " hook session-start --cortex '" + c + "' --agent claude-code");
  EXPECT_EQ(hook_line("Stop"), shell_word(p) + " hook stop");
  EXPECT_EQ(read_file(skill()), skill_text());
  EXPECT_EQ(err(), "");

  // A second connect keeps one group of ours per event and the rule once.
  ASSERT_EQ(mcp({"setup", "claude-code", "--cortex", c}).status, 0) << err();
  auto doc = nlohmann::ordered_json::parse(read_file(settings()));
  EXPECT_EQ(doc["hooks"]["SessionStart"].size(), 1u);
  EXPECT_EQ(doc["hooks"]["Stop"].size(), 1u);
  EXPECT_EQ(doc["permissions"]["allow"], nlohmann::ordered_json::array({"mcp__quorvane"}));

  // A disconnect undoes hooks, rule and skill, and tells `claude` to forget the server.
  fs::remove(dir_ / "claude.log");
  // The log was deleted just before, so it now holds the calls of the disconnect alone.
  const auto off = mcp({"setup", "claude-code", "--remove"});
  ASSERT_EQ(off.status, 0) << err();
  EXPECT_EQ(off.out, "Disconnected Claude Code (user scope) from Quorvane.\n");
  EXPECT_EQ(read_file(dir_ / "claude.log"), "mcp\nremove\nquorvane\n--scope\nuser\n\n");
  // The hooks key goes altogether, while the emptied allow list stays.
  EXPECT_EQ(read_file(settings()), "{\n  \"permissions\": {\n    \"allow\": []\n  }\n}\n");
  // The skill's own folder has to go too, not just the SKILL.md in it.
  EXPECT_FALSE(fs::exists(skill().parent_path()));
}

TEST_F(ClaudeCode, WithoutClaudeOnPathConnectSaysHowToRegister) {
  ScopedEnv path("PATH", "/usr/bin:/bin");
  // A real `claude` in the system folders would be started by setup and the expected message would
  // never appear.
  if (run_shell("command -v claude").status == 0) GTEST_SKIP() << "a real claude is on PATH";
  const auto cortex = make_cortex("it's");
  const auto run = mcp({"setup", "claude-code", "--cortex", cortex.string(), "--scope", "local"});
  ASSERT_EQ(run.status, 0) << err();
  const std::string p = program();
  // The printed command is meant for pasting into a shell, so the apostrophe in the cortex's name
  // must come out escaped.
  EXPECT_NE(
      run.out.find("  MCP server   `claude` wasn't found on PATH; register it yourself:\n"
                   "               claude mcp add quorvane --scope local -- " +
                   shell_word(p) + " --cortex " + shell_word(cortex) + " --agent claude-code\n"),
      std::string::npos)
      << run.out;
  // Local scope puts both files under the working folder, not under CLAUDE_CONFIG_DIR.
  EXPECT_TRUE(fs::exists(dir_ / "work" / ".claude" / "settings.local.json"));
  EXPECT_TRUE(fs::exists(dir_ / "work" / ".claude" / "skills" / "quorvane-save" / "SKILL.md"));
}

// The fake fails on every call, the leading `mcp remove` included. That outcome is ignored, so the
// reported error is the one from `mcp add`.
TEST_F(ClaudeCode, AFailingClaudeLeavesSettingsAndSkillAlone) {
  const auto cortex = make_cortex("c");
  // Compact on purpose of the comparison below: setup writes indented JSON, so even a rewrite with
  // equal content would show.
  write_file(settings(), "{\"model\": \"m\"}");
  ScopedEnv status("FAKE_CLAUDE_STATUS", "1");
  // The spaces and the newline around the text must be trimmed in the error message.
  ScopedEnv stderr_text("FAKE_CLAUDE_STDERR", "  boom\n");
  const auto run = mcp({"setup", "claude-code", "--cortex", cortex.string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(err(), "Error: `claude mcp add` failed: boom\n");
  EXPECT_EQ(read_file(settings()), "{\"model\": \"m\"}");
  EXPECT_FALSE(fs::exists(skill()));
}

TEST_F(ClaudeCode, CommandLineErrors) {
  ScopedEnv cortex("QUORVANE_CORTEX", std::nullopt);
  const std::string usage(setup_usage());
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // The fourth case needs QUORVANE_CORTEX unset, or the variable would stand in for the option.
  // "--scope" without a value gets the same message as a wrong one, and hook names are
  // case-sensitive: "Stop" is the event, "stop" the command.
  const Case cases[] = {
      {{"setup"}, "Error: " + usage + "\n"},
      {{"setup", "--remove"}, "Error: " + usage + "\n"},
      {{"setup", "claude-code", "--scope"}, "Error: --scope is user or local\n"},
      {{"setup", "claude-code"}, "Error: pass --cortex <path> or set QUORVANE_CORTEX\n"},
      {{"setup", "claude-code", "--cortex", "nowhere"},
       "Error: " + (dir_ / "work" / "nowhere").string() + " is not a folder\n"},
      {{"hook"}, "Error: usage: quorvane-mcp hook session-start --cortex <path> | hook stop\n"},
      {{"hook", "Stop"},
       "Error: usage: quorvane-mcp hook session-start --cortex <path> | hook stop\n"},
  };
  for (const auto& c : cases) {
    const auto run = mcp(c.words);
    EXPECT_EQ(run.status, 1) << c.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(err(), c.err);
  }
  // The fake creates the log on its first call, so a missing log proves that no case got as far as
  // running `claude`.
  EXPECT_FALSE(fs::exists(dir_ / "claude.log"));
}

// Whatever the cortex folder is called, the SessionStart line hands exactly that folder to
// the hook, and nothing in its name runs.
TEST_F(ClaudeCode, SessionStartLineBriefsExactlyItsCortex) {
  // Each name holds a character that sh treats specially, some of them even inside double quotes.
  // The two with `touch` would leave a file behind if they were run.
  const std::string names[] = {"a b",         "q\"uote", "$HOME",         "`touch pwned`",
                               "back\\slash", "it's",    "$(touch pwned)"};
  for (const auto& name : names) {
    const auto cortex = make_cortex(name);
    ASSERT_EQ(mcp({"setup", "claude-code", "--cortex", cortex.string()}).status, 0) << err();
    const auto run = run_shell(hook_line("SessionStart"), {}, dir_ / "work");
    ASSERT_EQ(run.status, 0) << name;
    // The last newline is added by the printing code; briefing_text itself ends with a single one.
    EXPECT_EQ(run.out, kBriefingHeader + "\n## Recent memories\n- Only note of " + name +
                           " (memory/only.md, insight, 2026-01-02)\n\n")
        << name;
  }
  // A relative `touch` would land in the folder the hook line ran in.
  EXPECT_FALSE(fs::exists(dir_ / "work" / "pwned"));
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(ClaudeCode, SessionStartOnEmptyMissingAndUnopenableCortexes) {
  const auto empty = dir_ / "work" / "empty";
  fs::create_directories(empty);
  const std::string no_memories = kBriefingHeader + "\nThe cortex has no memories yet.\n\n";
  auto run = mcp({"hook", "session-start", "--cortex", empty.string(), "--agent", "claude-code"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, no_memories);
  // A missing folder is created by the open.
  run = mcp({"hook", "session-start", "--cortex", (dir_ / "work" / "new").string()});
  EXPECT_EQ(run.out, no_memories);
  EXPECT_TRUE(fs::is_directory(dir_ / "work" / "new" / "memory"));
  // A cortex below a regular file can't be opened: a notice on standard output, status 0.
  write_file(dir_ / "work" / "file", "x");
  const auto below = (dir_ / "work" / "file" / "cortex").string();
  run = mcp({"hook", "session-start", "--cortex", below});
  EXPECT_EQ(run.status, 0);
  // Only the two ends are compared, because the reason between them comes from the failed open.
  EXPECT_TRUE(run.out.starts_with("Quorvane: couldn't open the cortex at " + below + ": "));
  EXPECT_TRUE(run.out.ends_with(". Tell the user if they ask about memory.\n")) << run.out;
  EXPECT_EQ(err(), "");
}

TEST_F(ClaudeCode, StopLineBlocksAfterThreeEdits) {
  const auto cortex = make_cortex("c");
  ASSERT_EQ(mcp({"setup", "claude-code", "--cortex", cortex.string()}).status, 0) << err();
  const auto transcript = dir_ / "t.jsonl";
  std::string lines;
  // Three single-edit lines just reach kEditThreshold; with two the hook would print nothing.
  for (int i = 0; i < 3; ++i) {
    lines += R"({"message":{"content":[{"type":"tool_use","name":"Edit","input":{}}]}})"
             "\n";
  }
  write_file(transcript, lines);
  // Just the two fields stop_decision needs. Without stop_hook_active the event counts as a first
  // stop.
  const std::string input =
      R"({"session_id":"s-1","transcript_path":")" + transcript.string() + R"("})";
  auto run = run_shell(hook_line("Stop"), input, dir_ / "work");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.starts_with("{\"decision\":\"block\",\"reason\":\"Quorvane: files changed"));
  // The file is named after the session and holds the number of transcript lines already dealt
  // with, here all 3.
  EXPECT_EQ(
      read_file(dir_ / "tmp" / ("quorvane-hooks-" + std::to_string(::geteuid())) / "s-1.stop"),
      "3");
  // The transcript hasn't grown, so 3 seen of 3 lines leaves nothing to judge.
  run = run_shell(hook_line("Stop"), input, dir_ / "work");
  EXPECT_EQ(run.out, "");
  // A state folder that is a link fails the block, printing nothing.
  fs::remove_all(dir_ / "tmp");
  fs::create_directories(dir_ / "tmp" / "real");
  fs::create_symlink(dir_ / "tmp" / "real",
                     dir_ / "tmp" / ("quorvane-hooks-" + std::to_string(::geteuid())));
  // Deleting the folder dropped the saved count, so the three edits are unseen again and the run
  // gets as far as saving. Saving comes before printing, which is why standard output stays empty.
  run = run_shell(hook_line("Stop") + " 2>/dev/null", input, dir_ / "work");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // Input that is not JSON is quietly ignored.
  run = run_shell(hook_line("Stop"), "not json", dir_ / "work");
  // The link is still there but doesn't matter: this input is turned down before the state folder
  // is looked at.
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace quorvane::mcp::claude
