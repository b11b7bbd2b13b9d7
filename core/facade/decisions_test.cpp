/*
 * Exercises recording, superseding and deprecating decisions on temporary cortexes, comparing
 * whole files and exact error messages. The order of set-up matters: files put before open() are
 * in the index when a decision is recorded, while a file put after it is on disk but not yet
 * indexed. Some tests depend on that gap to make a computed path collide. Ids and times differ
 * from run to run, so the expected texts take them from the returned summary.
 */
#include "core/facade/quorvane.h"

#include <algorithm>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/facade/testing/temp_cortex.h"
#include "core/util/time.h"

namespace quorvane {
namespace {

using testing::TempCortex;

// A caller with a value is an agent, and an empty one is the user. The name is stored in a note's
// source behind "agent:".
const Caller kAgent = std::string("claude");

// The default text makes the decision valid, so a test that is about the title or the number need
// not supply any.
NewDecision decision(std::string title, std::string what = "Do it.") {
  NewDecision d;
  d.title = std::move(title);
  d.decision = std::move(what);
  return d;
}

// The files directly in decisions/, by name.
std::vector<std::string> decision_files(const TempCortex& t) {
  std::vector<std::string> out;
  // Only the top level is listed, and decisions/ must exist, since the iterator throws on a
  // missing folder.
  for (const auto& e : std::filesystem::directory_iterator(t.abs("decisions")))
    out.push_back(e.path().filename().string());
  // A directory is listed in no fixed order, so the names are sorted before they are compared.
  std::sort(out.begin(), out.end());
  return out;
}

// The next number is one above the highest number among the indexed decision files; the
// number is what stands before the first "-" of the file name.
TEST(QuorvaneDecisions, NumbersFollowTheHighestIndexedNumber) {
  // Numbers are padded to four digits but may grow longer, so 9999 leads to 10000. "0007.md" has
  // no "-" and does not count, while "+5-b.md" counts as 5 and a file in a subfolder counts too.
  // 4294967296 is one more than 32 bits can hold and is ignored. The title " ?! " is not blank,
  // yet its slug is empty, which leaves "0001-.md".
  const struct {
    std::vector<std::string> existing;
    const char* title;
    const char* path;
  } cases[] = {
      {{}, "Use SQLite", "decisions/0001-use-sqlite.md"},
      {{"0001-a.md", "0002-a.md", "0003-a.md", "0004-a.md", "0005-a.md", "0006-a.md", "0007-a.md",
        "0008-a.md", "0009-a.md"},
       "Next",
       "decisions/0010-next.md"},
      {{"9999-x.md"}, "Next", "decisions/10000-next.md"},
      {{"0007.md"}, "Next", "decisions/0001-next.md"},
      {{"12-a.md"}, "Next", "decisions/0013-next.md"},
      {{"+5-b.md"}, "Next", "decisions/0006-next.md"},
      {{"x5-b.md", "-3-c.md", "4294967296-d.md", "+-e.md"}, "Next", "decisions/0001-next.md"},
      {{"old/0041-x.md"}, "Next", "decisions/0042-next.md"},
      {{}, " ?! ", "decisions/0001-.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // A new cortex for each case, because a file left by one case would raise the number of the
    // next.
    TempCortex t;
    for (const auto& name : c.existing) t.put("decisions/" + name, "# x\n");
    t.open();
    auto s = t.q().record_decision(kAgent, decision(c.title));
    ASSERT_TRUE(s) << s.error().message();
    EXPECT_EQ(s->path, c.path);
    EXPECT_TRUE(t.has(c.path));
  }
}

TEST(QuorvaneDecisions, WritesTheExactNoteAndSupersedesByPath) {
  TempCortex t;
  t.put("decisions/0003-use-sqlite.md",
        "---\nid: 01OLD\ntitle: Use SQLite\nstatus: accepted\nvalid_to: 2020-01-01\n---\n\n# Use "
        "SQLite\n\nBody.\n");
  t.open();

  // The white space around the title and the texts must not reach the note.
  NewDecision d = decision("  Use SQLite with WAL \n", "\n WAL mode. \n");
  d.context = " Readers block writers. ";
  // An empty consequences text still gets its heading in the note, unlike blank alternatives,
  // whose section is left out.
  d.consequences = "";
  d.alternatives = " A server database. ";
  // Named by path here, but the new note's supersedes field holds the old note's id, and its
  // closing link holds the old file name without ".md".
  d.supersedes = "decisions/0003-use-sqlite.md";
  auto s = t.q().record_decision(kAgent, d);
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE(s->created);
  // One time stamp serves the whole note: created and updated are equal, and date is its first ten
  // characters.
  const std::string now = *s->created;
  EXPECT_EQ(s->path, "decisions/0004-use-sqlite-with-wal.md");
  EXPECT_EQ(s->status, "accepted");
  EXPECT_EQ(s->source, "agent:claude");
  EXPECT_EQ(t.get(s->path), fmt::format(R"(---
id: {}
title: Use SQLite with WAL
status: accepted
date: {}
created: {}
updated: {}
source: agent:claude
supersedes: 01OLD
---

# Use SQLite with WAL

## Context

Readers block writers.

## Decision

WAL mode.

## Consequences



## Alternatives considered

A server database.

Supersedes [[0003-use-sqlite]].
)",
                                        s->id, now.substr(0, 10), now, now));

  // The old note keeps everything but the three entries, which replace or extend its front
  // matter in place.
  EXPECT_EQ(t.get("decisions/0003-use-sqlite.md"),
            fmt::format("---\nid: 01OLD\ntitle: Use SQLite\nstatus: superseded\nvalid_to: {}\n"
                        "superseded_by: {}\n---\n\n# Use SQLite\n\nBody.\n",
                        util::utc_today(), s->id));
  // Found by id through the index, so this shows that the old note was indexed again after it was
  // rewritten, not only changed on disk.
  EXPECT_EQ(t.q().find("01OLD")->status, "superseded");

  // A superseded decision may be superseded again; blank alternatives write no section.
  NewDecision again = decision("Third");
  again.alternatives = "  ";
  // This time the old decision is named by its id. Its superseded_by entry is then overwritten, so
  // it points to the latest decision that replaced it.
  again.supersedes = "01OLD";
  auto third = t.q().record_decision(kAgent, again);
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(third->path, "decisions/0005-third.md");
  EXPECT_EQ(t.get(third->path).find("Alternatives"), std::string::npos);
  EXPECT_NE(t.get("decisions/0003-use-sqlite.md").find("superseded_by: " + third->id + "\n"),
            std::string::npos);
}

// Every refusal comes before anything is written.
TEST(QuorvaneDecisions, RefusalsWriteNothing) {
  TempCortex t;
  t.put("facts/x.md", "# x\n");
  t.open();
  // This target exists but lies outside decisions/; the next one does not exist at all.
  NewDecision of_fact = decision("T");
  of_fact.supersedes = "facts/x.md";
  NewDecision of_nothing = decision("T");
  of_nothing.supersedes = "decisions/nope.md";
  // The first input is a valid decision, so only the missing agent can refuse it. The last two
  // fail while the superseded note is looked up, which happens before a number is chosen or a file
  // created.
  const struct {
    Caller caller;
    NewDecision input;
    const char* message;
  } cases[] = {
      {std::nullopt, decision("T"),
       "access denied: decisions/ is managed by your agents; ask an agent to change it"},
      {kAgent, decision(" \n "), "invalid input: a decision needs a title and the decision itself"},
      {kAgent, decision("T", "\t"),
       "invalid input: a decision needs a title and the decision itself"},
      {kAgent, of_nothing, "note not found: decisions/nope.md"},
      {kAgent, of_fact, "invalid input: facts/x.md is not in decisions/"},
  };
  for (const auto& c : cases) {
    auto r = t.q().record_decision(c.caller, c.input);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_TRUE(decision_files(t).empty());
  // The fact must not have been marked as superseded either.
  EXPECT_EQ(t.get("facts/x.md"), "# x\n");
}

// A decision file the index has not seen yet holds the computed path: it stays as it was and
// the recording takes the next number.
TEST(QuorvaneDecisions, AnUnindexedFileAtTheChosenPathIsKept) {
  TempCortex t;
  t.open();
  // Put after open(), so the highest indexed number is still 0 and 0001 is tried first. The titles
  // must match: the slug is part of the path, and a file such as 0001-y.md would not collide with
  // 0001-x.md.
  t.put("decisions/0001-x.md", "someone else's decision\n");
  auto s = t.q().record_decision(kAgent, decision("x"));
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->path, "decisions/0002-x.md");
  EXPECT_EQ(t.get("decisions/0001-x.md"), "someone else's decision\n");
}

TEST(QuorvaneDecisions, NoNumberIsLeftAfterTheLargest) {
  TempCortex t;
  // This is the largest 32-bit number. Adding one would wrap round to 0, so the recording is
  // refused before a path is tried.
  t.put("decisions/4294967295-x.md", "# x\n");
  t.open();
  auto r = t.q().record_decision(kAgent, decision("y"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "invalid input: no decision number is left after 4294967295");
  EXPECT_EQ(decision_files(t), std::vector<std::string>{"4294967295-x.md"});

  // The last number itself is still given out, even when its path turns out to be taken.
  TempCortex u;
  // The highest indexed number is one below the limit, so the recording starts at 4294967295.
  u.put("decisions/4294967294-x.md", "# x\n");
  u.open();
  // Written after open() to take that last path unseen by the index. The loop finds it taken and
  // must stop there, since stepping on would wrap to 0.
  u.put("decisions/4294967295-y.md", "taken\n");
  auto taken = u.q().record_decision(kAgent, decision("y"));
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(), "invalid input: no decision number is left after 4294967295");
  EXPECT_EQ(u.get("decisions/4294967295-y.md"), "taken\n");
}

TEST(QuorvaneDecisions, DeprecationMarksTheNoteAndAppendsTheReason) {
  TempCortex t;
  // The surplus blank lines at the end check that the appended section is set off by exactly one.
  t.put("decisions/0001-a.md", "---\nid: 01A\nstatus: accepted\n---\n\n# A\n\nText.\n\n\n\n");
  t.put("decisions/0002-b.md", "---\nid: 01B\nstatus: superseded\n---\n\n# B\n");
  t.put("facts/f.md", "# f\n");
  t.open();

  auto s = t.q().deprecate_decision(kAgent, "01A", "  No longer needed. \n");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->status, "deprecated");
  ASSERT_TRUE(s->updated);
  const std::string today = util::utc_today();
  // status is replaced where it stood, while valid_to and updated, which the note did not have,
  // are added at the end of its front matter in that order. The reason is trimmed.
  EXPECT_EQ(t.get("decisions/0001-a.md"),
            fmt::format("---\nid: 01A\nstatus: deprecated\nvalid_to: {}\nupdated: {}\n---\n\n# "
                        "A\n\nText.\n\n## Deprecated\n\n{} · agent:claude · No longer needed.\n",
                        today, *s->updated, today));

  // The note deprecated above is used again, now by path, to show that a second deprecation is
  // refused; 01B shows the same for a superseded one.
  const struct {
    Caller caller;
    const char* reference;
    const char* reason;
    const char* message;
  } cases[] = {
      {std::nullopt, "01A", "r",
       "access denied: decisions/ is managed by your agents; ask an agent to change it"},
      {kAgent, "decisions/none.md", "r", "note not found: decisions/none.md"},
      {kAgent, "facts/f.md", "r", "invalid input: facts/f.md is not in decisions/"},
      {kAgent, "decisions/0001-a.md", "r",
       "invalid input: decisions/0001-a.md is already deprecated"},
      {kAgent, "01B", "r", "invalid input: decisions/0002-b.md is already superseded"},
  };
  // Taken after the successful deprecation, to show that the refused calls add no second section.
  const std::string deprecated = t.get("decisions/0001-a.md");
  for (const auto& c : cases) {
    auto r = t.q().deprecate_decision(c.caller, c.reference, c.reason);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_EQ(t.get("decisions/0001-a.md"), deprecated);

  // A decision that is still accepted is needed here: the status is checked before the reason, so
  // on 0001-a.md a blank reason would give the "already deprecated" message instead.
  auto fresh = t.q().record_decision(kAgent, decision("C"));
  ASSERT_TRUE(fresh);
  const std::string before = t.get(fresh->path);
  auto blank = t.q().deprecate_decision(kAgent, fresh->id, " \n");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().message(), "invalid input: say why it no longer applies in reason");
  // The blank reason is refused before the note is rewritten, so its text stays the same to the
  // byte.
  EXPECT_EQ(t.get(fresh->path), before);
}

}  // namespace
}  // namespace quorvane
