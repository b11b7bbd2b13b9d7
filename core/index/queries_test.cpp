/*
 * Exercises the index's read side: look-ups by id, path and name, link lists, tags, filters by
 * status, raw summary queries, JSON output and file stamps. Each test that needs an index builds
 * its own TempIndex, fills it with notes given as a path and a text, and then queries it, so no
 * state passes between tests. Queries return a result that may hold an error, and single look-ups
 * put an optional inside it, so a failed query and a missing note are checked separately.
 */
#include "core/index/index.h"

#include <algorithm>
#include <ctime>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/cortex/cortex.h"
#include "core/index/testing/temp_index.h"
#include "core/util/time.h"

namespace quorvane::index {
namespace {

using testing::TempIndex;

// UTC has no daylight-saving shifts, so going back 86400 seconds lands on the previous calendar
// date.
std::string yesterday() { return util::utc_date(std::time(nullptr) - 24 * 60 * 60); }

// The path of every summary in a list, in order.
std::vector<std::string> paths_of(const std::vector<NoteSummary>& list) {
  std::vector<std::string> out;
  for (const auto& s : list) out.push_back(s.path);
  return out;
}

// Returns an empty summary after a failure so that the caller's own comparisons still run and
// report. It uses EXPECT because gtest's ASSERT macros need a function returning void. The
// streamed error message is evaluated only when the check fails, so error() is not called on a
// good result.
NoteSummary must_find(Index& index, std::string_view key) {
  auto found = index.find(key);
  EXPECT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found && *found) << key;
  return found && *found ? **found : NoteSummary{};
}

// The effective status is computed at read time: only a valid fact whose review date lies
// before today's UTC date reads "needs-review".
TEST(NoteQueries, EffectiveStatusFollowsTheReviewDate) {
  struct Case {
    const char* path;
    std::string text;
    std::optional<std::string> status;
  };
  const std::string today = util::utc_today();
  // With "0d" the review date equals the verified date, so the first two rows sit on either side
  // of the boundary: due today still reads valid, due yesterday does not. The 2001 dates show that
  // a retired fact, and a valid note outside facts, keep their status however old they are. A fact
  // without front matter reads valid, a decision accepted, and a plain note has no status.
  const Case cases[] = {
      {"facts/today.md", "---\nverified: " + today + "\nreview_every: 0d\n---\nx", "valid"},
      {"facts/past.md", "---\nverified: " + yesterday() + "\nreview_every: 0d\n---\nx",
       "needs-review"},
      {"facts/undated.md", "no dates at all", "valid"},
      {"facts/retired.md", "---\nstatus: retired\nverified: 2001-01-01\n---\nx", "retired"},
      {"notes/valid.md", "---\nstatus: valid\nverified: 2001-01-01\n---\nx", "valid"},
      {"decisions/d.md", "x", "accepted"},
      {"notes/plain.md", "x", std::nullopt},
  };
  TempIndex t;
  for (const auto& c : cases) t.add(c.path, c.text);
  for (const auto& c : cases) EXPECT_EQ(must_find(t.index(), c.path).status, c.status) << c.path;

  // The filter must use the computed status too: no note here has "needs-review" written in its
  // text.
  auto due = t.index().with_status(Folder::Facts, "needs-review");
  ASSERT_TRUE(due) << due.error().message();
  EXPECT_EQ(paths_of(*due), std::vector<std::string>{"facts/past.md"});
  auto valid = t.index().with_status(Folder::Facts, "valid");
  ASSERT_TRUE(valid);
  // past.md must be absent here, or it would count under both statuses. The extra parentheses keep
  // the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(paths_of(*valid), (std::vector<std::string>{"facts/today.md", "facts/undated.md"}));
}

TEST(NoteQueries, FindMatchesIdOrPathExactly) {
  TempIndex t;
  t.add("projects/plan.md", "---\nid: 01HZZZZZZZZZZZZZZZZZZZZZZZ\n---\n# Plan\n");
  EXPECT_EQ(must_find(t.index(), "projects/plan.md").id, "01HZZZZZZZZZZZZZZZZZZZZZZZ");
  EXPECT_EQ(must_find(t.index(), "01HZZZZZZZZZZZZZZZZZZZZZZZ").path, "projects/plan.md");
  // "Plan" is this note's title, yet find treats it as neither id nor path: the call succeeds with
  // an empty optional.
  auto by_name = t.index().find("Plan");
  ASSERT_TRUE(by_name);
  EXPECT_FALSE(*by_name);
}

// A name is reduced to its link key; a title match wins over a file-name match, and among
// equal candidates the smallest path wins.
TEST(NoteQueries, FindByNamePrefersTitlesThenSmallestPath) {
  TempIndex t;
  // This note matches "plan" by file name and has the smaller path, so b/x.md can win only through
  // its title.
  t.add("a/plan.md", "# Roadmap\n");
  t.add("b/x.md", "# Plan\n");
  // The three spellings share one link key: the folder, the ".md" ending, letter case and outer
  // spaces do not count.
  for (const char* name : {"Projects/Plan.md", "plan", "  PLAN  "}) {
    auto found = t.index().find_by_name(name);
    ASSERT_TRUE(found && *found) << name;
    EXPECT_EQ((*found)->path, "b/x.md") << name;
  }

  TempIndex u;
  // The larger path goes in first, so insertion order cannot produce the expected answer.
  u.add("b/1.md", "# Plan\n");
  u.add("a/2.md", "# Plan\n");
  auto found = u.index().find_by_name("plan");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->path, "a/2.md");

  auto none = u.index().find_by_name("nothing");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(NoteQueries, LinksListEachNoteOnceAndNeverTheNoteItself) {
  TempIndex t;
  // One link to the note itself and three to Plan, differing in case and display text, must come
  // down to a single outgoing entry.
  t.add("a.md", "# A\n[[A]] [[Plan]] and again [[plan]] [[Plan|other words]]\n");
  t.add("plan.md", "# Plan\nback to [[A]]\n");
  // Named by title key and by file-name key at once: still one entry.
  t.add("b.md", "# B\n[[Plan]]\n");
  // The link queries take note ids, and these notes declare none in their text, so the ids are
  // read back from the index.
  const std::string a = must_find(t.index(), "a.md").id;
  const std::string plan = must_find(t.index(), "plan.md").id;

  auto out = t.index().outgoing(a);
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(paths_of(*out), std::vector<std::string>{"plan.md"});

  auto back = t.index().backlinks(plan);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(paths_of(*back), (std::vector<std::string>{"a.md", "b.md"}));

  // The [[A]] inside a.md is dropped in this direction as well, which leaves only plan.md.
  auto back_a = t.index().backlinks(a);
  ASSERT_TRUE(back_a);
  EXPECT_EQ(paths_of(*back_a), std::vector<std::string>{"plan.md"});
}

TEST(NoteQueries, AttachmentsStayOutOfListsButFindReturnsThem) {
  TempIndex t;
  t.add("a.md", "# A\n[[Doc]]\n");
  // The attachment has a matching status and is linked in both directions, so each of the three
  // lists below would contain it if attachments were not left out.
  t.add("assets/doc.md", "---\nstatus: valid\n---\n# Doc\n[[A]]\n");
  const std::string a = must_find(t.index(), "a.md").id;
  EXPECT_EQ(must_find(t.index(), "assets/doc.md").folder, Folder::Assets);

  auto out = t.index().outgoing(a);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
  auto back = t.index().backlinks(a);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
  auto assets = t.index().with_status(Folder::Assets, "valid");
  ASSERT_TRUE(assets);
  EXPECT_TRUE(assets->empty());
}

TEST(NoteQueries, TagsAndPathsWithKey) {
  TempIndex t;
  // The tags are deliberately out of alphabetical order: tags_of must return them as written, not
  // sorted.
  t.add("a.md", "---\ntags: [zeta, alpha]\n---\n# A\n");
  // plain.md has the key "plan" through its title and plan.md through its file name. Unlike
  // find_by_name, paths_with_key returns both instead of choosing one.
  t.add("plain.md", "# Plan\n");
  t.add("plan.md", "# Other\n");
  auto tags = t.index().tags_of(must_find(t.index(), "a.md").id);
  ASSERT_TRUE(tags);
  EXPECT_EQ(*tags, (std::vector<std::string>{"zeta", "alpha"}));
  auto none = t.index().tags_of(must_find(t.index(), "plain.md").id);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  auto paths = t.index().paths_with_key("plan");
  ASSERT_TRUE(paths);
  // Sorted first because the test does not rely on the order in which paths_with_key returns its
  // matches.
  std::sort(paths->begin(), paths->end());
  EXPECT_EQ(*paths, (std::vector<std::string>{"plain.md", "plan.md"}));
  auto nobody = t.index().paths_with_key("nobody");
  ASSERT_TRUE(nobody);
  EXPECT_TRUE(nobody->empty());
}

TEST(NoteQueries, SummariesChecksItsParameterCountAndRows) {
  TempIndex t;
  t.add("a.md", "# A\n");
  const std::string sql =
      "SELECT " + std::string(kSummaryColumns) + " FROM notes n WHERE n.path = ?1";
  // Two values for a statement with the single placeholder ?1: the surplus must be reported as an
  // error, not ignored.
  const SqlParam two[] = {std::string("a.md"), std::int64_t{1}};
  auto wrong = t.index().summaries(sql, two);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind(), ErrorKind::Sqlite);

  auto right = t.index().summaries(sql, "a.md");
  ASSERT_TRUE(right);
  EXPECT_EQ(paths_of(*right), std::vector<std::string>{"a.md"});

  // A row whose required column is NULL fails the whole call.
  auto broken = t.index().summaries(
      "SELECT n.id, NULL, n.title, n.folder, n.kind, n.status, n.source, n.created, n.updated, "
      "n.review_due FROM notes n WHERE n.path = ?1",
      "a.md");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), ErrorKind::Sqlite);

  // A folder text that names no class reads as user.
  auto odd = t.index().summaries(
      "SELECT n.id, n.path, n.title, 'Memory', n.kind, n.status, n.source, n.created, n.updated, "
      "n.review_due FROM notes n WHERE n.path = ?1",
      "a.md");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->at(0).folder, Folder::User);
}

TEST(NoteQueries, SummaryJsonWritesEveryKeyInOrder) {
  NoteSummary s{.id = "i",
                .path = "facts/f.md",
                .title = "F",
                .folder = Folder::Facts,
                .kind = std::nullopt,
                .status = "valid",
                .source = std::nullopt,
                .created = "2024-05-01T10:00:00Z",
                .updated = std::nullopt,
                .review_due = "2024-10-28"};
  // ordered_json keeps insertion order, where plain nlohmann::json would sort the keys, so
  // comparing the dumped text also checks the key order. Absent optionals must appear as null, not
  // be left out.
  nlohmann::ordered_json j = s;
  EXPECT_EQ(j.dump(),
            R"({"id":"i","path":"facts/f.md","title":"F","folder":"facts","kind":null,)"
            R"("status":"valid","source":null,"created":"2024-05-01T10:00:00Z","updated":null,)"
            R"("review_due":"2024-10-28"})");
}

// A stamp counts only while the note row keeps the digest it had when the stamp was written.
TEST(NoteQueries, StampsCountOnlyWhileTheDigestHolds) {
  TempIndex t;
  t.add("a.md", "# A\n");
  t.add("b.md", "# B\n");
  ASSERT_TRUE(t.index().set_stamp("a.md", 111, 4));
  ASSERT_TRUE(t.index().set_stamp("b.md", 222, 4));
  // Stamping an unknown path still reports success; the count of two below shows that it left no
  // stamp.
  ASSERT_TRUE(t.index().set_stamp("missing.md", 333, 4));  // no note: nothing written

  auto stamps = t.index().stamps();
  ASSERT_TRUE(stamps);
  EXPECT_EQ(stamps->size(), 2u);
  EXPECT_EQ(stamps->at("a.md"), (FileStamp{111, 4}));

  // Changes the digest directly in the table, so the stamp of b.md still carries the old one and
  // must stop counting.
  ASSERT_TRUE(
      t.index().database().exec("UPDATE notes SET content_hash = 'other' WHERE path = 'b.md'"));
  stamps = t.index().stamps();
  ASSERT_TRUE(stamps);
  EXPECT_EQ(stamps->size(), 1u);
  EXPECT_FALSE(stamps->contains("b.md"));

  // An outdated stamp hides only the stamp: b.md itself is still listed.
  auto paths = t.index().paths();
  ASSERT_TRUE(paths);
  std::sort(paths->begin(), paths->end());
  EXPECT_EQ(*paths, (std::vector<std::string>{"a.md", "b.md"}));
}

}  // namespace
}  // namespace quorvane::index
