#include "core/ask/agent.h"

#include <clocale>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ask/internal/note_tools.h"
#include "core/ask/testing/notes_cortex.h"
#include "core/ask/testing/scripted_chat.h"
#include "core/util/testing/scratch.h"

namespace quorvane::ask {
namespace {

using testing::call;
using testing::NotesCortex;
using testing::RecordingSink;
using testing::ScriptedChat;
using testing::ScriptedTurn;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kLitPlan =
    R"({"kind":"lit","trace":[{"from":null,"to":"plan","strength":1.0,"via":false}]})";

// The tool results the engine sent back in the request of turn `turn` (from 1).
std::vector<std::string> tool_results(const ScriptedChat& model, std::size_t turn) {
  std::vector<std::string> out;
  for (const auto& m : model.requests().at(turn - 1).messages) {
    if (const auto* r = std::get_if<ToolResult>(&m)) out.push_back(r->text);
  }
  return out;
}

class AskAnswer : public ::testing::Test {
 protected:
  AskAnswer() : q_(c_.open()) {}

  Outcome ask(ScriptedChat& model, std::string_view question, RecordingSink& events) {
    return answer(q_, std::nullopt, model, thread_, question, events.sink());
  }

  NotesCortex c_;
  Quorvane& q_;
  Thread thread_;
};

// An answer without tool calls streams its tokens and ends with "sources" and "lit". The
// trace holds only notes the answer's ledgers know: a note cited straight from the index is
// a source but is not lit.
TEST_F(AskAnswer, ImmediateAnswer) {
  thread_ = Thread::restore({{"earlier", "before"}}, {});
  ScriptedChat model({ScriptedTurn{{"It is in ", "[[Plan]]. "}}});
  RecordingSink events;
  EXPECT_EQ(ask(model, "  Where is the shed?\n", events),
            Outcome(Answer{"It is in [[Plan]].", {{1, "plan", "notes/Plan.md", "Plan"}}}));
  EXPECT_THAT(events.lines,
              ElementsAre(R"({"kind":"token","text":"It is in "})",
                          R"({"kind":"token","text":"[[Plan]]. "})",
                          R"({"kind":"sources","notes":[{"n":1,"note_id":"plan","path":"notes/Plan.md","title":"Plan"}]})",
                          R"({"kind":"lit","trace":[]})"));
  ASSERT_EQ(model.requests().size(), 1u);
  const auto& request = model.requests()[0];
  EXPECT_THAT(request.system, StartsWith("You answer the user's questions from their own notes"));
  EXPECT_EQ(request.tools, tools());
  EXPECT_EQ(request.messages,
            (std::vector<Message>{UserMessage{"earlier"}, AssistantMessage{"before", {}},
                                  UserMessage{"Where is the shed?"}}));
  EXPECT_EQ(thread_.turns.back(), (Turn{"Where is the shed?", "It is in [[Plan]]."}));
}

// Text written before tool calls is discarded; calls without text need no discard. Each call
// sends its step after it ran, and each tool turn ends with a "lit".
TEST_F(AskAnswer, ToolTurnsStepDiscardAndLight) {
  ScriptedChat model({
      ScriptedTurn{{"Let me look."}, {call("read_note", {{"note", " Plan "}})}},
      ScriptedTurn{{}, {call("links", {{"path", "Plan"}})}},
      ScriptedTurn{{"Done."}},
  });
  RecordingSink events;
  EXPECT_EQ(ask(model, "q", events), Outcome(Answer{"Done.", {}}));
  const std::string lit_plan_opened =
      R"({"kind":"lit","trace":[{"from":null,"to":"plan","strength":0.3,"via":false}]})";
  EXPECT_THAT(events.lines,
              ElementsAre(R"({"kind":"token","text":"Let me look."})", R"({"kind":"discard"})",
                          R"({"kind":"step","label":"Reading Plan"})", kLitPlan,
                          R"({"kind":"step","label":"Following links from Plan"})", kLitPlan,
                          R"({"kind":"token","text":"Done."})", R"({"kind":"sources","notes":[]})",
                          lit_plan_opened));

  const std::string links =
      "Links to: Budget; Trip\n"
      "Linked from: Budget; Door; Floor; Garden; Lock; Paint; Roof; Window";
  EXPECT_THAT(tool_results(model, 2),
              ElementsAre("# Plan\nPath: notes/Plan.md\nStatus: needs-review\n\n"
                          "# Plan\n\nThe shed plan overview.\n\n## Goals\n\n"
                          "Build the garden shed by spring.\nSee [[Budget]] and [[Trip]].\n\n" +
                          links));
  EXPECT_THAT(tool_results(model, 3).back(), "Plan (notes/Plan.md)\n" + links);
  // The assistant message keeps the turn's text and calls.
  EXPECT_EQ(model.requests()[1].messages[1],
            Message(AssistantMessage{"Let me look.", {call("read_note", {{"note", " Plan "}})}}));
}

// Only six calls of one turn run; the rest are refused, and every call gets its result.
TEST_F(AskAnswer, SevenCallsInOneTurn) {
  std::vector<ToolCall> calls;
  for (int i = 0; i < 7; ++i) calls.push_back(call("x", nullptr, "c" + std::to_string(i)));
  ScriptedChat model({ScriptedTurn{{}, calls}, ScriptedTurn{{"ok"}}});
  RecordingSink events;
  ASSERT_TRUE(std::holds_alternative<Answer>(ask(model, "q", events)));
  EXPECT_EQ(std::count(events.lines.begin(), events.lines.end(),
                       R"({"kind":"step","label":"Tried “x”"})"),
            6);
  const auto results = tool_results(model, 2);
  ASSERT_EQ(results.size(), 7u);
  EXPECT_EQ(results[5], "There is no tool called “x”.");
  EXPECT_EQ(results[6], "Too many tool calls at once; make fewer.");
}

// Turns 1 to 5 offer the tools, turn 6 none; calls are still carried out whenever made.
TEST_F(AskAnswer, TurnSixOffersNoTools) {
  std::vector<ScriptedTurn> script(6, ScriptedTurn{{}, {call("search", {{"query", "zebra"}})}});
  script.push_back(ScriptedTurn{{"none"}});
  ScriptedChat model(script);
  RecordingSink events;
  ASSERT_TRUE(std::holds_alternative<Answer>(ask(model, "q", events)));
  ASSERT_EQ(model.requests().size(), 7u);
  for (std::size_t i = 0; i < 7; ++i)
    EXPECT_EQ(model.requests()[i].tools.size(), i < 5 ? 3u : 0u) << "turn " << i + 1;
  EXPECT_THAT(tool_results(model, 7), ::testing::Each("No notes match. Try other words."));
}

// The search tool lists at most eight notes with status, path, heading and a one-line
// snippet without match markers.
TEST_F(AskAnswer, SearchToolListsNotes) {
  ScriptedChat model({ScriptedTurn{{}, {call("search", {{"query", "shed"}})}},
                      ScriptedTurn{{}, {call("search", "  spring  ")}}, ScriptedTurn{{"a"}}});
  RecordingSink events;
  ASSERT_TRUE(std::holds_alternative<Answer>(ask(model, "q", events)));
  EXPECT_EQ(events.lines[0], R"({"kind":"step","label":"Searching “shed”"})");
  const std::string listed = tool_results(model, 2).at(0);
  std::vector<std::string> numbers;
  for (std::size_t at = 0; at < listed.size(); at = listed.find('\n', at) + 1) {
    if (listed[at] != ' ') numbers.push_back(listed.substr(at, listed.find('.', at) - at));
    if (listed.find('\n', at) == std::string::npos) break;
  }
  EXPECT_THAT(numbers, ElementsAre("1", "2", "3", "4", "5", "6", "7", "8"));
  EXPECT_THAT(listed, HasSubstr(". Budget (notes/Budget.md)\n   Four hundred euros for the "
                                "shed. [[Plan]]\n"));
  EXPECT_THAT(listed, Not(HasSubstr("\u0002")));

  EXPECT_EQ(tool_results(model, 3).back(),
            "1. Plan [needs-review] (notes/Plan.md) \u203a Plan \u203a Goals\n"
            "   Build the garden shed by spring. See [[Budget]] and [[Trip]].\n");
  // Both searches' notes are in the ledger: the last lit holds the eight, weighted as found.
  EXPECT_THAT(events.lines.back(), HasSubstr(R"("strength":0.08)"));
}

// Tool failures become result texts with their own step labels.
TEST_F(AskAnswer, ToolFailuresAreResultTexts) {
  ScriptedChat model({ScriptedTurn{{},
                                   {call("search", {{"query", " "}}), call("read_note", "Nobody"),
                                    call("links", {{"n", 1}}), call("Search", {})}},
                      ScriptedTurn{{"a"}}});
  RecordingSink events;
  ASSERT_TRUE(std::holds_alternative<Answer>(ask(model, "q", events)));
  EXPECT_THAT(std::vector(events.lines.begin(), events.lines.begin() + 4),
              ElementsAre(R"({"kind":"step","label":"Searching “”"})",
                          R"({"kind":"step","label":"Looking for “Nobody”"})",
                          R"({"kind":"step","label":"Looking for “”"})",
                          R"({"kind":"step","label":"Tried “Search”"})"));
  EXPECT_THAT(tool_results(model, 2),
              ElementsAre("Give a query to search for.",
                          "There is no note called “Nobody”. Search for it.",
                          "There is no note called “”. Search for it.",
                          "There is no tool called “Search”."));
}

// A tool's argument: its named member when that is a string, else the first string member
// by sorted key, else the input itself when it is a string; trimmed.
TEST(AskToolArgument, ReadsTheFirstFittingString) {
  const std::pair<nlohmann::json, std::string_view> cases[] = {
      {{{"note", " Plan "}}, "Plan"},
      {{{"path", "Plan"}}, "Plan"},
      {"Plan", "Plan"},
      {{{"n", 1}}, ""},
      {{{"note", 5}, {"b", "B"}, {"a", "A"}}, "A"},
      {nlohmann::json::array({"Plan"}), ""},
      {nullptr, ""},
  };
  for (const auto& [input, expected] : cases)
    EXPECT_EQ(internal::argument(input, "note"), expected) << input.dump();
}

// The model's failures: a message fails the answer as it is; a refusal of tools after the
// first turn fails it with a fixed text.
TEST_F(AskAnswer, ModelFailures) {
  {
    ScriptedChat model({ScriptedTurn{{}, {}, TurnError::with_message("rate limited")}});
    RecordingSink events;
    EXPECT_EQ(ask(model, "q", events), Outcome(Failed{"rate limited"}));
  }
  ScriptedChat model({ScriptedTurn{{}, {call("x", nullptr)}}, ScriptedTurn{{}, {call("x", nullptr)}},
                      ScriptedTurn{{}, {}, TurnError::cannot_use_tools()}});
  RecordingSink events;
  EXPECT_EQ(ask(model, "q", events), Outcome(Failed{"the model can't use tools"}));
  EXPECT_TRUE(thread_.turns.empty());
}

// The sink's first false answer ends everything: nothing more is sent, the thread stays.
TEST_F(AskAnswer, RefusedEventsStop) {
  const std::vector<ScriptedTurn> script = {
      ScriptedTurn{{"Hm", "m."}, {call("read_note", "Plan")}},
      ScriptedTurn{{"Done."}},
  };
  // token, token, discard, step, lit, token, sources, lit
  for (std::size_t refuse = 1; refuse <= 8; ++refuse) {
    ScriptedChat model(script);
    RecordingSink events(refuse);
    EXPECT_EQ(ask(model, "q", events), Outcome(Stopped{})) << refuse;
    EXPECT_EQ(events.lines.size(), refuse);
    EXPECT_TRUE(thread_.turns.empty());
  }
  ScriptedChat model(script);
  RecordingSink events(2);
  (void)ask(model, "q", events);
  EXPECT_EQ(model.requests().size(), 1u);  // the model stopped at the refused token
}

// The tools' schemas are sorted JSON maps, so their text is the same on every request.
TEST(AskTools, ThreeFixedTools) {
  const auto offered = tools();
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0].name, "search");
  EXPECT_EQ(offered[0].input_schema.dump(),
            R"({"properties":{"query":{"description":"Words to search for.","type":"string"}},)"
            R"("required":["query"],"type":"object"})");
  EXPECT_EQ(offered[1].name, "read_note");
  EXPECT_EQ(offered[1].description,
            "Read a whole note, with the titles of the notes it links to and that link to it.");
  EXPECT_EQ(offered[2].name, "links");
  EXPECT_EQ(offered[2].input_schema.dump(),
            R"({"properties":{"note":{"description":"The note's title or path.","type":"string"}},)"
            R"("required":["note"],"type":"object"})");
}

// The date is the local one, its weekday in English whatever the locale.
TEST(AskSystemPrompt, EndsWithTheLocalDate) {
  quorvane::testing::ScopedEnv tz("TZ", "QQQ-14");  // fourteen hours east of UTC
  const std::time_t monday_noon_utc = 1797249600;   // 2026-12-14T12:00:00Z
  EXPECT_THAT(system_prompt_at(monday_noon_utc), EndsWith(" Today is Tuesday 2026-12-15."));
  EXPECT_THAT(system_prompt_at(monday_noon_utc),
              StartsWith("You answer the user's questions from their own notes, a cortex"));

  const std::string old_locale = std::setlocale(LC_ALL, nullptr);
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "es_ES.UTF-8", "C.UTF-8"}) {
    if (std::setlocale(LC_ALL, name) == nullptr) continue;
    EXPECT_THAT(system_prompt_at(monday_noon_utc), EndsWith(" Today is Tuesday 2026-12-15."))
        << name;
  }
  std::setlocale(LC_ALL, old_locale.c_str());
  EXPECT_THAT(system_prompt(), EndsWith("."));
}

}  // namespace
}  // namespace quorvane::ask
