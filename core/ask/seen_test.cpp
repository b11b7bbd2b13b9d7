/*
 * Checks the rules of the note ledger and of the conversation that carries one. The ledger tests
 * put summaries in through add, opened and searched, then read the entries back or look them up by
 * name. The thread tests rebuild a conversation with Thread::restore and check the turns, ledger
 * and messages that come out. Everything works on summaries made in memory, so no index is opened.
 */
#include "core/ask/seen.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace quorvane::ask {
namespace {

index::NoteSummary note(std::string id, std::string path, std::string title) {
  index::NoteSummary n;
  n.id = std::move(id);
  n.path = std::move(path);
  n.title = std::move(title);
  return n;
}

// An entry keeps its first summary and the largest weight it was given; a NaN never beats a
// number; once opened it stays opened.
TEST(AskSeen, AddKeepsTheLargestWeight) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double first, second, expected;
  };
  // NaN comes both first and second because comparisons with it are false: std::max(0.3, nan)
  // gives 0.3, but std::max(nan, 0.3) gives NaN.
  const Case cases[] = {{0.45, 1.0, 1.0}, {1.0, 0.42, 1.0}, {0.3, nan, 0.3}, {nan, 0.3, 0.3}};
  for (const auto& c : cases) {
    Seen seen;
    seen.add(note("a", "a.md", "A"), false, c.first);
    // Same id but another path and title: entries are matched by id, so this must not become a
    // second one.
    seen.add(note("a", "other.md", "Other"), false, c.second);
    ASSERT_EQ(seen.entries().size(), 1u);
    EXPECT_EQ(seen.entries()[0].weight, c.expected) << c.first << " then " << c.second;
    EXPECT_EQ(seen.entries()[0].note.title, "A");
  }
  Seen seen;
  seen.opened(note("a", "a.md", "A"));
  seen.add(note("a", "a.md", "A"), false, 0.1);
  EXPECT_TRUE(seen.entries()[0].opened);
  EXPECT_EQ(seen.entries()[0].weight, 1.0);
}

TEST(AskSeen, SearchedNotesWeighLessDownTheList) {
  Seen seen;
  const index::NoteSummary notes[] = {note("a", "a.md", "A"), note("b", "b.md", "B"),
                                      note("c", "c.md", "C")};
  seen.searched(notes);
  ASSERT_EQ(seen.entries().size(), 3u);
  EXPECT_DOUBLE_EQ(seen.entries()[0].weight, 0.45);
  // Each place down the list multiplies by 0.93, so the third note gets 0.45 * 0.8649 = 0.389205.
  EXPECT_DOUBLE_EQ(seen.entries()[2].weight, 0.45 * 0.93 * 0.93);
  EXPECT_FALSE(seen.entries()[1].opened);
}

// Names and candidates are compared by link key; titles first, then paths.
TEST(AskSeen, NamedFindsByLinkKey) {
  Seen seen;
  seen.add(note("x", "plan.md", "Something else"), false, 0.1);  // earlier, matches by path
  seen.add(note("p", "notes/Planning.md", "Plan"), false, 0.1);
  // The key of "x" is also "plan", through its path, so a single pass testing title or path per
  // entry would wrongly return it.
  for (std::string_view name : {"Plan", "Notes/Plan.md", "  plan  ", "PLAN.md.md", "a/b/plan"}) {
    const SeenNote* found = seen.named(name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->note.id, "p") << name;
  }
  EXPECT_EQ(seen.named("Planning")->note.id, "p");  // by path, as no title matches
  EXPECT_EQ(seen.named("Plan/"), nullptr);          // the empty key matches no title or path
  EXPECT_EQ(seen.named("Budget"), nullptr);
}

TEST(AskThread, RestoreKeepsTheLastFiveTurns) {
  std::vector<Turn> turns;
  for (int i = 1; i <= 7; ++i) turns.push_back({"q" + std::to_string(i), "a" + std::to_string(i)});
  const index::NoteSummary notes[] = {note("a", "a.md", "A"), note("a", "a.md", "A")};
  Thread t = Thread::restore(turns, notes);
  ASSERT_EQ(t.turns.size(), 5u);
  EXPECT_EQ(t.turns.front().question, "q3");
  EXPECT_EQ(t.turns.back().answer, "a7");
  ASSERT_EQ(t.seen.entries().size(), 1u);
  // The repeat at the second place would weigh 0.45 * 0.93 = 0.4185, so the first weight stays.
  EXPECT_EQ(t.seen.entries()[0], (SeenNote{note("a", "a.md", "A"), 0.45, false}));

  EXPECT_TRUE(Thread::restore({}, {}).seen.empty());
}

TEST(AskThread, MessagesAlternateQuestionAndAnswer) {
  // The spaces around a2 must survive, as stored answers are passed on untrimmed.
  Thread t = Thread::restore({{"q1", "a1"}, {"q2", " a2 "}}, {});
  EXPECT_EQ(t.messages(),
            (std::vector<Message>{UserMessage{"q1"}, AssistantMessage{"a1", {}},
                                  UserMessage{"q2"}, AssistantMessage{" a2 ", {}}}));
}

}  // namespace
}  // namespace quorvane::ask
