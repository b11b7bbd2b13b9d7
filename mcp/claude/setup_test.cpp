/*
 * Checks the path helpers against tables and a real shell, the folder choice against environment
 * variables, and run_claude against a small script named claude that is put on PATH. The setup
 * calls here end at a word error or at the help text, so they never reach a settings file. Some
 * tests change the process-wide current folder and set the old one again at their end, since later
 * tests in the same process would see it.
 */
#include "mcp/claude/setup.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "mcp/claude/claude_run.h"
#include "mcp/claude/testing/test_env.h"

namespace quorvane::mcp::claude {
namespace {

namespace fs = std::filesystem;
using testing::run_shell;
using testing::ScopedEnv;
using testing::TempDir;

// Plain paths stay bare; anything else is one single-quoted word that the shell hands over
// exactly, expanding nothing.
TEST(ShellWord, QuotesEverythingButPlainPaths) {
  // A valid non-ASCII letter is quoted but keeps its bytes, while a lone 0xff comes out as the
  // three bytes of U+FFFD.
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/local/bin/quorvane-mcp", "/usr/local/bin/quorvane-mcp"},
      {"/home/u/~notes/v1.2_x:y", "/home/u/~notes/v1.2_x:y"},
      {"", ""},
      {"/a b", "'/a b'"},
      {"/q\"uote", "'/q\"uote'"},
      {"/$HOME", "'/$HOME'"},
      {"/`touch pwned`", "'/`touch pwned`'"},
      {"/back\\slash", "'/back\\slash'"},
      {"/it's", "'/it'\\''s'"},
      {"/''", "'/'\\'''\\'''"},
      {"/caf\xc3\xa9", "'/caf\xc3\xa9'"},
      {"/bad\xff", "'/bad\xef\xbf\xbd'"},
  };
  for (const auto& [path, word] : cases) EXPECT_EQ(shell_word(path), word) << path;
}

TEST(ShellWord, TheShellReadsBackExactlyThePath) {
  TempDir dir;
  // The shell runs with dir as its current folder, so an expanded "touch pwned" would leave a file
  // there for the last check to find. printf '%s' adds no newline, so the output can be compared
  // with the path exactly.
  const std::string names[] = {
      "a b",       "q\"uote",   "$HOME", "`touch pwned`", "$(touch pwned)", "back\\slash", "it's",
      "tab\there", "new\nline", "*",     "!x;y|z&"};
  for (const auto& name : names) {
    const std::string path = (dir.path() / name).string();
    const auto run = run_shell("printf '%s' " + shell_word(path), {}, dir.path());
    EXPECT_EQ(run.out, path) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(InBuildTarget, NeedsTargetFollowedByDebugOrRelease) {
  const std::pair<std::string, bool> cases[] = {
      {"/src/q/target/release/quorvane-mcp", true},
      {"/src/q/target/debug/quorvane-mcp", true},
      {"/src/q/target/debug/deps/quorvane-mcp", true},
      {"/src/q/target/quorvane-mcp", false},
      {"/src/q/targets/release/quorvane-mcp", false},
      {"/src/q/target/Release/quorvane-mcp", false},
      {"/usr/bin/quorvane-mcp", false},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(in_build_target(path), expected) << path;
}

TEST(AbsoluteByText, DropsDotsAndRepeatedSeparatorsKeepsDotDot) {
  TempDir dir;
  std::error_code ec;
  const auto old = fs::current_path();
  fs::current_path(dir.path());
  const std::string cwd = dir.path().string();
  // Relative inputs are expected under the temporary folder, hence the change of current folder
  // above. Two leading slashes stay, three shrink to one.
  const std::pair<std::string, std::string> cases[] = {
      {"notes", cwd + "/notes"},
      {"./a//b/./c/", cwd + "/a/b/c"},
      {"../x", cwd + "/../x"},
      {".", cwd},
      {"/abs//p/./q/..", "/abs/p/q/.."},
      {"//net/share", "//net/share"},
      {"///x", "/x"},
  };
  for (const auto& [in, out] : cases) {
    auto made = absolute_by_text(in);
    ASSERT_TRUE(made) << in;
    EXPECT_EQ(made->string(), out) << in;
  }
  auto empty = absolute_by_text("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "cannot make an empty path absolute");
  fs::current_path(old);
}

TEST(ClaudeDir, ScopesPickTheirFolders) {
  TempDir dir;
  {
    // A configured folder is handed back as written, neither made absolute nor checked for
    // existence.
    ScopedEnv config("CLAUDE_CONFIG_DIR", "relative/conf");
    EXPECT_EQ(claude_dir(Scope::User).value(), "relative/conf");
  }
  {
    ScopedEnv config("CLAUDE_CONFIG_DIR", std::nullopt);
    ScopedEnv home("HOME", dir.path().string());
    EXPECT_EQ(claude_dir(Scope::User).value(), dir / ".claude");
  }
  const auto old = fs::current_path();
  fs::current_path(dir.path());
  EXPECT_EQ(claude_dir(Scope::Local).value(), dir / ".claude");
  fs::current_path(old);
}

// Word errors come before anything is looked up or touched.
TEST(Setup, RejectsBadWords) {
  ScopedEnv cortex("QUORVANE_CORTEX", std::nullopt);
  const std::string usage(setup_usage());
  struct Case {
    std::vector<std::string> words;
    std::string message;
  };
  // An empty word doesn't start with '-', so as the first bare word it is taken for the client and
  // fails as an unknown one, whereas after claude-code it is an unknown argument. Options without
  // a client give the usage alone.
  const Case cases[] = {
      {{}, usage},
      {{"--remove"}, usage},
      {{"--cortex", "x"}, usage},
      {{"claude-code", "--scope"}, "--scope is user or local"},
      {{"claude-code", "--scope", "global"}, "--scope is user or local"},
      {{"claude-code", "--scope", "User"}, "--scope is user or local"},
      {{"claude-code", "--cortex"}, "--cortex needs a path"},
      {{"claude-code", ""}, "unknown argument \n\n" + usage},
      {{"claude-code", "--force"}, "unknown argument --force\n\n" + usage},
      {{"-x", "claude-code"}, "unknown argument -x\n\n" + usage},
      {{""}, "unknown client ; supported: claude-code"},
      {{"cursor", "--remove"}, "unknown client cursor; supported: claude-code"},
      {{"--scope", "local", "--scope"}, "--scope is user or local"},
  };
  for (const auto& c : cases) {
    auto result = setup(c.words);
    ASSERT_FALSE(result) << ::testing::PrintToString(c.words);
    EXPECT_EQ(result.error().message, c.message) << ::testing::PrintToString(c.words);
    EXPECT_TRUE(result.error().causes.empty());
  }
}

TEST(Setup, HelpPrintsTheUsageAfterEarlierWordsOnly) {
  ::testing::internal::CaptureStdout();
  // Reading stops at -h, so --bogus is never seen; in the second call the bad scope comes first
  // and wins over --help.
  ASSERT_TRUE(setup(std::vector<std::string>{"claude-code", "-h", "--bogus"}));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(setup_usage()) + "\n");
  auto result = setup(std::vector<std::string>{"--scope", "x", "--help"});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "--scope is user or local");
}

// `claude` runs without a shell, its words reach it unchanged, and both of its output
// streams are drained together: a child filling one pipe can't stall the run.
TEST(RunClaude, CapturesBothStreamsAndTheStatus) {
  TempDir dir;
  // By default a Linux pipe holds 65536 bytes, fewer than the 300000 sent to stderr before stdout
  // gets its bulk. A parent that read stdout to its end first would wait on a child blocked
  // writing stderr.
  testing::write_file(dir / "claude",
                      "#!/bin/sh\n"
                      "printf '%s|' \"$@\"\n"
                      "head -c 300000 /dev/zero | tr '\\0' e >&2\n"
                      "head -c 300000 /dev/zero | tr '\\0' o\n"
                      "exit 3\n");
  ::chmod((dir / "claude").c_str(), 0755);
  // The script's folder comes first so that it is the claude found; the other two supply head and
  // tr.
  ScopedEnv path("PATH", dir.path().string() + ":/usr/bin:/bin");
  const std::string words[] = {"a b", "$HOME", "", "it's"};
  auto run = run_claude(words);
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->success);
  // Each word is followed by '|', which makes 4 + 6 + 1 + 5 = 16 characters; the empty word leaves
  // a bare '|' and $HOME isn't expanded.
  EXPECT_EQ(run->out.substr(0, 16), "a b|$HOME||it's|");
  EXPECT_EQ(run->out.size(), 16 + 300000u);
  EXPECT_EQ(run->err, std::string(300000, 'e'));

  // Not on PATH at all, against one that is there but can't be run.
  {
    ScopedEnv empty_path("PATH", (dir / "none").string());
    auto missing = run_claude(words);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().not_found);
  }
  ::chmod((dir / "claude").c_str(), 0644);
  // The difference matters to connect, which goes on without a registration when claude isn't
  // found but stops on other failures to run it.
  auto refused = run_claude(words);
  ASSERT_FALSE(refused);
  EXPECT_FALSE(refused.error().not_found);
}

}  // namespace
}  // namespace quorvane::mcp::claude
