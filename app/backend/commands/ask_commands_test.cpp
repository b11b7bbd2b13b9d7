// The ask and save-answer commands through the dispatcher over a real cortex: the engine road
// with a scripted model and with the Ollama client against a loopback server, the road
// without a writer, the Claude Code road with the fake `claude`, and overlapping asks on real
// worker threads.
#include "app/backend/commands/ask_commands.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "app/backend/claude_code/testing/fake_claude.h"
#include "app/backend/commands/testing/command_fixture.h"
#include "app/backend/providers/testing/provider_fixtures.h"
#include "core/ask/testing/scripted_chat.h"
#include "mcp/claude/testing/real_claude.h"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;
using ask::testing::ScriptedChat;
using ask::testing::ScriptedTurn;
using nlohmann::json;
using testing::read_file;

// A scripted model that, when gated, waits in its first turn until the test opens the gate.
class GatedChat : public ask::Chat {
 public:
  // The test and the model share one gate through a shared_ptr. The worker sets `entered` and
  // waits for `open`; the test waits for `entered` and sets `open`. Both flags are touched only
  // under `mutex` and never go back to false, so a wake-up that comes before the wait is not lost.
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false;
    bool open = false;
    // ASSERT_TRUE returns from this helper alone: after ten seconds without an entry the failure
    // is recorded, but the calling test goes on.
    void wait_entered() {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return entered; }));
    }
    // The gate stays open from here on, so later turns of the same model pass without waiting.
    void release() {
      std::lock_guard lock(mutex);
      open = true;
      cv.notify_all();
    }
  };
  // `gate` may be null, and then no turn waits. `seen` receives the requests when the chat is
  // destroyed.
  GatedChat(std::vector<ScriptedTurn> script, std::shared_ptr<Gate> gate,
            std::shared_ptr<std::vector<ask::testing::ChatRequest>> seen)
      : chat_(std::move(script)), gate_(std::move(gate)), seen_(std::move(seen)) {}
  // The ask owns and destroys the chat, so its requests are copied out here, the last moment they
  // exist. Until then the vector behind `seen_` is empty, so a test must read it only after the
  // ask has ended.
  ~GatedChat() override { *seen_ = chat_.requests(); }

  std::expected<ask::Reply, ask::TurnError> turn(std::string_view system,
                                                 std::span<const ask::Message> messages,
                                                 std::span<const ask::Tool> tools,
                                                 const ask::OnText& on_text) override {
    // The wait has no time limit: a test that passes a gate must release it before it waits for
    // the host's tasks. The lock ends with this block, so the scripted turn below runs without
    // holding the gate.
    if (gate_) {
      std::unique_lock lock(gate_->mutex);
      gate_->entered = true;
      gate_->cv.notify_all();
      gate_->cv.wait(lock, [&] { return gate_->open; });
    }
    return chat_.turn(system, messages, tools, on_text);
  }

 private:
  ScriptedChat chat_;
  std::shared_ptr<Gate> gate_;
  std::shared_ptr<std::vector<ask::testing::ChatRequest>> seen_;
};

// Runs `ask` through the dispatcher and reads back what it sent by channel number. Tests choose
// the writer first, then script the models, and only then start asks, because the chat maker must
// not be replaced while one runs.
class AskTest : public testing::CommandFixture {
 protected:
  // The order matters: the maker's lambda captures `this` and uses the members below, so the
  // workers must finish before it is cleared and before those members are destroyed.
  ~AskTest() override {
    host_->wait_for_tasks();
    internal::test_chat_maker() = nullptr;
  }

  // Passing nullopt as the model while giving an address makes a half-filled setting, which NoHits
  // uses to reach the road without a writer.
  void use_ollama(std::optional<std::string> model = "m", std::optional<std::string> url = {}) {
    ASSERT_TRUE(state_->settings_store().update([&](settings::Settings& s) {
      s.answer_provider = settings::Provider::Ollama;
      s.ollama_model = model;
      s.ollama_url = url;
    }));
  }

  // The next asks' models play these scripts in turn; a gate makes one wait in its first turn.
  struct Model {
    std::vector<ScriptedTurn> script;
    // Null lets the model answer at once.
    std::shared_ptr<GatedChat::Gate> gate;
  };
  // Call it once per test, before the first ask: `made_` is not reset, so a second list would be
  // read from where the first one stopped.
  void script_models(std::vector<Model> models) {
    models_ = std::move(models);
    // The `still_wanted` callback is dropped, so a scripted model plays to its end even when its
    // ask is outdated. Any silence a test sees is therefore the work of `ask` itself, not of a
    // model that stopped early.
    internal::test_chat_maker() = [this](const Writer& w, std::function<bool()>) {
      EXPECT_TRUE(std::holds_alternative<Writer::Ollama>(w.kind));
      // Overlapping asks make their models on different workers. One lock around the index, the
      // script and the request slot keeps them in step: requests_[i] belongs to models_[i].
      std::lock_guard lock(models_mutex_);
      // `at` throws when more asks make a model than there are scripts.
      Model m = models_.at(made_);
      requests_.push_back(std::make_shared<std::vector<ask::testing::ChatRequest>>());
      ++made_;
      return std::make_unique<GatedChat>(m.script, m.gate, requests_.back());
    };
  }

  // The channel number goes in as {"__channel": n}, and the records are later picked out by that
  // same number. A null `resume` means there is no session to go on with.
  json ask_payload(std::uint64_t channel, std::string question = "What about kiwi?",
                   json history = json::array(), json resume = nullptr) {
    return json{{"question", std::move(question)},
                {"history", std::move(history)},
                {"resume", std::move(resume)},
                {"events", {{"__channel", channel}}}};
  }
  // Starts an ask without waiting for it.
  void start_ask(json payload) {
    // The reply is not returned here; it lands in host_->replies() when the ask ends.
    commands::Dispatcher::dispatch(*host_, host_->call("ask", std::move(payload)));
  }
  // The records of one channel as the page receives their text, in order.
  std::vector<std::string> wire(std::uint64_t channel) {
    // Dumps the ordered JSON as it was sent, so the order of the fields can be checked on this
    // text.
    std::vector<std::string> out;
    for (const auto& m : host_->channel_messages())
      if (m.channel == channel) out.push_back(std::get<nlohmann::ordered_json>(m.message).dump());
    return out;
  }
  // The records of one channel, in order.
  std::vector<json> records(std::uint64_t channel) {
    // Parsing into plain json sorts the keys, so comparisons of these records say nothing about
    // field order; use wire() for that.
    std::vector<json> out;
    for (const auto& text : wire(channel)) out.push_back(json::parse(text));
    return out;
  }
  std::vector<std::string> kinds(std::uint64_t channel) {
    std::vector<std::string> out;
    for (const auto& r : records(channel)) out.push_back(r["kind"]);
    return out;
  }
  void note(const std::string& title, const std::string& body) {
    ASSERT_EQ(call("create_note", json{{"dir", ""}, {"title", title}, {"body", body}}).kind,
              desk::Reply::Kind::Json);
  }

  // Guards the three members below while makers run on workers. Tests read `requests_` without it,
  // after their asks have ended.
  std::mutex models_mutex_;
  std::vector<Model> models_;
  std::size_t made_ = 0;
  // Each list has its own shared allocation, so a chat can still write to its list after this
  // vector has grown.
  std::vector<std::shared_ptr<std::vector<ask::testing::ChatRequest>>> requests_;
};

// A turn that only speaks: each piece is streamed as text, with no tool calls and no error.
ScriptedTurn text(std::vector<std::string> pieces) { return ScriptedTurn{std::move(pieces), {}, {}}; }

TEST_F(AskTest, EngineRoadStreamsThenDone) {
  note("Kiwi", "Kiwi grow on vines.");
  use_ollama();
  // The first turn only calls the search tool, which yields the leading "step" record; the second
  // gives the answer in two pieces.
  script_models({{{ScriptedTurn{{}, {ask::testing::call("search", {{"query", "kiwi"}})}, {}},
                   text({"They grow ", "on vines [[Kiwi]]."})},
                  nullptr}});
  auto reply = call("ask", ask_payload(5));
  ASSERT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
  EXPECT_TRUE(reply.json.is_null());
  auto k = kinds(5);
  // Keeps the `k.end() - 3` and `k.size() - 3` below in range. Only the tail is compared exactly,
  // since the number of steps and tokens is left open.
  ASSERT_GE(k.size(), 5u);
  EXPECT_EQ(k.front(), "step");
  EXPECT_NE(std::ranges::find(k, "token"), k.end());
  EXPECT_EQ(std::vector<std::string>(k.end() - 3, k.end()),
            (std::vector<std::string>{"sources", "lit", "done"}));
  EXPECT_EQ(records(5).back(), (json{{"kind", "done"}}));
  EXPECT_EQ(records(5)[k.size() - 3]["notes"][0]["title"], "Kiwi");
}

TEST_F(AskTest, ProviderFailureEndsWithOneError) {
  use_ollama();
  script_models({{{ScriptedTurn{{}, {}, ask::TurnError::with_message("Ollama said no: it broke")}},
                  nullptr}});
  auto reply = call("ask", ask_payload(5));
  // A failed answer is still a successful call: the reply is null, and the failure travels only in
  // the channel.
  EXPECT_TRUE(reply.json.is_null()) << reply.error;
  // Comparing the whole list also shows that no "sources", "lit" or "done" goes with the error.
  EXPECT_EQ(records(5), (std::vector<json>{{{"kind", "error"}, {"message", "Ollama said no: it broke"}}}));
}

// The real Ollama client against a loopback server that refuses: its whole-chain text.
TEST_F(AskTest, LocalClientFailureReachesTheStream) {
  // No chat maker is set in this test, so the ask builds the real client.
  testing::HttpServer server;
  server.push(testing::HttpServer::Response::of(500, R"({"error":"model melted"})"));
  use_ollama("m", server.url());
  auto reply = call("ask", ask_payload(5));
  EXPECT_TRUE(reply.json.is_null()) << reply.error;
  auto r = records(5);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0]["kind"], "error");
  EXPECT_NE(r[0]["message"].get<std::string>().find("model melted"), std::string::npos)
      << r[0].dump();
  // One request in all: the client does not try again after the 500.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/chat");
}

TEST_F(AskTest, NewerAskSilencesTheOlder) {
  use_ollama();
  auto gate = std::make_shared<GatedChat::Gate>();
  script_models({{{text({"old answer"})}, gate}, {{text({"new answer"})}, nullptr}});
  start_ask(ask_payload(1));
  // This wait also settles which script goes to which ask: the first has already taken models_[0]
  // by the time the second starts.
  gate->wait_entered();
  start_ask(ask_payload(2, "Second?"));
  // The second runs to its end while the first still waits.
  for (int i = 0; i < 500 && (kinds(2).empty() || kinds(2).back() != "done"); ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(kinds(2), (std::vector<std::string>{"token", "sources", "lit", "done"}));
  // Only now does the outdated model speak its "old answer". The empty channel below shows that
  // the late text and the closing records are all dropped.
  gate->release();
  host_->wait_for_tasks();
  EXPECT_TRUE(records(1).empty()) << records(1).size();
  // The outdated ask ends with a null reply as well, not with an error.
  for (const auto& r : host_->replies()) EXPECT_TRUE(r.reply.json.is_null()) << r.reply.error;
}

TEST_F(AskTest, CancelBeforeTheFirstRecordSilencesEverything) {
  use_ollama();
  auto gate = std::make_shared<GatedChat::Gate>();
  script_models({{{text({"never shown"})}, gate}});
  start_ask(ask_payload(1));
  gate->wait_entered();
  // Synchronous: answered at once, while the ask still waits.
  commands::Dispatcher::dispatch(*host_, host_->call("answer_cancel", json::object()));
  // A single reply shows that the cancel did not wait for the ask, which is still at the gate.
  ASSERT_EQ(host_->replies().size(), 1u);
  EXPECT_EQ(host_->replies()[0].name, "answer_cancel");
  gate->release();
  host_->wait_for_tasks();
  EXPECT_TRUE(records(1).empty());
  auto replies = host_->replies();
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].name, "ask");
  EXPECT_EQ(replies[1].reply.kind, desk::Reply::Kind::Json);
  EXPECT_TRUE(replies[1].reply.json.is_null());
}

TEST_F(AskTest, MalformedHistoryRejectsBeforeTheGenerationMoves) {
  // The arguments are decoded before a new generation is taken, so a malformed call cannot silence
  // an answer that is still running.
  const auto before = state_->answer_generation().load();
  // Three faults: an object without "answer", a pair with only its question, and a source id that
  // is a number.
  for (const json& history : {json::array({json{{"question", "q"}}}),
                              json::array({json::array({"q"})}),
                              json::array({json{{"question", "q"}, {"answer", "a"}, {"sources", {1}}}})}) {
    auto e = error_of("ask", ask_payload(1, "q", history));
    EXPECT_TRUE(e.starts_with("invalid args `history` for command `ask`")) << e;
  }
  EXPECT_EQ(state_->answer_generation().load(), before);
  EXPECT_TRUE(records(1).empty());
}

// History reaches the model (a deleted note's id skipped); `resume` is ignored on this road.
TEST_F(AskTest, HistoryBecomesTheThread) {
  note("Fig", "Figs.");
  auto id = state_->m()->find_note(std::nullopt, "Fig");
  // Two checks in one: the lookup did not fail, and it found a note.
  ASSERT_TRUE(id && *id);
  // Copied before the deletion, so that the history can name a note that no longer exists.
  const std::string fig_id = (*id)->id;
  ASSERT_TRUE(call("delete_note", json{{"path", (*id)->path}}).kind == desk::Reply::Kind::Json);
  use_ollama();
  script_models({{{text({"ok"})}, nullptr}});
  // A turn may be an object, whose unknown key "x" is ignored, or a [question, answer] pair.
  json history = json::array({json{{"question", "q0"}, {"answer", "a0"}, {"sources", {fig_id, "nope"}}, {"x", 1}},
                              json::array({"q1", "a1"})});
  auto reply = call("ask", ask_payload(3, "q2", history, "session-1"));
  EXPECT_TRUE(reply.json.is_null()) << reply.error;
  EXPECT_EQ(kinds(3).back(), "done");
  ASSERT_EQ(requests_.size(), 1u);
  const auto& msgs = requests_[0]->at(0).messages;
  // Two earlier turns give two messages each and the new question gives one: 2 x 2 + 1 = 5. The
  // two ids that find nothing add no message.
  ASSERT_EQ(msgs.size(), 5u);
  EXPECT_EQ(std::get<ask::UserMessage>(msgs[0]).text, "q0");
  EXPECT_EQ(std::get<ask::AssistantMessage>(msgs[1]).text, "a0");
  EXPECT_EQ(std::get<ask::UserMessage>(msgs[2]).text, "q1");
  EXPECT_EQ(std::get<ask::AssistantMessage>(msgs[3]).text, "a1");
  EXPECT_EQ(std::get<ask::UserMessage>(msgs[4]).text, "q2");
}

// These asks run without a usable writer, so the page gets "sources", "lit" and "done" but no
// tokens.
class PlainAskTest : public AskTest {};

TEST_F(PlainAskTest, NoHits) {
  // The order counts: round 0 needs the untouched settings, and round 1 changes them for the rest
  // of the test.
  for (auto setup : {0, 1}) {
    SCOPED_TRACE(setup);
    if (setup == 1) use_ollama(std::nullopt, "http://127.0.0.1:1");  // an address, no model
    // The host keeps the messages of both rounds, so each round needs its own channel, 10 and 11.
    const std::uint64_t ch = 10 + setup;
    EXPECT_TRUE(call("ask", ask_payload(ch, "zyzzyva")).json.is_null());
    // Without a hit, "sources" and "lit" are still sent, with empty lists.
    EXPECT_EQ(records(ch), (std::vector<json>{{{"kind", "sources"}, {"notes", json::array()}},
                                              {{"kind", "lit"}, {"trace", json::array()}},
                                              {{"kind", "done"}}}));
  }
}

TEST_F(PlainAskTest, AtMostEightDistinctSources) {
  // Ten notes match and eight are kept. Mango then matches in three sections but must come out as
  // one source, because a note is listed once however many of its parts match.
  for (int i = 0; i < 10; ++i) note(fmt::format("Kiwi {}", i), "kiwi kiwi kiwi");
  note("Mango", "## One\n\nmango here\n\n## Two\n\nmango there\n\n## Three\n\nmango everywhere");
  EXPECT_TRUE(call("ask", ask_payload(1, "kiwi")).json.is_null());
  auto r = records(1);
  ASSERT_EQ(kinds(1), (std::vector<std::string>{"sources", "lit", "done"}));
  const json& notes = r[0]["notes"];
  ASSERT_EQ(notes.size(), 8u);
  std::set<std::string> ids;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Source numbers start at 1 and follow the list's order.
    EXPECT_EQ(notes[i]["n"], i + 1);
    ids.insert(notes[i]["note_id"]);
  }
  EXPECT_EQ(ids.size(), 8u);
  EXPECT_FALSE(r[1]["trace"].empty());
  // Every record and every step in it keeps the order its fields are listed in, "kind" first.
  const std::vector<std::string> text = wire(1);
  EXPECT_TRUE(text[0].starts_with(R"({"kind":"sources","notes":[{"n":1,"note_id":)")) << text[0];
  EXPECT_TRUE(text[1].starts_with(R"({"kind":"lit","trace":[{"from":)")) << text[1];
  // Plain json would sort these keys into from, strength, to, via and hide the order that was
  // sent.
  const auto lit = nlohmann::ordered_json::parse(text[1]);
  std::vector<std::string> step_keys;
  for (const auto& item : lit["trace"][0].items()) step_keys.push_back(item.key());
  EXPECT_EQ(step_keys, (std::vector<std::string>{"from", "to", "strength", "via"}));

  EXPECT_TRUE(call("ask", ask_payload(2, "mango")).json.is_null());
  auto m = records(2);
  ASSERT_EQ(m.size(), 3u);
  ASSERT_EQ(m[0]["notes"].size(), 1u);
  EXPECT_EQ(m[0]["notes"][0]["title"], "Mango");
}

TEST(WithHistory, Layout) {
  // The heading is written even when there are no earlier turns.
  EXPECT_EQ(with_history({}, "  Why? \n"), "Earlier in this chat:\n\nNow: Why?");
  // The second turn's source "x" must not show up in the text: only questions and answers are
  // written out.
  std::vector<HistoryTurn> turns{{" q0 ", "\ta0\n", {}}, {"q1", "a1", {"x"}}};
  EXPECT_EQ(with_history(turns, "Q"),
            "Earlier in this chat:\n\nQ: q0\nA: a0\n\nQ: q1\nA: a1\n\nNow: Q");
}

// The Claude Code road with the fake `claude`.
class ClaudeCodeAskTest : public AskTest {
 protected:
  // The environment members below are set before this body runs, since members are constructed
  // first.
  ClaudeCodeAskTest() {
    auto program = testing::install_fake_claude(dir_ / "bin");
    EXPECT_TRUE(state_->settings_store().update([&](settings::Settings& s) {
      s.answer_provider = settings::Provider::ClaudeCode;
      s.claude_code_command = program.string();
    }));
  }
  // One entry per start of the fake, in order, with its arguments, standard input and working
  // folder.
  std::vector<json> runs() { return testing::fake_claude_runs(dir_ / "claude.log"); }

  quorvane::testing::ScopedEnv log_{"FAKE_CLAUDE_LOG", (dir_ / "claude.log").string()};
  quorvane::testing::ScopedEnv out_{"FAKE_CLAUDE_OUT", std::nullopt};
  // With exit status 1 below, each run fails as if its session were lost, unless a test changes
  // this. The retry fails too, so the tests can count how many runs are made.
  quorvane::testing::ScopedEnv err_{"FAKE_CLAUDE_ERR",
                                    "Error: No conversation found with session ID: s-1"};
  quorvane::testing::ScopedEnv exit_{"FAKE_CLAUDE_EXIT", "1"};
  quorvane::testing::ScopedEnv then_{"FAKE_CLAUDE_THEN", std::nullopt};
};

TEST_F(ClaudeCodeAskTest, LostSessionIsRetriedOnceWithTheChatReplayed) {
  json history = json::array({json{{"question", " q0 "}, {"answer", "a0"}}});
  auto reply = call("ask", ask_payload(1, "  Now what?", history, "s-1"));
  EXPECT_TRUE(reply.json.is_null()) << reply.error;
  auto r = runs();
  // The second run fails with the same words, and still no third follows.
  ASSERT_EQ(r.size(), 2u);
  // Dumped as JSON text, so that "--resume" and its value can be found as neighbouring arguments.
  const auto argv0 = r[0]["argv"].dump(), argv1 = r[1]["argv"].dump();
  EXPECT_NE(argv0.find("\"--resume\",\"s-1\""), std::string::npos) << argv0;
  EXPECT_EQ(argv1.find("--resume"), std::string::npos) << argv1;
  // A resumed session already knows the chat, so the first run gets only the trimmed question; the
  // retry starts without a session and must carry the earlier turns itself.
  EXPECT_EQ(r[0]["stdin"], "Now what?");
  EXPECT_EQ(r[1]["stdin"], "Earlier in this chat:\n\nQ: q0\nA: a0\n\nNow: Now what?");
  EXPECT_EQ(r[1]["cwd"], (*host_->app_data_dir() / "ask").string());
  auto rec = records(1);
  // Only one error reaches the page, although two runs failed.
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["kind"], "error");
  EXPECT_NE(rec[0]["message"].get<std::string>().find("No conversation found"), std::string::npos);
}

// The same with the real `claude` (offline, against the loopback model service): the lost
// session fails with Claude Code's own words, the retry goes without --resume and carries the
// replayed chat, and the page gets the answer.
TEST_F(AskTest, RealClaudeLostSessionIsRetriedWithoutResume) {
  // A missing program fails the test instead of skipping it.
  if (auto why = quorvane::testing::OfflineClaude::missing()) FAIL() << *why;
  quorvane::testing::MessagesServer model(
      dir_ / "model", json{{"replies", {{{"text", "Kiwi is in the fridge."}}}}});
  quorvane::testing::OfflineClaude claude(dir_ / "claude", model);
  // Logs each run's words, then becomes the real program.
  const auto wrapper = dir_ / "bin" / "claude";
  // "$*" joins the arguments into one log line, so lines can be counted as runs, while "$@" passes
  // them on unchanged. With `exec` the real program takes over the shell's streams and its exit
  // status.
  testing::write_file(wrapper,
                      "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + (dir_ / "runs.log").string() +
                          "'\nexec '" + claude.program().string() + "' \"$@\"\n",
                      std::filesystem::perms(0755));
  ASSERT_TRUE(state_->settings_store().update([&](settings::Settings& s) {
    s.answer_provider = settings::Provider::ClaudeCode;
    s.claude_code_command = wrapper.string();
  }));
  const std::string lost = "3f1c2d4e-0000-4000-8000-000000000000";
  json history = json::array({json{{"question", "Where is the kiwi?"}, {"answer", "Unknown."}}});
  auto reply = call("ask", ask_payload(1, "And now?", history, lost));
  EXPECT_TRUE(reply.json.is_null()) << reply.error;

  const std::string runs = testing::read_file(dir_ / "runs.log");
  // The start of the second line. Had nothing been logged, npos + 1 would wrap to 0, and the count
  // below would stop the test.
  const auto second = runs.find('\n') + 1;
  ASSERT_EQ(std::count(runs.begin(), runs.end(), '\n'), 2) << runs;
  EXPECT_NE(runs.substr(0, second).find("--resume " + lost), std::string::npos) << runs;
  EXPECT_EQ(runs.find("--resume", second), std::string::npos) << runs;
  const std::string asked = quorvane::testing::conversation_text(model);
  EXPECT_NE(asked.find("Q: Where is the kiwi?"), std::string::npos) << asked;
  auto k = kinds(1);
  ASSERT_FALSE(k.empty());
  EXPECT_EQ(k.back(), "done");
  // The first run's failure stays hidden, because the retry succeeded.
  EXPECT_EQ(std::count(k.begin(), k.end(), "error"), 0);
  std::string tokens;
  for (const auto& r : records(1))
    if (r["kind"] == "token") tokens += r["text"].get<std::string>();
  EXPECT_EQ(tokens, "Kiwi is in the fridge.");
}

// A model service that breaks off the answer's stream (Claude Code then asks again without
// streaming): the records the page gets still end with the whole answer, its sources and
// lit notes, then "done".
TEST_F(AskTest, RealClaudeBrokenStreamEndsWithTheWholeAnswer) {
  if (auto why = quorvane::testing::OfflineClaude::missing()) FAIL() << *why;
  note("Kiwi", "Kiwi keeps in the fridge.");
  const std::string whole = "Kiwi is in the fridge, says [[Kiwi]].";
  // The first reply breaks off its stream with an error; the second gives the same text whole.
  quorvane::testing::MessagesServer model(
      dir_ / "model",
      json{{"replies", {{{"text", whole}, {"break", "overloaded_error"}}, {{"text", whole}}}}});
  quorvane::testing::OfflineClaude claude(dir_ / "claude", model);
  ASSERT_TRUE(state_->settings_store().update([&](settings::Settings& s) {
    s.answer_provider = settings::Provider::ClaudeCode;
    s.claude_code_command = claude.program().string();
  }));
  auto reply = call("ask", ask_payload(1, "Where is the kiwi?"));
  EXPECT_TRUE(reply.json.is_null()) << reply.error;
  // Rebuilds what the page would show: tokens add up, and "discard" throws away the text so far.
  // Without that step the broken attempt's text could be counted twice.
  std::string text;
  std::vector<std::string> after;
  for (const auto& r : records(1)) {
    const std::string kind = r["kind"];
    if (kind == "discard") text.clear();
    if (kind == "token") text += r["text"].get<std::string>();
    if (kind != "token" && kind != "discard" && kind != "step") after.push_back(kind);
  }
  EXPECT_EQ(text, whole);
  // On this road a "session" record comes between "lit" and "done", so from the end "sources" is
  // at size - 4 and "lit" at size - 3.
  EXPECT_EQ(after, (std::vector<std::string>{"sources", "lit", "session", "done"}));
  const auto rec = records(1);
  const json& sources = rec[rec.size() - 4]["notes"];
  ASSERT_EQ(sources.size(), 1u) << sources.dump();
  EXPECT_EQ(sources[0]["title"], "Kiwi");
  const json& lit = rec[rec.size() - 3]["trace"];
  ASSERT_FALSE(lit.empty());
  EXPECT_EQ(lit[0]["to"], sources[0]["note_id"]);
}

TEST_F(ClaudeCodeAskTest, NoRetryWithoutResume) {
  auto reply = call("ask", ask_payload(1, "q"));
  EXPECT_TRUE(reply.json.is_null()) << reply.error;
  // The error is the same lost-session text, but with no session to drop there is nothing to
  // retry.
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(kinds(1), (std::vector<std::string>{"error"}));
}

TEST_F(ClaudeCodeAskTest, DataFolderFailureRejectsTheCall) {
  // Without both variables the data folder cannot be worked out. The call itself is then rejected,
  // before any record is sent or `claude` is started.
  vars_.erase("XDG_DATA_HOME");
  vars_.erase("HOME");
  auto e = error_of("ask", ask_payload(1, "q"));
  EXPECT_FALSE(e.starts_with("<json")) << e;
  EXPECT_TRUE(records(1).empty());
  EXPECT_TRUE(runs().empty());
}

// Saving an answer.
TEST(AnswerTitle, Rule) {
  // Each of the 80 characters takes two bytes, 160 in all, so a cut that counted bytes would keep
  // only 40 of them.
  const std::string e80 = [] { std::string s; for (int i = 0; i < 80; ++i) s += "\u00e9"; return s; }();
  const std::string e100 = e80 + std::string(20, 'x');
  for (auto [question, title] : std::vector<std::pair<std::string, std::string>>{
           {"Why?", "Why"}, {"Why ?", "Why "}, {"??", ""}, {"  Why not??  ", "Why not"},
           {std::string(100, 'a'), std::string(80, 'a')}, {e100, e80}}) {
    EXPECT_EQ(answer_title(question), title) << question;
  }
}

class SaveAnswerTest : public testing::CommandFixture {
 protected:
  // Saves through the dispatcher and returns the text of the file written, found by the reply's
  // path under the cortex root. `summary`, when given, receives the whole reply.
  std::string saved(json payload, json* summary = nullptr) {
    auto reply = call("save_answer", std::move(payload));
    EXPECT_EQ(reply.kind, desk::Reply::Kind::Json) << reply.error;
    if (summary) *summary = json::parse(reply.json.dump());
    return read_file(root() / reply.json["path"].get<std::string>());
  }
};

TEST_F(SaveAnswerTest, ClaudeCodeAnswerBodyIsExact) {
  json summary;
  auto text = saved(json{{"question", " Why? "},
                         {"answer", "Because.\nReally.\n"},
                         {"sources", {" Alpha ", "Beta"}},
                         {"session", {{"agent", "Claude Code"}, {"id", "s-1"}, {"resume", "claude --resume s-1"}}}},
                    &summary);
  EXPECT_EQ(summary["title"], "Why");
  EXPECT_NE(text.find("kind: insight"), std::string::npos) << text;
  EXPECT_NE(text.find("agent:quorvane-app"), std::string::npos) << text;
  // The title loses its "?" but the "Asked:" line keeps it. The question, the source names and the
  // end of the answer are trimmed, so exactly one blank line comes before "Sources:".
  const std::string body =
      "# Why\n\nAsked: Why?\n\nBecause.\nReally.\n\nSources:\n- [[Alpha]]\n- [[Beta]]\n\n"
      "Claude Code session: `s-1`\n\nResume it in a terminal:\n\n```\nclaude --resume s-1\n```\n";
  // Only the end is compared, because the note's metadata stands before the body.
  EXPECT_TRUE(text.ends_with(body)) << text;
  EXPECT_TRUE(summary["path"].get<std::string>().starts_with("memory/")) << summary.dump();
}

TEST_F(SaveAnswerTest, BodyVariants) {
  EXPECT_EQ(ask::memory_text("Q", "A", {}, std::nullopt), "Asked: Q\n\nA\n");
  // The agent's name is written as given, spaces included, and without a resume command the
  // terminal block is left out.
  EXPECT_EQ(ask::memory_text("Q", "A", {}, ask::Session{" Agent ", "i", std::nullopt}),
            "Asked: Q\n\nA\n\n Agent  session: `i`\n");
  EXPECT_TRUE(saved(json{{"question", "Plain"}, {"answer", "A"}, {"sources", json::array()},
                         {"session", nullptr}})
                  .ends_with("# Plain\n\nAsked: Plain\n\nA\n"));
  json summary;
  saved(json{{"question", "??"}, {"answer", "Tides follow the moon."}, {"sources", json::array()},
             {"session", nullptr}},
        &summary);
  EXPECT_FALSE(summary["title"].get<std::string>().empty());
  // A session without an "id" is refused while the arguments are decoded, and the error names the
  // argument.
  EXPECT_TRUE(error_of("save_answer", json{{"question", "q"}, {"answer", "a"}, {"sources", json::array()},
                                           {"session", {{"agent", "x"}}}})
                  .starts_with("invalid args `session`"));
}

}  // namespace
}  // namespace quorvane::app
