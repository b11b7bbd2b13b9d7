/*
 * Runs whole asks through answer, with a real index and a scripted model, to check what happens
 * once the model refuses tools. The first scripted turn is that refusal, so request 0 is the
 * attempt with tools and request 1 the one whose prompt holds the passages. Results are read from
 * three places: the returned outcome, the recorded event lines and the thread, which must change
 * only when an answer is completed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ask/agent.h"
#include "core/ask/search.h"
#include "core/ask/testing/notes_cortex.h"
#include "core/ask/testing/scripted_chat.h"

namespace quorvane::ask {
namespace {

using testing::call;
using testing::NotesCortex;
using testing::RecordingSink;
using testing::ScriptedChat;
using testing::ScriptedTurn;
using ::testing::ElementsAre;

class AskWithoutTools : public ::testing::Test {
 protected:
  AskWithoutTools() : q_(c_.open()) {}

  // Asks with a model whose first turn refuses the tools and whose second is `then`.
  Outcome ask(std::string_view question, ScriptedTurn then, RecordingSink& events) {
    // A new model for each ask restarts the request numbering at 0. It is kept in the fixture so
    // that its requests can be read after the call.
    model_ = std::make_unique<ScriptedChat>(std::vector<ScriptedTurn>{
        ScriptedTurn{{}, {}, TurnError::cannot_use_tools()}, std::move(then)});
    return answer(q_, std::nullopt, *model_, thread_, question, events.sink());
  }
  // The question is the last message, after those of earlier turns. The reference points into
  // model_, so it is valid only until the next ask.
  const std::string& prompt() const {
    return std::get<UserMessage>(model_->requests().at(1).messages.back()).text;
  }

  // Must stay declared before q_: members are initialized in declaration order, and q_ is bound to
  // what c_.open() returns.
  NotesCortex c_;
  Quorvane& q_;
  Thread thread_;
  std::unique_ptr<ScriptedChat> model_;
};

// A refusal of tools in the first turn hands the question to one turn without tools whose
// user message holds the passages found.
TEST_F(AskWithoutTools, PassagesGoIntoThePrompt) {
  RecordingSink events;
  EXPECT_EQ(ask(" caravan ", ScriptedTurn{{"By [[Trip]]."}, {call("search", "x")}}, events),
            Outcome(Answer{"By [[Trip]].", {{1, "trip", "Trip.md", "Trip"}}}));
  // Expected twice: first as the weight of an opened note, then as the strength of a cited one.
  // Uncited, the note would end at 0.3.
  const std::string lit_trip =
      R"({"kind":"lit","trace":[{"from":null,"to":"trip","strength":1.0,"via":false}]})";
  EXPECT_THAT(events.lines,
              ElementsAre(R"({"kind":"step","label":"Searching “caravan”"})", lit_trip,
                          R"({"kind":"token","text":"By [[Trip]]."})",
                          R"({"kind":"sources","notes":[{"n":1,"note_id":"trip","path":"Trip.md","title":"Trip"}]})",
                          lit_trip));
  EXPECT_TRUE(model_->requests().at(1).tools.empty());
  EXPECT_EQ(model_->requests().at(1).system, model_->requests().at(0).system);
  EXPECT_EQ(prompt(),
            "Notes:\n\n## Trip \u203a Day 1\nDrive to the coast with the caravan. [[Packing]]\n"
            "\nQuestion: caravan");
  EXPECT_EQ(thread_.turns.back(), (Turn{"caravan", "By [[Trip]]."}));
}

TEST_F(AskWithoutTools, AtMostSixPassages) {
  // There must be more hits than the six places, or the count below would prove no limit.
  ASSERT_EQ(search(q_, std::nullopt, "shed", 0.5).size(), 8u);
  RecordingSink events;
  ASSERT_TRUE(std::holds_alternative<Answer>(ask("shed", ScriptedTurn{{"a"}}, events)));
  std::size_t sections = 0;
  for (std::size_t at = prompt().find("\n## "); at != std::string::npos;
       at = prompt().find("\n## ", at + 1))
    ++sections;
  EXPECT_EQ(sections, 6u);
}

TEST_F(AskWithoutTools, NothingFound) {
  RecordingSink events;
  ASSERT_TRUE(std::holds_alternative<Answer>(ask("zebra", ScriptedTurn{{"a"}}, events)));
  EXPECT_EQ(prompt(), "(A search of the notes found nothing.)\n\nQuestion: zebra");
  EXPECT_EQ(events.lines.at(1), R"({"kind":"lit","trace":[]})");
}

TEST_F(AskWithoutTools, ASecondRefusalFails) {
  RecordingSink events;
  EXPECT_EQ(ask("caravan", ScriptedTurn{{}, {}, TurnError::cannot_use_tools()}, events),
            Outcome(Failed{"the model can't answer"}));
  // The failure returns before finish, so neither sources nor a second lit is sent and no turn is
  // appended.
  EXPECT_EQ(events.lines.size(), 2u);  // the step and the lit
  EXPECT_TRUE(thread_.turns.empty());

  RecordingSink again;
  EXPECT_EQ(ask("caravan", ScriptedTurn{{}, {}, TurnError::with_message("offline")}, again),
            Outcome(Failed{"offline"}));
}

TEST_F(AskWithoutTools, RefusedEventsStop) {
  // A one-piece answer offers five events: step, lit, token, sources, lit. Each is refused once,
  // and even the fifth comes before the thread is changed.
  for (std::size_t refuse = 1; refuse <= 5; ++refuse) {
    RecordingSink events(refuse);
    EXPECT_EQ(ask("caravan", ScriptedTurn{{"a"}}, events), Outcome(Stopped{})) << refuse;
    EXPECT_EQ(events.lines.size(), refuse);
    EXPECT_TRUE(thread_.turns.empty());
  }
}

}  // namespace
}  // namespace quorvane::ask
