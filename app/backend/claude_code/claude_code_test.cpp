#include "app/backend/claude_code/claude_code.h"

#include <signal.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "app/backend/claude_code/testing/answer_events.h"
#include "app/backend/claude_code/testing/fake_claude.h"
#include "core/ask/agent.h"
#include "core/ask/testing/notes_cortex.h"
#include "core/ask/testing/scripted_chat.h"
#include "core/util/testing/scratch.h"

namespace quorvane::app::claude_code {
namespace {

namespace fs = std::filesystem;
using app::testing::answer_events;
using app::testing::error_of;
using app::testing::fake_claude_runs;
using app::testing::process_gone;
using app::testing::read_file;
using app::testing::write_file;
using nlohmann::json;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

// Lines of Claude Code's stream output.
std::string delta(std::string_view text) {
  return json{{"type", "stream_event"},
              {"event", {{"type", "content_block_delta"},
                         {"delta", {{"type", "text_delta"}, {"text", text}}}}}}
             .dump();
}
std::string tool_start() {
  return json{{"type", "stream_event"},
              {"event", {{"type", "content_block_start"}, {"content_block", {{"type", "tool_use"}}}}}}
      .dump();
}
std::string tool_use(std::string_view id, std::string_view name, json input) {
  return json{{"type", "assistant"},
              {"message",
               {{"content", {{{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", input}}}}}}}
      .dump();
}
std::string tool_result(std::string_view id, json content) {
  return json{{"type", "user"},
              {"message",
               {{"content",
                 {{{"type", "tool_result"}, {"tool_use_id", id}, {"content", content}}}}}}}
      .dump();
}
std::string result(json fields) {
  fields["type"] = "result";
  return fields.dump();
}

class ClaudeCodeRun : public ::testing::Test {
 protected:
  ClaudeCodeRun()
      : log_("FAKE_CLAUDE_LOG", (dir_ / "claude.log").string()),
        out_("FAKE_CLAUDE_OUT", std::nullopt),
        err_("FAKE_CLAUDE_ERR", std::nullopt),
        then_("FAKE_CLAUDE_THEN", std::nullopt),
        exit_("FAKE_CLAUDE_EXIT", std::nullopt) {
    ::signal(SIGPIPE, SIG_IGN);  // as the desktop program does at start
    cortex_.open();
    setup_.program = app::testing::install_fake_claude(dir_ / "bin");
    setup_.server = "/opt/quorvane/quorvane-mcp";
    setup_.dir = dir_ / "data" / "ask";
    setup_.root = cortex_.q().cortex().root();
  }

  // The fake prints these lines (each ended by "\n"), then `stderr`, and exits with `status`.
  void play(const std::vector<std::string>& lines, std::string_view stderr_text = "",
            int status = 0) {
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    write_file(dir_ / "out.jsonl", text);
    ::setenv("FAKE_CLAUDE_OUT", (dir_ / "out.jsonl").c_str(), 1);
    ::setenv("FAKE_CLAUDE_ERR", std::string(stderr_text).c_str(), 1);
    ::setenv("FAKE_CLAUDE_EXIT", std::to_string(status).c_str(), 1);
  }

  Outcome ask(std::string_view question = "  What about the shed?\n",
              std::optional<std::string> resume = std::nullopt, StillWanted still_wanted = {}) {
    sink_.lines.clear();
    return answer(setup_, cortex_.q(), question, resume, sink_.sink(), still_wanted);
  }

  std::vector<std::string> events() const { return answer_events(sink_.lines); }

  json last_run() const { return fake_claude_runs(dir_ / "claude.log").back(); }


  TempDir dir_;
  ask::testing::NotesCortex cortex_;
  ScopedEnv log_, out_, err_, then_, exit_;
  claude_code::Setup setup_;
  ask::testing::RecordingSink sink_;
};

// The run writes mcp.json as one compact line, starts `claude` in the run folder with the
// fixed arguments, an optional trimmed model and an optional resume id (even an empty one),
// and feeds it the trimmed question.
TEST_F(ClaudeCodeRun, ArgumentsFolderAndQuestion) {
  play({result({{"subtype", "success"}, {"result", "ok"}})});
  ASSERT_TRUE(std::holds_alternative<Finished>(ask()));
  const std::string config = last_run()["argv"][9].get<std::string>();
  EXPECT_EQ(fs::path(config).parent_path(), setup_.dir);
  EXPECT_TRUE(std::regex_match(fs::path(config).filename().string(),
                               std::regex("mcp-[0-9a-f]{16}\\.json")))
      << config;
  const std::vector<std::string> fixed = {
      "-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
      "--system-prompt", ask::system_prompt(), "--strict-mcp-config", "--mcp-config", config,
      "--tools", "", "--allowedTools",
      "mcp__quorvane__search_memory,mcp__quorvane__get_note,mcp__quorvane__related",
      "--disallowedTools",
      "mcp__quorvane__wake_up,mcp__quorvane__list_recent,mcp__quorvane__write_memory,"
      "mcp__quorvane__append_to_note,mcp__quorvane__record_decision,mcp__quorvane__add_fact,"
      "mcp__quorvane__revalidate_fact,mcp__quorvane__retire_fact,"
      "mcp__quorvane__deprecate_decision"};
  struct Case {
    std::optional<std::string> model;
    std::optional<std::string> resume;
    std::vector<std::string> tail;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}},
      {" \t", "", {"--resume", ""}},
      {" opus ", "abc-123", {"--model", "opus", "--resume", "abc-123"}},
  };
  for (const auto& c : cases) {
    setup_.model = c.model;
    ASSERT_TRUE(std::holds_alternative<Finished>(ask("  What about the shed?\n", c.resume)));
    const json run = last_run();
    std::vector<std::string> want = fixed;
    want.insert(want.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(run["argv"].get<std::vector<std::string>>(), want);
    EXPECT_EQ(run["cwd"], setup_.dir.string());
    EXPECT_EQ(run["stdin"], "What about the shed?");
  }
  EXPECT_EQ(read_file(config),
            R"({"mcpServers":{"quorvane":{"args":["--cortex",")" + setup_.root.string() +
                R"(","--agent","ask"],"command":"/opt/quorvane/quorvane-mcp","type":"stdio"}}})");
  // Only the configuration is left in the run folder: the temporary file was renamed into
  // place, and every run with the same server and cortex used the same file.
  EXPECT_EQ(std::distance(fs::directory_iterator(setup_.dir), fs::directory_iterator()), 1);

  // Another cortex gets a file of its own, so the first one's resume line stays valid.
  setup_.root = dir_ / "other cortex";
  ASSERT_TRUE(std::holds_alternative<Finished>(ask()));
  const std::string other = last_run()["argv"][9].get<std::string>();
  EXPECT_NE(other, config);
  EXPECT_NE(read_file(config).find(cortex_.q().cortex().root().string()), std::string::npos);
  EXPECT_NE(read_file(other).find("other cortex"), std::string::npos);
}

// The stream becomes events: tokens, one discard when a tool use follows text, a step per
// tool call (with the note's title for a known id, and a lit), lit after a search result that
// names notes; the result ends the run with sources, lit and the session.
TEST_F(ClaudeCodeRun, StreamEvents) {
  const json split_hits = json::array({
      {{"type", "text"}, {"text", R"([{"note_id": "budget", "title": "Bud)"}},
      {{"type", "text"}, {"text", R"(get"}, {"note_id": "trip"}, {"note_id": "budget"}])"}},
  });
  play({
      R"({"type":"system","subtype":"init","session_id":"s-1"})",
      delta("Let me"),
      delta(""),
      delta(" look."),
      tool_start(),
      tool_start(),
      "not json at all",
      R"({"no_type":true})",
      tool_use("t1", "mcp__quorvane__search_memory", {{"query", "shed"}}),
      tool_use("t2", "mcp__quorvane__search_memory", json::object()),
      tool_use("t3", "mcp__quorvane__get_note", {{"id", "nope"}}),
      tool_use("t4", "mcp__quorvane__get_note", {{"id", "plan"}}),
      tool_use("t5", "mcp__quorvane__related", {{"id", "nope"}}),
      tool_use("t6", "Bash", {{"command", "ls"}}),
      tool_result("t9", R"([{"note_id":"garden"}])"),
      tool_result("t3", R"([{"note_id":"garden"}])"),
      tool_result("t1", split_hits),
      delta("See [[Budget]] "),
      result({{"subtype", "success"}, {"is_error", false}, {"result", "  See [[Budget]].\n"},
              {"session_id", "s-2"}}),
      delta("never read"),
  });
  auto outcome = ask();
  ASSERT_TRUE(std::holds_alternative<Finished>(outcome)) << error_of(outcome);
  const auto& finished = std::get<Finished>(outcome);
  EXPECT_EQ(finished.answer.text, "See [[Budget]].");
  ASSERT_EQ(finished.answer.sources.size(), 1u);
  EXPECT_EQ(finished.answer.sources[0].note_id, "budget");
  EXPECT_EQ(finished.session_id, "s-2");
  const std::vector<std::string> want = {
      "token Let me",
      "token  look.",
      "discard",
      "step Searching \u201cshed\u201d",
      "step Searching \u201c\u201d",
      "step Reading nope",
      "step Reading Plan",
      "lit plan",
      "step Following links from nope",
      "step Using Bash",
      "lit plan budget trip",
      "token See [[Budget]] ",
      "discard",
      "token See [[Budget]].",
      "sources",
      "lit budget plan trip",
      "session",
  };
  EXPECT_EQ(events(), want);
  const json session = json::parse(sink_.lines.back());
  EXPECT_EQ(session["agent"], "Claude Code");
  EXPECT_EQ(session["id"], "s-2");
  EXPECT_EQ(session["resume"],
            resume_command(setup_, last_run()["argv"][9].get<std::string>(), "s-2"));
}

// How a run that does not finish is reported.
TEST_F(ClaudeCodeRun, Failures) {
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::string stderr_text;
    int status;
    std::string want;
  };
  const Case cases[] = {
      {"out of turns", {result({{"subtype", "error_max_turns"}, {"is_error", true}})}, "", 0,
       "Claude Code: it ran out of turns"},
      {"error with success subtype", {result({{"subtype", "success"}, {"is_error", true}})}, "", 0,
       "Claude Code: success"},
      {"other subtype", {result({{"subtype", "error_during_execution"}})}, "", 0,
       "Claude Code: error during execution"},
      {"no subtype", {result({{"is_error", true}})}, "", 0, "Claude Code: the answer failed"},
      // A run that failed before asking the model says why in "errors" alone.
      {"errors without result",
       {result({{"subtype", "error_during_execution"}, {"is_error", true},
                {"errors", {"No conversation found with session ID: x", 7, "", "second"}}})},
       "", 1, "Claude Code: No conversation found with session ID: x; second"},
      {"empty errors", {result({{"subtype", "error_during_execution"}, {"errors", json::array()}})},
       "", 0, "Claude Code: error during execution"},
      {"failure text",
       {result({{"subtype", "error"}, {"is_error", true},
                {"result", "No conversation found with session ID: x"}})},
       "", 0, "Claude Code: No conversation found with session ID: x"},
      {"no result, standard error", {delta("partial")}, "warming up\n  it broke  \n\n \n", 0,
       "Claude Code:   it broke"},
      {"no result, silent", {}, "", 1, "Claude Code stopped without answering (exit status: 1)"},
      {"not UTF-8", {"{\"type\":\"x\xff\"}"}, "", 0,
       "Claude Code's output was cut off: stream did not contain valid UTF-8"},
  };
  for (const auto& c : cases) {
    play(c.lines, c.stderr_text, c.status);
    EXPECT_EQ(error_of(ask()), c.want) << c.name;
  }

  setup_.program = dir_ / "nowhere" / "claude";
  EXPECT_EQ(error_of(ask()),
            "Couldn't run " + setup_.program.string() + ": No such file or directory");
}

// System lines the page must hear about: a memory server that failed to start, and each
// retry of a request the model service refused. Other system lines and servers say nothing.
TEST_F(ClaudeCodeRun, SystemLinesBecomeSteps) {
  play({
      R"({"type":"system","subtype":"init","mcp_servers":[{"name":"other","status":"failed"},{"name":"quorvane","status":"failed"}]})",
      R"({"type":"system","subtype":"init","mcp_servers":[{"name":"quorvane","status":"failed","error":"spawn ENOENT"}]})",
      R"({"type":"system","subtype":"init","mcp_servers":[{"name":"quorvane","status":"connected"}]})",
      R"({"type":"system","subtype":"status","status":"requesting"})",
      R"({"type":"system","subtype":"api_retry","attempt":1,"max_retries":10,"retry_delay_ms":524,"error_status":401,"error":"authentication_failed"})",
      R"({"type":"system","subtype":"api_retry","attempt":2})",
      R"({"type":"system","subtype":"api_retry","attempt":3,"max_retries":10,"error_status":null,"error":"unknown"})",
      R"({"type":"system","subtype":"api_retry","attempt":4,"error_status":529,"error":"unknown"})",
      R"({"type":"system","subtype":"api_retry","error":"rate_limit"})",
      result({{"subtype", "success"}, {"result", "ok"}}),
  });
  auto outcome = ask();
  ASSERT_TRUE(std::holds_alternative<Finished>(outcome)) << error_of(outcome);
  const std::vector<std::string> want = {
      "step The notes server didn't start: Claude Code couldn't connect to it, so the answer "
      "can't use your notes",
      "step The notes server didn't start: spawn ENOENT",
      "step The model service answered 401 (authentication failed); Claude Code is trying "
      "again, attempt 1 of 10",
      "step The model service couldn't be reached; Claude Code is trying again, attempt 2",
      "step The model service couldn't be reached; Claude Code is trying again, attempt 3 of 10",
      "step The model service answered 529; Claude Code is trying again, attempt 4",
      "step The model service didn't answer (rate limit); Claude Code is trying again",
      "token ok",
      "sources",
      "lit",
  };
  EXPECT_EQ(events(), want);
}

// The page builds the answer from the tokens since the last discard, so a run ends with the
// tokens that make them equal the answer Claude Code gave: nothing more when they already do,
// else a discard (when anything was streamed) and the whole answer. Without a result text the
// last assistant message, possibly printed as several lines, is the answer.
TEST_F(ClaudeCodeRun, TokensEndEqualToTheAnswer) {
  auto said = [](std::string_view id, std::string_view text) {
    return json{{"type", "assistant"},
                {"message", {{"id", id}, {"content", {{{"type", "text"}, {"text", text}}}}}}}
        .dump();
  };
  struct Case {
    std::string name;
    std::vector<std::string> lines;
    std::vector<std::string> want;
    std::string text;
  };
  const auto ok = [](std::string_view text) {
    return result({{"subtype", "success"}, {"result", text}});
  };
  const Case cases[] = {
      {"streamed in full", {delta("All "), delta("there."), ok(" All there.\n")},
       {"token All ", "token there."}, "All there."},
      {"stream broke off", {delta("Your notes s"), ok("Your notes say [[Budget]].")},
       {"token Your notes s", "discard", "token Your notes say [[Budget]]."},
       "Your notes say [[Budget]]."},
      {"streamed again after the break",
       {delta("Your "), delta("Your notes say it."), ok("Your notes say it.")},
       {"token Your ", "token Your notes say it.", "discard", "token Your notes say it."},
       "Your notes say it."},
      {"nothing streamed", {ok("Quiet answer.")}, {"token Quiet answer."}, "Quiet answer."},
      {"no result text: the last message",
       {delta("Let me look."), tool_start(), said("m1", "Let me look."), said("m2", "See "),
        said("m2", "[[Budget]]."), result({{"subtype", "success"}})},
       {"token Let me look.", "discard", "token See [[Budget]]."}, "See [[Budget]]."},
      {"no text at all", {delta("Hm"), result({{"subtype", "success"}})}, {"token Hm", "discard"},
       ""},
  };
  for (const auto& c : cases) {
    play(c.lines);
    auto outcome = ask();
    ASSERT_TRUE(std::holds_alternative<Finished>(outcome)) << c.name << ": " << error_of(outcome);
    EXPECT_EQ(std::get<Finished>(outcome).answer.text, c.text) << c.name;
    auto seen = events();
    while (!seen.empty() && !seen.back().starts_with("token") && seen.back() != "discard")
      seen.pop_back();
    EXPECT_EQ(seen, c.want) << c.name;
  }
}

// A `claude` that ends without reading its input fails the write; it does not end us.
TEST_F(ClaudeCodeRun, WritingToAnEndedClaudeFails) {
  setup_.program = dir_ / "quits";
  write_file(setup_.program, "#!/bin/sh\nexit 0\n", fs::perms(0755));
  EXPECT_EQ(error_of(ask(std::string(4 << 20, 'q'))), "Broken pipe");
}

// No child is left behind: neither one that keeps printing after its result (its output is
// closed before the wait) nor one that hangs silently until the ask is cancelled.
TEST_F(ClaudeCodeRun, NoChildLeftBehind) {
  play({result({{"subtype", "success"}, {"result", "done"}})});
  ::setenv("FAKE_CLAUDE_THEN", "spam", 1);
  auto spammed = ask();
  ASSERT_TRUE(std::holds_alternative<Finished>(spammed)) << error_of(spammed);
  EXPECT_TRUE(process_gone(last_run()["pid"]));

  play({});
  ::setenv("FAKE_CLAUDE_THEN", "hang", 1);
  int asked = 0;
  auto hung = ask("q", std::nullopt, [&] {
    // Wanted until the fake has logged its start, then cancelled.
    return ++asked < 4 || fake_claude_runs(dir_ / "claude.log").size() < 2;
  });
  EXPECT_TRUE(std::holds_alternative<ask::Stopped>(hung)) << error_of(hung);
  EXPECT_TRUE(process_gone(last_run()["pid"]));
  EXPECT_TRUE(sink_.lines.empty());
}

// At the program's exit every run under way is ended from outside its thread: the run sees
// its output end and reports it; its child is gone.
TEST_F(ClaudeCodeRun, EndAllRunsEndsARunUnderWay) {
  play({});
  ::setenv("FAKE_CLAUDE_THEN", "hang", 1);
  Outcome outcome = ask::Stopped{};
  std::thread run([&] { outcome = ask("q"); });
  // Ended once the fake has logged its start (asked again until then: the run may not have
  // registered its child yet).
  for (int i = 0; i < 1000 && fake_claude_runs(dir_ / "claude.log").empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_FALSE(fake_claude_runs(dir_ / "claude.log").empty());
  end_all_runs();
  run.join();
  EXPECT_EQ(error_of(outcome), "Claude Code stopped without answering (signal: 9 (SIGKILL))");
  EXPECT_TRUE(process_gone(last_run()["pid"]));
}

// A refused event stops the run at once; the child goes with it.
TEST_F(ClaudeCodeRun, RefusedEventStops) {
  play({delta("a"), delta("b"), result({{"subtype", "success"}, {"result", "ab"}})});
  sink_ = ask::testing::RecordingSink(1);
  auto outcome = ask();
  EXPECT_TRUE(std::holds_alternative<ask::Stopped>(outcome)) << error_of(outcome);
  EXPECT_EQ(sink_.lines.size(), 1u);
  EXPECT_TRUE(process_gone(last_run()["pid"]));
}

TEST(ResumeCommand, QuotesWhatTheShellWouldRead) {
  TempDir dir;
  const fs::path claude = app::testing::install_fake_claude(dir / "bin");
  ScopedEnv path("PATH", (dir / "bin").string() + ":/usr/bin:/bin");
  const fs::path config = "/data/ask/mcp.json";
  struct Case {
    fs::path program;
    std::optional<std::string> model;
    std::string id;
    std::string want;
  };
  const Case cases[] = {
      {claude, std::nullopt, "0f3a-11", "claude --resume 0f3a-11 --mcp-config \"/data/ask/mcp.json\""},
      {claude, " opus ", "a", "claude --resume a --mcp-config \"/data/ask/mcp.json\" --model opus"},
      {claude, " ", "a", "claude --resume a --mcp-config \"/data/ask/mcp.json\""},
      {"/opt/x/claude", std::nullopt, "a", "\"/opt/x/claude\" --resume a --mcp-config \"/data/ask/mcp.json\""},
      {"/opt/$a \"b\"/claude", "o p", "it's; rm",
       R"("/opt/\$a \"b\"/claude" --resume 'it'\''s; rm' --mcp-config "/data/ask/mcp.json" --model 'o p')"},
      {claude, std::nullopt, "", "claude --resume '' --mcp-config \"/data/ask/mcp.json\""},
  };
  for (const auto& c : cases) {
    claude_code::Setup setup{c.program, "quorvane-mcp", "/data/ask", "/cortex", c.model};
    EXPECT_EQ(resume_command(setup, config, c.id), c.want) << c.program << " " << c.id;
  }
}

// A program that may not be run counts as missing, by path and on PATH, so the writer is not
// chosen and the settings say it was not found.
TEST(Find, OnlyProgramsThatMayRun) {
  TempDir dir;
  write_file(dir / "a" / "claude", "#!/bin/sh\n", fs::perms(0644));
  write_file(dir / "b" / "claude", "#!/bin/sh\n", fs::perms(0755));
  ScopedEnv path("PATH", (dir / "a").string() + ":" + (dir / "b").string());
  EXPECT_EQ(find((dir / "a" / "claude").string()), std::nullopt);
  EXPECT_EQ(find("claude"), dir / "b" / "claude");
  EXPECT_EQ(find((dir / "b" / "claude").string()), dir / "b" / "claude");
  fs::permissions(dir / "b" / "claude", fs::perms(0644));
  EXPECT_EQ(find("claude"), std::nullopt);
  EXPECT_EQ(find("  "), std::nullopt);
}

TEST(LastLine, LastLineWithContentUntrimmed) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"one\n  two  \n\n   \n", "  two  "},
      {"one\r\ntwo\r\n", "two"},
      {"", ""},
      {" \n\n", " \n\n"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(last_line(text), want) << text;
}

}  // namespace
}  // namespace quorvane::app::claude_code
