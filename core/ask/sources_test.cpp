#include "core/ask/sources.h"

#include <limits>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/ask/testing/notes_cortex.h"
#include "core/ask/testing/scripted_chat.h"

namespace quorvane::ask {
namespace {

using testing::NotesCortex;
using testing::RecordingSink;
using ::testing::ElementsAre;

std::vector<std::string> titles(const std::vector<Source>& sources) {
  std::vector<std::string> out;
  for (const auto& s : sources) out.push_back(std::to_string(s.n) + " " + s.title);
  return out;
}

// Citations become one numbered source per distinct note, found in the ledger first (by link
// key) and in the index otherwise; names that find nothing leave no gap.
TEST(AskSources, OnePerCitedNoteInOrder) {
  NotesCortex c;
  Quorvane& q = c.open();
  Seen seen;
  seen.opened(c.note("plan"));
  const std::pair<std::string_view, std::vector<std::string>> cases[] = {
      {"[[Plan]] and again [[Plan]].", {"1 Plan"}},
      {"[[plan.md]]", {"1 Plan"}},
      {"[[Notes/Plan]]", {"1 Plan"}},
      {"[[PLAN]]", {"1 Plan"}},
      {"[[Trip#Day 1]] and [[Trip|the trip]]", {"1 Trip"}},
      {"[[Nobody]] [[ Budget ]] [[Nowhere]] [[Plan]]", {"1 Budget", "2 Plan"}},
      {"[[Pl\nan]] [[Pl]an]]", {}},
  };
  for (const auto& [text, expected] : cases)
    EXPECT_EQ(titles(sources(q, std::nullopt, text, seen)), expected) << text;

  const auto found = sources(q, std::nullopt, "[[Trip|the trip]]", seen);
  EXPECT_EQ(found, (std::vector<Source>{{1, "trip", "Trip.md", "Trip"}}));
}

// A ledger entry whose title matches wins over the index, even for a name another note has
// as its file name.
TEST(AskSources, TheLedgerComesBeforeTheIndex) {
  NotesCortex c;
  Quorvane& q = c.open();
  Seen seen;
  auto lock = c.note("lock");
  lock.title = "Budget";  // as the ledger saw it
  seen.add(lock, false, 0.1);
  EXPECT_EQ(sources(q, std::nullopt, "[[Budget]]", seen),
            (std::vector<Source>{{1, "lock", "shed/Lock.md", "Budget"}}));
}

// Notes are lit heaviest first, equal weights in ledger order, NaN (in the IEEE total order)
// above every number.
TEST(AskSeenTrace, HeaviestFirstInTotalOrder) {
  NotesCortex c;
  c.put("Lone1.md", "---\nid: lone1\n---\n# Lone1\n");
  c.put("Lone2.md", "---\nid: lone2\n---\n# Lone2\n");
  Quorvane& q = c.open();
  Seen seen;
  seen.add(c.note("lone1"), false, 0.08);
  seen.add(c.note("recipes"), false, 0.45);
  seen.add(c.note("lone2"), false, 0.45);
  seen.add(c.note("plan"), false, std::numeric_limits<double>::quiet_NaN());
  const auto steps = seen.trace(q, std::nullopt, std::nullopt);
  std::vector<std::string> order;
  for (const auto& s : steps) order.push_back(s.to);
  EXPECT_THAT(order, ElementsAre("plan", "recipes", "lone2", "lone1"));
}

class AskFinish : public ::testing::Test {
 protected:
  AskFinish() : q_(c_.open()) {}

  NotesCortex c_;
  Quorvane& q_;
};

// Without citations the sources are empty and the trace weighs opened notes 0.3 and found
// ones 0.08, joined over the links.
TEST_F(AskFinish, NoCitationsLightWhatWasSeen) {
  Thread thread;
  Seen seen;
  const index::NoteSummary trip[] = {c_.note("trip")};
  seen.searched(trip);
  seen.opened(c_.note("budget"));
  RecordingSink events;
  Outcome out = finish(q_, std::nullopt, thread, "q", "  An answer.\n", seen, events.sink());
  EXPECT_EQ(out, Outcome(Answer{"An answer.", {}}));
  EXPECT_THAT(events.lines,
              ElementsAre(R"({"kind":"sources","notes":[]})",
                          R"({"kind":"lit","trace":[)"
                          R"({"from":null,"to":"budget","strength":0.3,"via":false},)"
                          R"({"from":"budget","to":"plan","strength":0.0,"via":true},)"
                          R"({"from":"plan","to":"trip","strength":0.08,"via":false}]})"));
  ASSERT_EQ(thread.turns.size(), 1u);
  EXPECT_EQ(thread.turns[0], (Turn{"q", "An answer."}));
  EXPECT_EQ(thread.seen, seen);
}

// A note read in an earlier turn is found through the thread's ledger when cited now, and
// is lit at full strength; notes only the earlier turns saw stay dark.
TEST_F(AskFinish, CitesNotesOfEarlierTurns) {
  Thread thread = Thread::restore({{"q1", "a1"}}, {});
  thread.seen.opened(c_.note("trip"));
  thread.seen.opened(c_.note("recipes"));
  auto renamed = c_.note("packing");
  renamed.title = "Kit list";  // only the ledger knows it by this name
  thread.seen.add(renamed, true, 1.0);
  RecordingSink events;
  Outcome out = finish(q_, std::nullopt, thread, "q2", "[[Kit list]] and [[Trip]]", Seen{},
                       events.sink());
  ASSERT_TRUE(std::holds_alternative<Answer>(out));
  EXPECT_THAT(
      events.lines,
      ElementsAre(
          R"({"kind":"sources","notes":[{"n":1,"note_id":"packing","path":"Packing.md","title":"Kit list"},)"
          R"({"n":2,"note_id":"trip","path":"Trip.md","title":"Trip"}]})",
          R"({"kind":"lit","trace":[{"from":null,"to":"trip","strength":1.0,"via":false},)"
          R"({"from":"trip","to":"packing","strength":1.0,"via":false}]})"));
  EXPECT_EQ(thread.turns.size(), 2u);
  EXPECT_EQ(thread.seen.entries().size(), 3u);  // nothing new was seen in this answer
}

TEST_F(AskFinish, ThreadKeepsTheLastFiveTurns) {
  Thread thread = Thread::restore(
      {{"q1", "a1"}, {"q2", "a2"}, {"q3", "a3"}, {"q4", "a4"}, {"q5", "a5"}}, {});
  RecordingSink events;
  ASSERT_TRUE(std::holds_alternative<Answer>(
      finish(q_, std::nullopt, thread, "q6", "a6", Seen{}, events.sink())));
  ASSERT_EQ(thread.turns.size(), 5u);
  EXPECT_EQ(thread.turns.front().question, "q2");
  EXPECT_EQ(thread.turns.back(), (Turn{"q6", "a6"}));
}

// A refused "sources" sends no "lit"; a refused event of either kind leaves the thread as
// it was.
TEST_F(AskFinish, RefusedEventsStopAndLeaveTheThread) {
  for (std::size_t refuse : {1u, 2u}) {
    Thread thread = Thread::restore({{"q1", "a1"}}, {});
    const Thread before = thread;
    Seen seen;
    seen.opened(c_.note("plan"));
    RecordingSink events(refuse);
    EXPECT_EQ(finish(q_, std::nullopt, thread, "q", "[[Plan]]", seen, events.sink()),
              Outcome(Stopped{}));
    EXPECT_EQ(events.lines.size(), refuse);
    EXPECT_EQ(thread.turns, before.turns);
    EXPECT_EQ(thread.seen, before.seen);
  }
}

}  // namespace
}  // namespace quorvane::ask
