// The index query commands through the dispatcher on a real cortex, and the model download
// report against a model cache in a temporary folder.
#include "app/backend/commands/index_commands.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/backend/commands/testing/bodies_fixture.h"
#include "core/embed/embedder.h"
#include "core/embed/local_embedder.h"

namespace quorvane::app {
namespace {

// The pane's query: the text untouched, 20 hits unless k says otherwise, no folder, no
// relevance floor, no history, no expansion.
TEST(SearchQuery, IsThePanesQuery) {
  const index::SearchQuery query = search_query("  zucchini ", std::nullopt);
  EXPECT_EQ(query.text, "  zucchini ");
  EXPECT_EQ(query.folder, std::nullopt);
  EXPECT_EQ(query.limit, 20u);
  EXPECT_EQ(query.min_relevance, 0.0);
  EXPECT_FALSE(query.include_history);
  EXPECT_FALSE(query.expand);
  EXPECT_EQ(search_query("x", UINT64_MAX).limit, UINT64_MAX);
}

// The indicator's states: nothing without an embedder, with a complete model, or while no
// download runs and none failed (a model nobody needed yet); the bytes so far while one runs;
// the failure once it failed (the hub went away in the middle of the request).
TEST(SearchModelDownload, ReportsOnlyARunningOrFailedDownload) {
  quorvane::testing::TempDir cache;
  quorvane::testing::ScopedEnv env("QUORVANE_MODEL_DIR", cache.path().string());
  constexpr std::uint64_t kTotal = 133806100;
  // A hub that takes the connection and never answers.
  const int hub = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(hub, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof at;
  ASSERT_EQ(::bind(hub, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(hub, 4), 0);
  ASSERT_EQ(::getsockname(hub, reinterpret_cast<sockaddr*>(&at), &size), 0);
  quorvane::testing::ScopedEnv endpoint("HF_ENDPOINT",
                                        fmt::format("http://127.0.0.1:{}", ntohs(at.sin_port)));

  embed::LocalEmbedder embedder(cache.path());
  EXPECT_EQ(search_model_download(nullptr), std::nullopt);
  EXPECT_EQ(search_model_download(&embedder), std::nullopt);

  std::jthread load([&] { (void)embedder.embed_terms(std::vector<std::string>{"x"}); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (search_model_download(&embedder) != ModelDownload{0, kTotal, std::nullopt} &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(search_model_download(&embedder), (ModelDownload{0, kTotal, std::nullopt}));
  ::close(hub);  // the waiting connection is reset
  load.join();
  const auto failed = search_model_download(&embedder);
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->failure);

  // A complete model reports nothing, whatever happened before.
  const std::filesystem::path snapshot =
      cache / "models--BAAI--bge-small-en-v1.5" / "snapshots" / "main";
  std::filesystem::create_directories(snapshot / "onnx");
  std::ofstream(snapshot / "tokenizer.json") << "{}";
  std::ofstream(snapshot / "onnx" / "model.onnx") << "x";
  EXPECT_EQ(search_model_download(&embedder), std::nullopt);
}

// Offline, a failed download is reported as a failure with its reason, not as progress that
// never moves: the reply gains the error text.
TEST(SearchModelDownload, ReportsAFailedDownload) {
  quorvane::testing::TempDir cache;
  quorvane::testing::ScopedEnv env("QUORVANE_MODEL_DIR", cache.path().string());
  quorvane::testing::ScopedEnv hub("HF_ENDPOINT", "http://127.0.0.1:1");
  embed::LocalEmbedder embedder(cache.path());
  ASSERT_FALSE(embedder.embed_terms(std::vector<std::string>{"x"}));
  const auto status = search_model_download(&embedder);
  ASSERT_TRUE(status);
  ASSERT_TRUE(status->failure);
  EXPECT_NE(status->failure->find("http://127.0.0.1:1/"), std::string::npos) << *status->failure;
  const nlohmann::ordered_json sent = *status;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], status->received);
  EXPECT_EQ(sent[1], 133806100u);
  EXPECT_EQ(sent[2], *status->failure);
}

class IndexCommands : public testing::BodiesTest {};

// k absent or null asks for 20 hits; the search clamps the rest to 1..100. Blank queries
// answer without error.
TEST_F(IndexCommands, SearchAsksForKHits) {
  for (int i = 0; i < 150; ++i)
    put(fmt::format("notes/n{:03}.md", i), fmt::format("# Note {}\nzucchini harvest\n", i));
  rescan();
  const std::pair<Json, std::size_t> cases[] = {
      {Json{{"query", "zucchini"}}, 20},
      {Json{{"query", "zucchini"}, {"k", nullptr}}, 20},
      {Json{{"query", "zucchini"}, {"k", 0}}, 1},
      {Json{{"query", "zucchini"}, {"k", 500}}, 100},
  };
  for (const auto& [args, hits] : cases) {
    const auto found = ok("search", args);
    EXPECT_EQ(found.size(), hits) << args;
  }
  const auto hit = ok("search", {{"query", "zucchini"}, {"k", 1}})[0];
  std::vector<std::string> keys;
  for (const auto& [key, value] : hit.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"note_id", "path", "title", "folder", "status",
                                            "heading_path", "snippet", "score", "relevance",
                                            "breakdown"}));
  EXPECT_TRUE(ok("search", {{"query", "   "}}).is_array());
}

// The graph always carries attachment nodes, once the attachment exists.
TEST_F(IndexCommands, GraphGainsAnImportedAttachment) {
  put("notes/trip.md", "# Trip\n![](../assets/x.png)\n");
  rescan();
  const auto before = ok("graph");
  ASSERT_EQ(before["nodes"].size(), 1u);
  EXPECT_TRUE(before["edges"].empty());

  const desk::Reply stored =
      call_with("import_asset", desk::Bytes{'p', 'n', 'g'}, {{"x-file-name", "x.png"}});
  ASSERT_EQ(stored.json, "assets/x.png") << stored.error;
  const auto after = ok("graph");
  ASSERT_EQ(after["nodes"].size(), 2u);
  EXPECT_EQ(after["nodes"][1]["id"], "asset:assets/x.png");
  ASSERT_EQ(after["edges"].size(), 1u);
  EXPECT_EQ(after["edges"][0]["source"], before["nodes"][0]["id"]);
  EXPECT_EQ(after["edges"][0]["target"], "asset:assets/x.png");
}

TEST_F(IndexCommands, TagsAndFactsDue) {
  EXPECT_EQ(ok("facts_due").dump(), "[]");
  put("notes/a.md", "---\ntags: [garden]\n---\n# A #soil\n");
  put("notes/b.md", "---\ntags: [garden]\n---\n# B\n");
  put("facts/old.md", "---\nstatus: valid\nverified: 2001-01-01\n---\n# Old claim\n");
  rescan();
  EXPECT_EQ(ok("tags").dump(), R"([{"tag":"garden","count":2},{"tag":"soil","count":1}])");
  const auto due = ok("facts_due");
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0]["path"], "facts/old.md");
  EXPECT_EQ(due[0]["status"], "needs-review");
}

// The page asks whether the index is catching up, then follows the event: a note written
// by another program is a batch of the watcher, told as a start and an end.
TEST_F(IndexCommands, IndexingStatusAndItsEvent) {
  EXPECT_EQ(ok("index_status"), (nlohmann::ordered_json{{"indexing", false}}));
  std::ofstream(root() / "outside.md") << "# Outside\n\nwritten elsewhere\n";
  const auto told = [&] {
    std::vector<nlohmann::json> out;
    for (const auto& e : host_->events())
      if (e.name == "indexing-changed") out.push_back(e.payload);
    return out;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (told().size() < 2 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(told().size(), 2u);
  EXPECT_EQ(told()[0], (nlohmann::json{{"indexing", true}}));
  EXPECT_EQ(told()[1], (nlohmann::json{{"indexing", false}}));
}

// The program's state here has no embedder, as with QUORVANE_EMBEDDINGS=off: null, whatever
// the cache holds.
TEST_F(IndexCommands, SearchModelDownloadWithoutAnEmbedder) {
  EXPECT_EQ(ok("search_model_download"), nullptr);
}

// With the program's embedder and no model in the cache named by QUORVANE_MODEL_DIR, nothing
// is shown while no download runs: a first start offline, or before any note needs the model,
// is no download at 0 %. The state gets the embedder while its cortex is opened without one,
// so nothing is embedded or fetched meanwhile.
TEST(SearchModelDownloadCommand, NothingWhileNoDownloadRuns) {
  quorvane::testing::TempDir dir;
  quorvane::testing::ScopedEnv cache("QUORVANE_MODEL_DIR", (dir / "models").string());
  quorvane::testing::ScopedEnv on("QUORVANE_EMBEDDINGS", std::nullopt);
  auto facade = Quorvane::open(dir / "cortex");
  ASSERT_TRUE(facade) << facade.error().message();
  auto embedder = embed::default_embedder();
  ASSERT_TRUE(embedder && *embedder);
  desk::FakeHost host;
  auto state = std::make_shared<AppState>(
      OpenCortex{std::nullopt, *facade}, *embedder,
      settings::Store::load(dir / "config", std::make_unique<testing::FakeSecrets>(
                                                std::make_shared<testing::FakeKeyring>())),
      std::make_unique<terminal::Terminals>(),
      std::make_unique<dictation::Dictation>(dir / "dictation"));
  host.state().manage(state);

  const auto reply = [&] {
    commands::Dispatcher::dispatch(host, host.call("search_model_download", nlohmann::json()));
    host.wait_for_tasks();
    return host.replies().back().reply.json.dump();
  };
  EXPECT_EQ(reply(), "null");
  const auto blobs = dir / "models/models--BAAI--bge-small-en-v1.5/blobs";
  std::filesystem::create_directories(blobs);
  std::ofstream(blobs / "part") << std::string(1000, 'x');
  EXPECT_EQ(reply(), "null");
}

}  // namespace
}  // namespace quorvane::app
