// The answer writer against the real `claude` program (the pinned npm package), run offline
// against the loopback Messages-API server, with the real memory server: a normal answer and
// its resumption, a lost session, a memory server that fails to start, a refused key, an
// unreachable model service, a stream that breaks off and a stop through a launcher script.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "app/backend/claude_code/claude_code.h"
#include "app/backend/claude_code/testing/answer_events.h"
#include "app/backend/claude_code/testing/fake_claude.h"
#include "core/ask/testing/notes_cortex.h"
#include "core/ask/testing/scripted_chat.h"
#include "core/util/testing/scratch.h"
#include "mcp/claude/testing/real_claude.h"

namespace quorvane::app::claude_code {
namespace {

namespace fs = std::filesystem;
using app::testing::answer_events;
using app::testing::error_of;
using nlohmann::json;
using quorvane::testing::conversation_text;
using quorvane::testing::MessagesServer;
using quorvane::testing::OfflineClaude;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

std::string made(const fs::path& dir) {
  fs::create_directories(dir);
  return dir.string();
}

class RealClaudeAnswer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = OfflineClaude::missing()) FAIL() << *why;
    ::signal(SIGPIPE, SIG_IGN);  // as the desktop program does at start
    cortex_.open();
    setup_.program = claude_.program();
    setup_.server = QUORVANE_MCP_PROGRAM;
    setup_.dir = dir_ / "data" / "ask";
    setup_.root = cortex_.q().cortex().root();
  }

  // One answer with the model's replies scripted; the server lives in the fixture so its log
  // can be read afterwards.
  Outcome ask(const json& replies, std::string_view question,
              std::optional<std::string> resume = std::nullopt, StillWanted still_wanted = {}) {
    server_ = std::make_unique<MessagesServer>(dir_ / ("model-" + std::to_string(++asks_)),
                                               json{{"replies", replies}});
    ScopedEnv url("ANTHROPIC_BASE_URL", server_->base_url());
    sink_.lines.clear();
    return answer(setup_, cortex_.q(), question, resume, sink_.sink(), still_wanted);
  }

  std::vector<std::string> events(bool tokens = true) const {
    return answer_events(sink_.lines, tokens);
  }


  TempDir dir_;
  ScopedEnv embeddings_{"QUORVANE_EMBEDDINGS", "off"};
  ScopedEnv tmpdir_{"TMPDIR", made(dir_ / "tmp")};
  MessagesServer idle_{dir_ / "idle", json{{"replies", {{{"text", "ok"}}}}}};
  OfflineClaude claude_{dir_.path(), idle_};
  ask::testing::NotesCortex cortex_;
  claude_code::Setup setup_;
  ask::testing::RecordingSink sink_;
  std::unique_ptr<MessagesServer> server_;
  int asks_ = 0;
};

// A search through the real memory server lights the note, the streamed text arrives as
// tokens, the citation becomes the source, and the session can be resumed. Claude Code is
// also connected at user scope, yet our hooks add no briefing to the writer's runs.
TEST_F(RealClaudeAnswer, AnswersAndResumes) {
  const std::string connect = "'" + std::string(QUORVANE_MCP_PROGRAM) +
                              "' setup claude-code --cortex '" + setup_.root.string() +
                              "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(connect.c_str()), 0);

  const json replies = {
      {{"tool", "mcp__quorvane__search_memory"}, {"input", {{"query", "lentil soup"}}}},
      {{"text", "Found in [[Recipes]]."}}};
  auto outcome = ask(replies, "  What soup do I make?\n");
  ASSERT_TRUE(std::holds_alternative<Finished>(outcome)) << error_of(outcome);
  const auto& finished = std::get<Finished>(outcome);
  EXPECT_EQ(finished.answer.text, "Found in [[Recipes]].");
  ASSERT_EQ(finished.answer.sources.size(), 1u);
  EXPECT_EQ(finished.answer.sources[0].note_id, "recipes");
  ASSERT_TRUE(finished.session_id.has_value());
  const std::vector<std::string> want = {"step Searching \u201clentil soup\u201d",
                                         "lit recipes",
                                         "token Found in [[",
                                         "token Recipes]].",
                                         "sources",
                                         "lit recipes",
                                         "session"};
  EXPECT_EQ(events(), want);
  const json session = json::parse(sink_.lines.back());
  EXPECT_EQ(session["id"], *finished.session_id);
  const std::string resume = session["resume"];
  EXPECT_NE(resume.find("--resume " + *finished.session_id), std::string::npos) << resume;

  // What the model was given: the question, our three reading tools and nothing else, and no
  // briefing or stop reminder from the user-scope hooks.
  const auto requests = server_->conversation();
  ASSERT_EQ(requests.size(), 2u);
  std::set<std::string> tools;
  // Claude Code's own placeholder for tools it loads later is offered unloaded; skip it.
  for (const auto& tool : requests[0]["body"]["tools"])
    if (!tool.value("defer_loading", false)) tools.insert(tool["name"]);
  EXPECT_EQ(tools, (std::set<std::string>{"mcp__quorvane__search_memory", "mcp__quorvane__get_note",
                                          "mcp__quorvane__related"}));
  const std::string all = conversation_text(*server_);
  EXPECT_NE(all.find("What soup do I make?"), std::string::npos);
  EXPECT_EQ(all.find("# Quorvane briefing"), std::string::npos) << all;
  EXPECT_EQ(all.find("Quorvane: files changed"), std::string::npos) << all;

  // Resuming continues the same conversation: the model sees the earlier turn.
  auto again =
      ask(json::array({{{"text", "Still [[Recipes]]."}}}), "And tomorrow?", *finished.session_id);
  ASSERT_TRUE(std::holds_alternative<Finished>(again)) << error_of(again);
  EXPECT_EQ(std::get<Finished>(again).session_id, finished.session_id);
  const std::string resumed = conversation_text(*server_);
  EXPECT_NE(resumed.find("What soup do I make?"), std::string::npos) << resumed;
  EXPECT_NE(resumed.find("And tomorrow?"), std::string::npos) << resumed;
}

// A session Claude Code does not know fails with its own words, which the ask command
// recognises to ask again without it.
TEST_F(RealClaudeAnswer, LostSessionSaysSo) {
  const std::string id = "3f1c2d4e-0000-4000-8000-000000000000";
  auto outcome = ask(json::array({{{"text", "unused"}}}), "Anything?", id);
  EXPECT_EQ(error_of(outcome), "Claude Code: No conversation found with session ID: " + id);
  EXPECT_TRUE(server_->conversation().empty());
}

// A memory server that cannot start is named in a step; the answer still arrives.
TEST_F(RealClaudeAnswer, FailedMemoryServerIsShown) {
  setup_.server = dir_ / "no such" / "quorvane-mcp";
  auto outcome = ask(json::array({{{"text", "I can't see your notes."}}}), "What soup?");
  ASSERT_TRUE(std::holds_alternative<Finished>(outcome)) << error_of(outcome);
  const auto seen = events(false);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].starts_with("step The notes server didn't start: ")) << seen[0];
}

// A refused key: each retry is a step, then Claude Code's own message ends the answer.
TEST_F(RealClaudeAnswer, RefusedKeyRetriesAreShown) {
  auto outcome = ask(json::array({{{"error", 401}, {"message", "invalid x-api-key"}}}), "Hi?");
  EXPECT_TRUE(error_of(outcome).starts_with("Claude Code: ")) << error_of(outcome);
  const auto seen = events(false);
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].starts_with("step The model service answered 401")) << seen[0];
}

// With nothing listening where the model service should be, each retry says so in plain
// words, and Claude Code's own message ends the answer.
TEST_F(RealClaudeAnswer, UnreachableServiceRetriesSaySo) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
  ::close(fd);  // a port that was free a moment ago and that nobody listens on
  ScopedEnv url("ANTHROPIC_BASE_URL", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)));
  sink_.lines.clear();
  auto outcome = answer(setup_, cortex_.q(), "Hi?", std::nullopt, sink_.sink());
  EXPECT_TRUE(error_of(outcome).starts_with("Claude Code: ")) << error_of(outcome);
  const auto seen = events(false);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0],
            "step The model service couldn't be reached; Claude Code is trying again, attempt 1 "
            "of 1");
}

// The text the page ends with: the tokens since the last discard.
std::string page_text(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) {
    const json event = json::parse(line);
    if (event["kind"] == "discard") text.clear();
    if (event["kind"] == "token") text += event["text"].get<std::string>();
  }
  return text;
}

// When the model service breaks off an answer's stream with an error event, Claude Code asks
// again without streaming; the page still ends with the whole answer, and the sources and lit
// notes are those it cites.
TEST_F(RealClaudeAnswer, BrokenStreamStillEndsWithTheWholeAnswer) {
  const std::string whole = "Your notes say lentil soup, see [[Recipes]].";
  for (const char* error : {"overloaded_error", "api_error", "rate_limit_error"}) {
    const json replies = {
        {{"tool", "mcp__quorvane__search_memory"}, {"input", {{"query", "soup"}}}},
        {{"text", whole}, {"break", error}},
        {{"text", whole}}};
    auto outcome = ask(replies, "What soup?");
    ASSERT_TRUE(std::holds_alternative<Finished>(outcome)) << error << ": " << error_of(outcome);
    const auto& finished = std::get<Finished>(outcome);
    EXPECT_EQ(finished.answer.text, whole) << error;
    ASSERT_EQ(finished.answer.sources.size(), 1u) << error;
    EXPECT_EQ(finished.answer.sources[0].note_id, "recipes") << error;

    // The fault this guards against: only the first piece was streamed.
    const auto seen = events();
    EXPECT_NE(std::find(seen.begin(), seen.end(), "token " + whole.substr(0, whole.size() / 2)),
              seen.end())
        << error;
    EXPECT_EQ(page_text(sink_.lines), whole) << error;
    const std::vector<std::string> tail(seen.end() - 3, seen.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"sources", "lit recipes", "session"})) << error;
    const json sources = json::parse(sink_.lines[sink_.lines.size() - 3]);
    ASSERT_EQ(sources["notes"].size(), 1u) << error;
    EXPECT_EQ(sources["notes"][0]["note_id"], "recipes") << error;
  }
}

// The processes of a run: those in the group `group` leads, and any whose command line names
// the cortex (the memory server, wherever it went).
std::vector<int> run_processes(int group, const std::string& cortex) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat, cmdline;
    std::getline(std::ifstream(entry.path() / "stat"), stat);
    std::getline(std::ifstream(entry.path() / "cmdline"), cmdline, '\xff');
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 2));
    std::string state;
    int parent = 0, pgrp = 0;
    fields >> state >> parent >> pgrp;
    if (state == "Z") continue;  // ended, waiting for its parent
    if (pgrp == group || cmdline.find(cortex) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

// A launcher script that starts `claude` without exec: stopping the answer while the model
// service keeps it waiting ends the script, `claude` and the memory server it started, within
// two seconds.
TEST_F(RealClaudeAnswer, StopEndsEverythingALauncherStarted) {
  const fs::path pid_file = dir_ / "launcher.pid";
  setup_.program = dir_ / "launcher" / "claude-pinned";
  app::testing::write_file(setup_.program,
                           "#!/bin/sh\necho $$ > '" + pid_file.string() + "'\n'" +
                               claude_.program().string() + "' \"$@\"\necho ended\n",
                           fs::perms(0755));
  const json replies = {
      {{"tool", "mcp__quorvane__search_memory"}, {"input", {{"query", "soup"}}}},
      {{"hang", true}}};
  // Stopped once the memory server has answered the search, while the model keeps us waiting.
  auto lit = [&] {
    for (const auto& line : sink_.lines)
      if (json::parse(line)["kind"] == "lit") return true;
    return false;
  };
  std::vector<int> running;
  auto outcome = ask(replies, "What soup?", std::nullopt, [&] {
    if (!lit()) return true;
    std::ifstream in(pid_file);
    int launcher = 0;
    in >> launcher;
    running = run_processes(launcher, setup_.root.string());
    return false;
  });
  ASSERT_TRUE(std::holds_alternative<ask::Stopped>(outcome)) << error_of(outcome);
  // The launcher, claude and the memory server were all there when the answer was stopped.
  EXPECT_GE(running.size(), 3u);
  std::ifstream in(pid_file);
  int launcher = 0;
  in >> launcher;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  std::vector<int> left = run_processes(launcher, setup_.root.string());
  while (!left.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    left = run_processes(launcher, setup_.root.string());
  }
  EXPECT_TRUE(left.empty()) << left.size() << " left, the first " << left[0];
}

}  // namespace
}  // namespace quorvane::app::claude_code
