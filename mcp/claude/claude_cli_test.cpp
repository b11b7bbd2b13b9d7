// The Claude Code connection against the real `claude` program (the pinned npm package), run
// offline against the loopback Messages-API server: setup at both scopes and `claude mcp list`,
// a `claude -p` session that gets the briefing and writes a memory note through the real
// memory server, and the stop hook's three cases as Claude Code itself runs it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mcp/claude/testing/real_claude.h"
#include "mcp/claude/testing/test_env.h"

namespace quorvane::mcp::claude {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quorvane::testing::conversation_text;
using quorvane::testing::MessagesServer;
using quorvane::testing::OfflineClaude;
using testing::read_file;
using testing::run_shell;
using testing::ScopedEnv;
using testing::ShellRun;
using testing::TempDir;
using testing::write_file;

constexpr std::string_view kStopReason =
    "Quorvane: files changed since anything was last saved to memory.";

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string line_of(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) line += (line.empty() ? "" : " ") + quoted(w);
  return line;
}

class RealClaude : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = OfflineClaude::missing()) FAIL() << *why;
    // A cortex and a project whose paths hold a space and a single quote.
    cortex_ = dir_ / "my notes" / "Bob's cortex";
    project_ = dir_ / "the project";
    write_file(cortex_ / "memory" / "kettle.md",
               "---\ntitle: Kettle\nkind: insight\nupdated: 2026-01-02T03:04:05Z\n---\n"
               "The kettle is descaled monthly.\n");
    fs::create_directories(project_);
    fs::create_directories(dir_ / "tmp");
  }

  // Runs the words (the program first) in the project folder; standard error is kept too.
  ShellRun run(const std::vector<std::string>& words, std::string_view input = {}) {
    return run_shell(line_of(words) + " 2>&1", input, project_);
  }
  ShellRun setup(const std::vector<std::string>& extra) {
    std::vector<std::string> words = {fs::canonical(QUORVANE_MCP_PROGRAM).string(), "setup",
                                      "claude-code"};
    words.insert(words.end(), extra.begin(), extra.end());
    return run(words);
  }
  // One `claude -p` session with the prompt; the model's replies come from `server`.
  ShellRun session(const MessagesServer& server, const std::string& prompt,
                   std::vector<std::string> extra = {}) {
    ScopedEnv url("ANTHROPIC_BASE_URL", server.base_url());
    std::vector<std::string> words = {"claude", "-p", "--output-format", "stream-json",
                                      "--verbose"};
    words.insert(words.end(), extra.begin(), extra.end());
    return run(words, prompt);
  }

  TempDir dir_;
  fs::path cortex_, project_;
  ScopedEnv tmpdir_{"TMPDIR", (dir_ / "tmp").string()};
  ScopedEnv embeddings_{"QUORVANE_EMBEDDINGS", "off"};
  ScopedEnv cortex_env_{"QUORVANE_CORTEX", std::nullopt};
  MessagesServer idle_{dir_ / "idle", json{{"replies", {{{"text", "ok"}}}}}};
  OfflineClaude claude_{dir_.path(), idle_};
};

// Connected at user and at local scope, Claude Code starts our server and lists it as
// connected; after --remove at both scopes it no longer knows it.
TEST_F(RealClaude, SetupAtBothScopesIsConnected) {
  for (const char* scope : {"user", "local"}) {
    auto connected = setup({"--cortex", cortex_.string(), "--scope", scope});
    ASSERT_EQ(connected.status, 0) << scope << ": " << connected.out;
    EXPECT_EQ(connected.out.find("claude mcp add"), std::string::npos)
        << "registered by claude itself: " << connected.out;
  }
  auto listed = run({"claude", "mcp", "list"});
  EXPECT_EQ(listed.status, 0) << listed.out;
  EXPECT_NE(listed.out.find("quorvane"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("Connected"), std::string::npos) << listed.out;
  EXPECT_EQ(listed.out.find("Failed"), std::string::npos) << listed.out;
  // The user scope's registration names the program and the cortex with its quote intact.
  auto user = run({"claude", "mcp", "get", "quorvane"});
  EXPECT_NE(user.out.find("Bob's cortex"), std::string::npos) << user.out;

  for (const char* scope : {"local", "user"}) {
    auto removed = setup({"--remove", "--scope", scope});
    ASSERT_EQ(removed.status, 0) << scope << ": " << removed.out;
  }
  listed = run({"claude", "mcp", "list"});
  EXPECT_EQ(listed.out.find("quorvane"), std::string::npos) << listed.out;
}

// A session through our hooks and tools: the briefing reaches the model at session start,
// the model's write_memory call reaches quorvane-mcp and a note is written, and the stop hook
// stays quiet after a memory write.
TEST_F(RealClaude, SessionGetsTheBriefingAndWritesAMemoryNote) {
  ASSERT_EQ(setup({"--cortex", cortex_.string()}).status, 0);
  MessagesServer server(
      dir_ / "session",
      json{{"replies",
            {{{"tool", "mcp__quorvane__write_memory"},
              {"input", {{"title", "Tea timing"}, {"content", "Green tea brews two minutes."}}}},
             {{"text", "Saved it."}}}}});
  auto ran = session(server, "Remember: green tea brews two minutes.");
  ASSERT_EQ(ran.status, 0) << ran.out;
  EXPECT_NE(ran.out.find("\"result\":\"Saved it.\""), std::string::npos) << ran.out;

  const auto requests = server.conversation();
  ASSERT_EQ(requests.size(), 2u) << conversation_text(server);
  const std::string first = requests[0]["body"].dump();
  EXPECT_NE(first.find("# Quorvane briefing"), std::string::npos) << first;
  EXPECT_NE(first.find("Kettle (memory/kettle.md, insight, 2026-01-02)"), std::string::npos);
  EXPECT_NE(first.find("mcp__quorvane__write_memory"), std::string::npos) << "tool offered";
  const std::string second = requests[1]["body"].dump();
  EXPECT_NE(second.find("tool_result"), std::string::npos) << second;
  EXPECT_EQ(second.find("\"is_error\":true"), std::string::npos) << second;
  EXPECT_EQ(conversation_text(server).find(kStopReason), std::string::npos);

  bool written = false;
  for (const auto& entry : fs::directory_iterator(cortex_ / "memory")) {
    const std::string text = read_file(entry.path());
    if (text.find("Green tea brews two minutes.") != std::string::npos) {
      written = true;
      EXPECT_NE(text.find("# Tea timing"), std::string::npos) << text;
      EXPECT_NE(text.find("source: agent:claude-code"), std::string::npos) << text;
    }
  }
  EXPECT_TRUE(written);
}

// The stop hook as Claude Code runs it: three file writes since the last memory write block
// the stop once (the model hears the reason and answers again), two do not, and a memory
// write after three starts the count anew.
TEST_F(RealClaude, StopHookBlocksAfterThreeWritesOnly) {
  ASSERT_EQ(setup({"--cortex", cortex_.string()}).status, 0);
  auto write = [&](const std::string& name) {
    return json{{"tool", "Write"},
                {"input", {{"file_path", (project_ / name).string()}, {"content", name + "\n"}}}};
  };
  const json memory = {{"tool", "mcp__quorvane__write_memory"},
                       {"input", {{"title", "Files"}, {"content", "Wrote three files."}}}};
  const json done = {{"text", "Done."}};
  struct Case {
    const char* name;
    json replies;
    bool blocks;
  } cases[] = {
      {"three", {write("a1"), write("a2"), write("a3"), done}, true},
      {"two", {write("b1"), write("b2"), done}, false},
      {"saved", {write("c1"), write("c2"), write("c3"), memory, done}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MessagesServer server(dir_ / c.name, json{{"replies", c.replies}});
    auto ran = session(server, std::string("Write the files for case ") + c.name + ".",
                       {"--allowedTools", "Write"});
    ASSERT_EQ(ran.status, 0) << ran.out;
    const auto requests = server.conversation();
    const std::size_t writes = c.replies.size() - 1;
    // A block adds one more request, the last: the model hears the reason and finishes.
    ASSERT_EQ(requests.size(), writes + 1 + (c.blocks ? 1 : 0)) << conversation_text(server);
    for (std::size_t i = 0; i < requests.size(); ++i) {
      const bool heard = requests[i]["body"].dump().find(kStopReason) != std::string::npos;
      EXPECT_EQ(heard, c.blocks && i + 1 == requests.size()) << "request " << i;
    }
  }
}

}  // namespace
}  // namespace quorvane::mcp::claude
