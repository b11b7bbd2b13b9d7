// Memory appends, recent notes, the wake-up briefing, and agent writes running in parallel.
#include "core/facade/internal/facade_internals.h"
#include "core/facade/quorvane.h"

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/facade/testing/temp_cortex.h"

namespace quorvane {
namespace {

using testing::TempCortex;

// A Caller holding a name is an agent; the tables below use std::nullopt for the user.
const Caller kAgent = std::string("claude");

std::vector<std::string> paths(const std::vector<index::NoteSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.path);
  return out;
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The second append names the note by its front matter id instead of its path, and both must land
// in the same file. The padding around the first entry is expected to be trimmed away.
TEST(QuorvaneAppend, AddsBlocksInCallOrderAndSetsUpdated) {
  TempCortex t;
  t.put("memory/log.md", "---\nid: 01LOG\nupdated: 2020-01-01T00:00:00Z\n---\n\n# Log\n\nStart.");
  t.put("memory/bare.md", "");
  t.open();
  auto first = t.q().append_to_note(kAgent, "memory/log.md", "  First entry.\n");
  ASSERT_TRUE(first) << first.error().message();
  auto second = t.q().append_to_note(kAgent, "01LOG", "Second entry.");
  ASSERT_TRUE(second) << second.error().message();
  ASSERT_TRUE(second->updated);

  const std::string text = t.get("memory/log.md");
  const std::string time = "([0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z)";
  std::smatch m;
  // regex_match has to cover the whole file, so stray text or a lost blank line fails the test.
  // The parentheses inside time make each use a capture group: m[1] is the updated field, m[2] the
  // first block's heading and m[3] the second's.
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex("---\nid: 01LOG\nupdated: " + time + "\n---\n\n# Log\n\nStart.\n\n### " + time +
                 " · agent:claude\n\nFirst entry.\n\n### " + time +
                 " · agent:claude\n\nSecond entry.\n")))
      << text;
  EXPECT_EQ(m[1], *second->updated);
  // Timestamps of this fixed-width UTC form sort as text in time order. Equality is allowed
  // because both appends can fall within the same second, and updated may not be earlier than the
  // last heading.
  EXPECT_LE(m[2].str(), m[3].str());
  EXPECT_LE(m[3].str(), m[1].str());

  // A note without front matter gets one holding only updated; blank content leaves an
  // empty line.
  auto bare = t.q().append_to_note(kAgent, "memory/bare.md", " ");
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_TRUE(std::regex_match(
      t.get("memory/bare.md"),
      std::regex("---\nupdated: " + time + "\n---\n\n\n### " + time + " · agent:claude\n\n\n")))
      << t.get("memory/bare.md");
}

// The note's folder is tested before the caller: the user appending to a decision is told
// that decisions are never appended to.
TEST(QuorvaneAppend, RefusesEverythingButMemoryNotesOfAgents) {
  TempCortex t;
  t.put("notes/a.md", "# a\n");
  t.put("decisions/0001-d.md", "# d\n");
  t.put("facts/f.md", "# f\n");
  t.put("memory/m.md", "# m\n");
  t.open();
  // This note is put in place after open(), so it is indexed by hand before the table refers to
  // it.
  t.put("assets/a.md", "# a\n");
  ASSERT_TRUE(internal::FacadeInternals::reindex(t.q(), "assets/a.md"));
  // The decision appears with both callers and must give the same message each time, which proves
  // that the folder test comes first. The user's attempt on memory/m.md passes the folder test and
  // is refused because of the caller.
  const struct {
    Caller caller;
    const char* reference;
    const char* message;
  } cases[] = {
      {kAgent, "memory/none.md", "note not found: memory/none.md"},
      {kAgent, "notes/a.md",
       "access denied: notes/a.md is one of the user's own notes; agents can read it but not "
       "change it"},
      {kAgent, "decisions/0001-d.md",
       "invalid input: decisions/0001-d.md is in decisions/, which is never appended to: "
       "supersede it instead"},
      {kAgent, "facts/f.md",
       "invalid input: facts/f.md is in facts/, which is never appended to: supersede it instead"},
      {kAgent, "assets/a.md",
       "invalid input: assets/a.md is in assets/, which is never appended to: supersede it "
       "instead"},
      {std::nullopt, "decisions/0001-d.md",
       "invalid input: decisions/0001-d.md is in decisions/, which is never appended to: "
       "supersede it instead"},
      {std::nullopt, "memory/m.md",
       "access denied: memory/ is managed by your agents; ask an agent to change it"},
  };
  for (const auto& c : cases) {
    auto r = t.q().append_to_note(c.caller, c.reference, "x");
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
  }
  // A refused append must leave the file byte for byte as it was, without even an updated field
  // added.
  EXPECT_EQ(t.get("notes/a.md"), "# a\n");
  EXPECT_EQ(t.get("decisions/0001-d.md"), "# d\n");
  EXPECT_EQ(t.get("facts/f.md"), "# f\n");
  EXPECT_EQ(t.get("memory/m.md"), "# m\n");
}

TEST(QuorvaneRecent, NewestFirstWithinTheCount) {
  TempCortex t;
  // The times are chosen so that created.md, which has no updated field, sorts by its created time
  // between new.md and old.md. A note with neither field comes last.
  t.put("memory/old.md", "---\nupdated: 2024-01-01T00:00:00Z\n---\n# old\n");
  t.put("memory/new.md", "---\nupdated: 2025-01-01T00:00:00Z\n---\n# new\n");
  t.put("memory/created.md", "---\ncreated: 2024-06-01T00:00:00Z\n---\n# created\n");
  t.put("memory/timeless.md", "# timeless\n");
  t.put("notes/user.md", "---\nupdated: 2030-01-01T00:00:00Z\n---\n# user\n");
  t.open();
  // A Markdown attachment the index holds is still never listed.
  t.put("assets/attached.md", "---\nupdated: 2031-01-01T00:00:00Z\n---\n# attached\n");
  ASSERT_TRUE(internal::FacadeInternals::reindex(t.q(), "assets/attached.md"));
  ASSERT_TRUE(t.q().find("assets/attached.md"));

  // A count of 0 is treated as 1. Without a folder, user notes and memories compete by time, and
  // the attachment stays out although its 2031 date is the newest. A folder with nothing to list
  // gives an empty success, not an error.
  const struct {
    std::optional<Folder> folder;
    std::size_t k;
    std::vector<std::string> expected;
  } cases[] = {
      {Folder::Memory,
       10,
       {"memory/new.md", "memory/created.md", "memory/old.md", "memory/timeless.md"}},
      {Folder::Memory, 0, {"memory/new.md"}},
      {Folder::Memory, 2, {"memory/new.md", "memory/created.md"}},
      {std::nullopt, 2, {"notes/user.md", "memory/new.md"}},
      {Folder::User, 10, {"notes/user.md"}},
      {Folder::Assets, 10, {}},
      {Folder::Facts, 10, {}},
  };
  for (const auto& c : cases) {
    auto r = t.q().recent(c.folder, c.k);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(paths(*r), c.expected) << c.k;
  }
}

TEST(QuorvaneRecent, NeverMoreThanTwoHundred) {
  TempCortex t;
  // There are more notes than the cap and the request asks for 1000, so only the cap can bring the
  // result down to 200.
  for (int i = 0; i < 205; ++i) t.put(fmt::format("memory/n{:03}.md", i), "x\n");
  t.open();
  auto r = t.q().recent(std::nullopt, 1000);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->size(), 200u);
}

TEST(QuorvaneWakeUp, ListsCurrentFactsNewestDecisionsRecentMemoriesAndDueFacts) {
  TempCortex t;
  // Twelve live decisions exceed the limit of 10, so 0012 down to 0003 are expected. The
  // deprecated 0013 has the highest number and would come first if status were ignored.
  for (int i = 1; i <= 12; ++i) t.put(fmt::format("decisions/{:04}-d.md", i), "# d\n");
  t.put("decisions/0013-gone.md", "---\nstatus: deprecated\n---\n# gone\n");
  for (const char* name : {"a", "b", "c"}) t.put(fmt::format("facts/{}.md", name), "# f\n");
  t.put("facts/retired.md", "---\nstatus: retired\n---\n# r\n");
  // Thirty days after 2000-01-01 is long past, so these facts are due whenever the test runs.
  // Together with a, b and c they make six, below the limit of 10, so their absence from the facts
  // list is not the limit's doing.
  for (const char* name : {"due1", "due2", "due3"}) {
    t.put(fmt::format("facts/{}.md", name),
          "---\nstatus: valid\nverified: 2000-01-01\nreview_every: 30d\n---\n# due\n");
  }
  t.put("memory/m1.md", "---\nupdated: 2024-01-01T00:00:00Z\n---\n# m1\n");
  t.put("memory/m2.md", "---\nupdated: 2025-01-01T00:00:00Z\n---\n# m2\n");
  t.open();

  auto b = t.q().wake_up(10);
  ASSERT_TRUE(b) << b.error().message();
  std::vector<std::string> decisions;
  for (int i = 12; i >= 3; --i) decisions.push_back(fmt::format("decisions/{:04}-d.md", i));
  EXPECT_EQ(paths(b->decisions), decisions);
  EXPECT_EQ(paths(b->facts), (std::vector<std::string>{"facts/a.md", "facts/b.md", "facts/c.md"}));
  EXPECT_EQ(paths(b->recent_memories), (std::vector<std::string>{"memory/m2.md", "memory/m1.md"}));
  EXPECT_EQ(paths(b->facts_due),
            (std::vector<std::string>{"facts/due1.md", "facts/due2.md", "facts/due3.md"}));

  // The limit shortens the facts list, but all three due facts are still reported.
  auto two = t.q().wake_up(2);
  ASSERT_TRUE(two);
  EXPECT_EQ(paths(two->facts), (std::vector<std::string>{"facts/a.md", "facts/b.md"}));
  EXPECT_EQ(two->facts_due.size(), 3u);

  // With no notes the briefing succeeds and equals a default one. The JSON must still carry the
  // four keys as empty arrays, and ordered_json keeps their order, so the comparison checks that
  // as well.
  TempCortex empty;
  empty.open();
  auto none = empty.q().wake_up(10);
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(*none, Briefing{});
  EXPECT_EQ(nlohmann::ordered_json(*none).dump(),
            R"({"facts":[],"decisions":[],"recent_memories":[],"facts_due":[]})");
}

// Something the free-name check cannot see (a dangling link: it follows links) holds the
// chosen name: the new note goes to the next name and the link stays as it was.
TEST(QuorvaneAgentMemory, ATakenPathMovesToTheNextName) {
  TempCortex t;
  t.open();
  // Creating a link does not create its parent folder, so facts/ and memory/ must exist by now.
  // Two memory names are taken to make the search step forward more than once, from plan past
  // plan-2 to plan-3.
  std::filesystem::create_symlink(t.abs("nowhere"), t.abs("facts/editor.md"));
  std::filesystem::create_symlink(t.abs("nowhere"), t.abs("memory/plan.md"));
  std::filesystem::create_symlink(t.abs("nowhere"), t.abs("memory/plan-2.md"));

  NewFact f;
  f.claim = "vim";
  f.source_ref = "the user";
  f.title = "Editor";
  auto fact = t.q().add_fact(kAgent, f);
  ASSERT_TRUE(fact) << fact.error().message();
  EXPECT_EQ(fact->path, "facts/editor-2.md");

  NewMemory m;
  m.content = "x";
  m.title = "Plan";
  auto memory = t.q().write_memory(kAgent, m);
  ASSERT_TRUE(memory) << memory.error().message();
  EXPECT_EQ(memory->path, "memory/plan-3.md");

  for (const char* link : {"facts/editor.md", "memory/plan.md", "memory/plan-2.md"})
    EXPECT_TRUE(std::filesystem::is_symlink(t.abs(link))) << link;
  // Writing through one of the links would have created their target, so its absence shows that no
  // link was followed.
  EXPECT_FALSE(std::filesystem::exists(t.abs("nowhere")));

  // A file where the topic's folder should be is an error, not a name to step past.
  t.put("facts/people", "not a folder");
  // The topic becomes a folder below facts/, here blocked by the plain file. Other file names in
  // that folder would fail the same way, so trying the next one could not help.
  f.topic = "people";
  auto blocked = t.q().add_fact(kAgent, f);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().kind(), ErrorKind::Io);
  EXPECT_EQ(t.get("facts/people"), "not a folder");
}

// Agent calls run in parallel in the memory server: recordings in one process get distinct
// numbers, and appends to one note all survive.
TEST(QuorvaneAgentMemory, ParallelWritesLoseNothing) {
  TempCortex t;
  t.put("memory/log.md", "# Log\n");
  t.open();
  constexpr int kThreads = 8;
  // Each thread has a slot of its own: decision thread i writes errors[i] and append thread i
  // writes errors[8 + i]. The vector is sized up front and does not grow, so the slots need no
  // lock.
  std::vector<std::string> errors(kThreads * 2);
  {
    // The jthreads join when this block ends, so the checks below run after the writes are done.
    // The vector must stay inside the block for that to hold.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // i is captured by value because the loop changes it while threads run. What is captured by
      // reference is declared outside the block and outlives them.
      threads.emplace_back([&, i] {
        NewDecision d;
        d.title = "Same title";
        d.decision = fmt::format("Choice {}", i);
        auto r = t.q().record_decision(kAgent, d);
        if (!r) errors[i] = r.error().message();
      });
      threads.emplace_back([&, i] {
        auto r = t.q().append_to_note(kAgent, "memory/log.md", fmt::format("entry {}", i));
        if (!r) errors[kThreads + i] = r.error().message();
      });
    }
  }
  for (const auto& e : errors) EXPECT_EQ(e, "");
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(t.abs("decisions")))
    files.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted first; the four-digit
  // numbers make text order match numeric order.
  std::sort(files.begin(), files.end());
  std::vector<std::string> expected;
  for (int i = 1; i <= kThreads; ++i) expected.push_back(fmt::format("{:04}-same-title.md", i));
  // The titles are identical, so only the numbers tell the files apart. A reused number would
  // leave fewer than eight files, and a skipped one would break the run from 0001 to 0008.
  EXPECT_EQ(files, expected);
  const std::string log = t.get("memory/log.md");
  // The note's own "# Log" heading does not match this pattern, so the count is the number of
  // appended blocks. The loop after it finds each entry exactly once and leaves their order open,
  // since the threads may finish in any order.
  EXPECT_EQ(count(log, "\n### "), static_cast<std::size_t>(kThreads)) << log;
  for (int i = 0; i < kThreads; ++i)
    EXPECT_EQ(count(log, fmt::format("\n\nentry {}\n", i)), 1u) << log;
}

}  // namespace
}  // namespace quorvane
