/*
 * Runs the graph build, its cache, the tag counts and the attachment nodes against a temporary
 * index filled with small Markdown notes. Each test adds notes, takes the graph through the cached
 * path and compares edges and degrees by note path, because ids are digests. The later tests
 * change the data version, the cached date or the stored rows in turn, to pin down when the cached
 * entry is served, rebuilt or kept.
 */
#include "core/index/graph.h"

#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/index/database.h"
#include "core/index/testing/temp_index.h"

namespace quorvane::index {
namespace {

using ::testing::ElementsAre;

class GraphTest : public ::testing::Test {
 protected:
  // A failed build is recorded as a test failure and gives an empty graph, so the checks after it
  // still run. The result is a copy, which a test may change without touching the cache.
  Graph current() {
    auto g = graph(tmp_.index());
    EXPECT_TRUE(g) << g.error().message();
    return g ? *g : Graph{};
  }
  // Node ids are "p_" digests; tests name nodes by path.
  static std::string path_of(const Graph& g, const std::string& id) {
    for (const auto& n : g.nodes) {
      if (n.id == id) return n.path;
    }
    // The "?" makes an edge end that has no node show up in a failed comparison.
    return "?" + id;
  }
  static std::vector<std::string> edges(const Graph& g) {
    std::vector<std::string> out;
    for (const auto& e : g.edges) out.push_back(path_of(g, e.source) + ">" + path_of(g, e.target));
    return out;
  }
  static std::map<std::string, std::uint32_t> degrees(const Graph& g) {
    std::map<std::string, std::uint32_t> out;
    for (const auto& n : g.nodes) out[n.path] = n.degree;
    return out;
  }
  testing::TempIndex tmp_;
};

TEST_F(GraphTest, EmptyCortexGivesEmptyGraphAndTags) {
  EXPECT_EQ(current(), Graph{});
  auto tags = tag_counts(tmp_.index());
  ASSERT_TRUE(tags);
  EXPECT_TRUE(tags->empty());
}

// A link names a note by its file-name key or its title key; however many links or keys join
// two notes, there is one edge per direction.
TEST_F(GraphTest, OneEdgePerLinkedPairAndDirection) {
  // The first link matches the other note's title key and the second its file-name key, so the
  // same pair arises twice and is merged. The third names the note itself and is dropped.
  tmp_.add("a.md", "---\ntitle: Alpha\n---\nsee [[Bee Title]] and [[notes/b]] and [[Alpha]]\n");
  tmp_.add("notes/b.md", "---\ntitle: Bee Title\n---\nno links\n");
  tmp_.add("c.md", "dangling [[nowhere]]\n");

  Graph g = current();
  EXPECT_THAT(edges(g), ElementsAre("a.md>notes/b.md"));
  EXPECT_EQ(degrees(g),
            (std::map<std::string, std::uint32_t>{{"a.md", 1}, {"c.md", 0}, {"notes/b.md", 1}}));

  tmp_.add("notes/b.md", "---\ntitle: Bee Title\n---\nback to [[a]]\n");
  g = current();
  EXPECT_THAT(edges(g), ElementsAre("a.md>notes/b.md", "notes/b.md>a.md"));
  // Each edge adds 1 to both of its ends, so two opposite edges give each note degree 2.
  EXPECT_EQ(degrees(g),
            (std::map<std::string, std::uint32_t>{{"a.md", 2}, {"c.md", 0}, {"notes/b.md", 2}}));
}

TEST_F(GraphTest, LinkToASharedTitleReachesEveryNoteWithIt) {
  tmp_.add("x/one.md", "---\ntitle: Plan\n---\n");
  tmp_.add("y/two.md", "---\ntitle: Plan\n---\n");
  // The lower-case link still matches the title "Plan", since keys are compared, not the written
  // texts.
  tmp_.add("linker.md", "[[plan]]\n");
  Graph g = current();
  // Nodes and edges both follow path order.
  ASSERT_EQ(g.nodes.size(), 3u);
  EXPECT_EQ(g.nodes[0].path, "linker.md");
  EXPECT_THAT(edges(g), ElementsAre("linker.md>x/one.md", "linker.md>y/two.md"));
}

TEST_F(GraphTest, NodesCarryStatusTagsAndAliasesButNoAttachments) {
  tmp_.add("decisions/d.md", "---\ntitle: D\ntags: [x, y, x]\naliases: [Dee, Delta]\n---\n");
  // This note is no node, so its link to D adds no edge and D's degree stays 0.
  tmp_.add("assets/readme.md", "---\ntags: [x]\n---\n[[D]]\n");
  tmp_.add("u.md", "plain");

  Graph g = current();
  ASSERT_EQ(g.nodes.size(), 2u);
  const GraphNode& d = g.nodes[0];
  EXPECT_EQ(d.path, "decisions/d.md");
  EXPECT_EQ(d.folder, Folder::Decisions);
  EXPECT_EQ(d.status, "accepted");
  // The node keeps the repeated tag in row order; only the tag counts drop repeats.
  EXPECT_THAT(d.tags, ElementsAre("x", "y", "x"));
  EXPECT_THAT(d.aliases, ElementsAre("Dee", "Delta"));
  EXPECT_EQ(g.nodes[1].status, std::nullopt);
  EXPECT_TRUE(g.edges.empty());

  nlohmann::ordered_json j = g.nodes[1];
  EXPECT_EQ(j.dump(), R"({"id":")" + g.nodes[1].id +
                          R"(","title":"u","path":"u.md","folder":"user","status":null,)"
                          R"("degree":0,"tags":[]})");
  j = g.nodes[0];
  // The aliases are written last and ordered_json keeps insertion order, so back() is that list.
  EXPECT_EQ(j.back(), nlohmann::ordered_json::array({"Dee", "Delta"}));
  j = Graph{};
  EXPECT_EQ(j.dump(), R"({"nodes":[],"edges":[]})");
}

TEST_F(GraphTest, TagsCountNotesOnceByCountThenName) {
  tmp_.add("1.md", "---\ntags: [x, y, x]\n---\n");
  tmp_.add("2.md", "---\ntags: [x, b, a]\n---\n");
  tmp_.add("facts/3.md", "---\ntags: [b, a]\n---\n");
  tmp_.add("assets/4.md", "---\ntags: [z]\n---\n");
  auto tags = tag_counts(tmp_.index());
  ASSERT_TRUE(tags);
  // The repeated x in the first note counts once, giving x 2 with the second note. The three tags
  // with count 2 are ordered by name, and z is absent because its note is under assets/.
  EXPECT_EQ(*tags, (std::vector<TagCount>{{"a", 2}, {"b", 2}, {"x", 2}, {"y", 1}}));
  nlohmann::ordered_json j = tags->front();
  EXPECT_EQ(j.dump(), R"({"tag":"a","count":2})");
}

TEST_F(GraphTest, AttachmentsBecomeNodesOnlyWhenTheyExist) {
  tmp_.add("n1.md", "![](assets/img/a.png) ![](assets/gone.png)\n");
  tmp_.add("n2.md", "![pic](assets/img/a.png)\n");
  Graph g = current();
  // Copied before the attachments are added, since add_assets changes the graph in place.
  const Graph notes_only = g;

  std::map<std::string, int> asked;
  auto exists = [&](std::string_view p) {
    ++asked[std::string(p)];
    return p != "assets/gone.png";
  };
  ASSERT_TRUE(add_assets(tmp_.index(), g, exists));

  ASSERT_EQ(g.nodes.size(), 3u);
  const GraphNode& a = g.nodes[2];
  EXPECT_EQ(a.id, "asset:assets/img/a.png");
  EXPECT_EQ(a.title, "a.png");
  EXPECT_EQ(a.folder, Folder::Assets);
  EXPECT_EQ(a.status, std::nullopt);
  EXPECT_EQ(a.degree, 2u);
  EXPECT_THAT(edges(g),
              ::testing::UnorderedElementsAre("n1.md>assets/img/a.png", "n2.md>assets/img/a.png"));
  // The reference to the missing file adds neither an edge nor a degree.
  EXPECT_EQ(degrees(g)["n1.md"], 1u);
  // Two notes refer to a.png, yet it is asked about once because the first answer is remembered.
  EXPECT_EQ(asked, (std::map<std::string, int>{{"assets/gone.png", 1}, {"assets/img/a.png", 1}}));

  // The cached graph never holds attachment nodes.
  EXPECT_EQ(current(), notes_only);
}

TEST_F(GraphTest, CacheLastsUntilTheIndexWritesOrAnotherConnectionCommits) {
  tmp_.add("a.md", "---\ntags: [first]\n---\n");
  const Graph before = current();

  // A row written behind the index's back on its own connection moves neither the data
  // version nor the cache: the cached graph is served.
  ASSERT_TRUE(tmp_.index().database().execute(
      "INSERT INTO tags (note_id, tag) SELECT id, 'sneaky' FROM notes"));
  EXPECT_EQ(current(), before);

  // A note write through the index empties the cache.
  tmp_.add("b.md", "text");
  Graph g = current();
  ASSERT_EQ(g.nodes.size(), 2u);
  // The extra tag was inserted while a.md was the only note, and shows now because the rebuild
  // reads the tables again.
  EXPECT_THAT(g.nodes[0].tags, ElementsAre("first", "sneaky"));

  // Another connection's commit changes the data version.
  {
    auto other = Index::open(tmp_.db_path());
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->index_note("c.md", "more", [](std::string_view) { return true; }));
  }
  EXPECT_EQ(current().nodes.size(), 3u);
}

TEST_F(GraphTest, EntryOfAnotherDayIsRebuilt) {
  tmp_.add("a.md", "text");
  auto version = tmp_.index().data_version();
  ASSERT_TRUE(version);
  Graph stale;
  stale.nodes.push_back({.id = "old"});
  // Stored under the current data version, so the date is the only thing that can make the entry
  // stale.
  tmp_.index().graph_cache().put(
      *version, std::make_shared<const CachedGraph>(CachedGraph{"2000-01-01", stale}));
  Graph g = current();
  ASSERT_EQ(g.nodes.size(), 1u);
  EXPECT_EQ(g.nodes[0].path, "a.md");
}

TEST_F(GraphTest, DamagedRowFailsAndKeepsTheCachedEntry) {
  tmp_.add("a.md", "---\ntags: [fine]\n---\n");
  ASSERT_EQ(current().nodes.size(), 1u);
  {
    // Written by another connection, so the data version moves and the graph is rebuilt.
    auto other = Index::open(tmp_.db_path());
    ASSERT_TRUE(other);
    // The byte FF is not valid UTF-8, so reading the tag column fails during the build.
    ASSERT_TRUE((*other)->database().execute(
        "INSERT INTO tags (note_id, tag) SELECT id, X'FF' FROM notes"));
  }
  auto g = graph(tmp_.index());
  ASSERT_FALSE(g);
  EXPECT_EQ(g.error().kind(), ErrorKind::Sqlite);
  // A new entry is stored only after a successful build, so the failure leaves the slot filled.
  EXPECT_FALSE(tmp_.index().graph_cache().empty());
}

}  // namespace
}  // namespace quorvane::index
