// The index query commands against a real cortex, and the model download report against a
// model cache in a temporary folder.
#include "app/backend/commands/index_commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/backend/commands/asset_commands.h"
#include "app/backend/commands/testing/open_cortex.h"
#include "core/embed/embedder.h"

namespace quorvane::app {
namespace {

using testing::failure;

class IndexCommands : public testing::OpenCortexTest {};

// The pane's query: the text untouched, 20 hits unless k says otherwise, no history, no
// expansion; the search then clamps k to 1..100.
TEST_F(IndexCommands, SearchAsksForKHits) {
  for (int i = 0; i < 150; ++i)
    put(fmt::format("notes/n{:03}.md", i), fmt::format("# Note {}\nzucchini harvest\n", i));
  open();
  const index::SearchQuery query = search_query("  zucchini ", std::nullopt);
  EXPECT_EQ(query.text, "  zucchini ");
  EXPECT_EQ(query.folder, std::nullopt);
  EXPECT_EQ(query.limit, 20u);
  EXPECT_EQ(query.min_relevance, 0.0);
  EXPECT_FALSE(query.include_history);
  EXPECT_FALSE(query.expand);

  const std::pair<std::optional<std::uint64_t>, std::size_t> cases[] = {
      {std::nullopt, 20}, {0, 1}, {500, 100}, {UINT64_MAX, 100}};
  for (const auto& [k, hits] : cases) {
    auto found = search(q(), "zucchini", k);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->size(), hits) << k.value_or(20);
  }
  auto blank = search(q(), "   ", std::nullopt);
  EXPECT_TRUE(blank) << failure(blank);
}

// The graph always carries attachment nodes, once the attachment exists.
TEST_F(IndexCommands, GraphGainsAnImportedAttachment) {
  put("notes/trip.md", "# Trip\n![](../assets/x.png)\n");
  open();
  auto before = graph(q());
  ASSERT_TRUE(before) << before.error().message();
  EXPECT_EQ(before->nodes.size(), 1u);
  EXPECT_TRUE(before->edges.empty());

  auto stored = import_asset(q(), "x.png", "png bytes");
  ASSERT_TRUE(stored && *stored == "assets/x.png") << failure(stored);
  auto after = graph(q());
  ASSERT_TRUE(after) << after.error().message();
  ASSERT_EQ(after->nodes.size(), 2u);
  EXPECT_EQ(after->nodes[1].id, "asset:assets/x.png");
  ASSERT_EQ(after->edges.size(), 1u);
  EXPECT_EQ(after->edges[0].source, before->nodes[0].id);
  EXPECT_EQ(after->edges[0].target, "asset:assets/x.png");
}

TEST_F(IndexCommands, TagsAndFactsDue) {
  put("notes/a.md", "---\ntags: [garden]\n---\n# A #soil\n");
  put("notes/b.md", "---\ntags: [garden]\n---\n# B\n");
  open();
  auto counted = tags(q());
  ASSERT_TRUE(counted) << counted.error().message();
  ASSERT_EQ(counted->size(), 2u);
  EXPECT_EQ((*counted)[0], (index::TagCount{"garden", 2}));
  EXPECT_EQ((*counted)[1], (index::TagCount{"soil", 1}));

  auto due = facts_due(q());
  ASSERT_TRUE(due) << due.error().message();
  EXPECT_TRUE(due->empty());
  put("facts/old.md", "---\nstatus: valid\nverified: 2001-01-01\n---\n# Old claim\n");
  open();
  due = facts_due(q());
  ASSERT_TRUE(due) << due.error().message();
  ASSERT_EQ(due->size(), 1u);
  EXPECT_EQ((*due)[0].path, "facts/old.md");
  EXPECT_EQ((*due)[0].status, "needs-review");
}

// No embedder: nothing to report. Otherwise the bytes in the cache's blobs until a snapshot
// holds both model files.
TEST(SearchModelDownload, ReportsTheCache) {
  testing::TempDir cache;
  testing::ScopedEnv env("QUORVANE_MODEL_DIR", cache.path().string());
  constexpr std::uint64_t kTotal = 133806100;
  EXPECT_EQ(search_model_download(false), std::nullopt);
  EXPECT_EQ(search_model_download(true), std::make_pair(std::uint64_t{0}, kTotal));

  const std::filesystem::path repo = cache / "models--BAAI--bge-small-en-v1.5";
  std::filesystem::create_directories(repo / "blobs");
  std::ofstream(repo / "blobs" / "a1b2.incomplete") << std::string(4096, 'x');
  EXPECT_EQ(search_model_download(true), std::make_pair(std::uint64_t{4096}, kTotal));

  const std::filesystem::path snapshot = repo / "snapshots" / "main";
  std::filesystem::create_directories(snapshot / "onnx");
  std::ofstream(snapshot / "tokenizer.json") << "{}";
  std::ofstream(snapshot / "onnx" / "model.onnx") << "x";
  EXPECT_EQ(search_model_download(true), std::nullopt);
  EXPECT_EQ(search_model_download(false), std::nullopt);
}

}  // namespace
}  // namespace quorvane::app
