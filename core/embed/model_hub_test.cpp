#include "core/embed/internal/model_hub.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/embed/embedder.h"
#include "core/embed/local_embedder.h"
#include "core/embed/test_support.h"

namespace quorvane::embed::internal {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::test_model;

constexpr std::string_view kCommit = "fedcba9876543210fedcba9876543210fedcba98";
constexpr std::string_view kResolve = "/BAAI/bge-small-en-v1.5/resolve/";

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

bool any_incomplete(const fs::path& model_folder) {
  for (const std::string& e : entries(model_folder))
    if (e.ends_with(".incomplete")) return true;
  return false;
}

// A download fills the hub's layout: blobs named by their tags, a snapshot of relative links
// under the commit that "main" resolved to, and refs/main. The first file is asked for at
// "main", the rest at that commit.
TEST(ModelHub, DownloadFillsTheLayout) {
  TempDir dir;
  LoopbackServer server;
  testing::serve_model(server, "tiny", kCommit);

  auto got = fetch_model(dir.path(), server.endpoint());
  ASSERT_TRUE(got) << got.error().message();
  const fs::path repo = dir.path() / "models--BAAI--bge-small-en-v1.5";
  const fs::path snapshot = repo / "snapshots" / kCommit;
  EXPECT_EQ(*got, snapshot);
  EXPECT_EQ(read_file(repo / "refs" / "main"), kCommit);

  const std::string model = read_file(test_model("tiny") / "onnx/model.onnx");
  EXPECT_EQ(fs::read_symlink(snapshot / "onnx/model.onnx"),
            fs::path("../../../blobs") / testing::sha256_hex(model));
  EXPECT_EQ(read_file(snapshot / "onnx/model.onnx"), model);
  EXPECT_EQ(read_file(snapshot / "tokenizer.json"),
            read_file(test_model("tiny") / "tokenizer.json"));
  for (std::string_view f : {"config.json", "tokenizer_config.json", "special_tokens_map.json"})
    EXPECT_TRUE(fs::is_symlink(snapshot / f)) << f;
  EXPECT_FALSE(any_incomplete(dir.path()));
  EXPECT_EQ(model_download(dir.path()), std::nullopt);
  EXPECT_EQ(complete_revision(dir.path()), snapshot);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], fmt::format("{}main/config.json", kResolve));
  EXPECT_EQ(requests[4], fmt::format("{}{}/onnx/model.onnx", kResolve, kCommit));

  // With a complete revision nothing is fetched again.
  ASSERT_TRUE(fetch_model(dir.path(), server.endpoint()));
  EXPECT_EQ(server.requests().size(), 5u);
}

// The small configuration files are optional; a commit header that is not a commit is never
// used as a folder name.
TEST(ModelHub, OptionalFilesAndUnusableCommits) {
  for (std::string_view commit : {std::string_view("../../escape"), std::string_view("")}) {
    TempDir dir;
    LoopbackServer server;
    for (std::string_view f : {"tokenizer.json", "onnx/model.onnx"}) {
      LoopbackServer::Response r;
      r.body = read_file(test_model("tiny") / f);
      if (!commit.empty()) r.headers.emplace_back("X-Repo-Commit", std::string(commit));
      server.route(fmt::format("{}main/{}", kResolve, f), r);
    }
    auto got = fetch_model(dir.path(), server.endpoint());
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->filename(), "main");
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
    EXPECT_EQ(model_download(dir.path()), std::nullopt);
  }
}

// A transfer cut off half-way leaves no file that counts as complete, and nothing partial
// behind; a later download over a sound connection succeeds. A cut is noticed from the
// announced length, and without a length from the SHA-256 the hub announced.
TEST(ModelHub, CutOffDownloadLeavesNothingComplete) {
  for (bool send_length : {true, false}) {
    TempDir dir;
    {
      LoopbackServer server;
      testing::serve_model(server, "tiny", kCommit);
      LoopbackServer::Response cut;
      cut.body = read_file(test_model("tiny") / "onnx/model.onnx");
      cut.cut_after = cut.body.size() / 2;
      cut.send_length = send_length;
      cut.headers = {{"X-Repo-Commit", std::string(kCommit)},
                     {"X-Linked-Etag", testing::sha256_hex(cut.body)}};
      server.route(fmt::format("{}{}/onnx/model.onnx", kResolve, kCommit), cut);

      auto got = fetch_model(dir.path(), server.endpoint());
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), ErrorKind::Embedding);
      EXPECT_NE(got.error().message().find("onnx/model.onnx"), std::string::npos)
          << got.error().message();
      EXPECT_EQ(complete_revision(dir.path()), std::nullopt);
      EXPECT_TRUE(model_download(dir.path()));
      EXPECT_FALSE(any_incomplete(dir.path()));
      EXPECT_FALSE(fs::exists(dir.path() / "models--BAAI--bge-small-en-v1.5/snapshots" / kCommit /
                              "onnx/model.onnx"));
    }
    LoopbackServer server;
    testing::serve_model(server, "tiny", kCommit);
    ASSERT_TRUE(fetch_model(dir.path(), server.endpoint()));
    EXPECT_EQ(model_download(dir.path()), std::nullopt);
  }
}

TEST(ModelHub, HttpErrorsAndLeftoversFromCrashes) {
  TempDir dir;
  const fs::path blobs = dir.path() / "models--BAAI--bge-small-en-v1.5/blobs";
  testing::write_file(blobs / "01CRASHED.incomplete", "half a file");
  LoopbackServer server;
  testing::serve_model(server, "tiny", kCommit);
  LoopbackServer::Response broken;
  broken.status = 500;
  server.route(fmt::format("{}{}/tokenizer.json", kResolve, kCommit), broken);
  auto got = fetch_model(dir.path(), server.endpoint());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().message().find("tokenizer.json failed: HTTP status 500"), std::string::npos)
      << got.error().message();
  EXPECT_FALSE(fs::exists(blobs / "01CRASHED.incomplete"));

  // A required file the hub does not have fails the download too.
  TempDir other;
  LoopbackServer empty;
  auto missing = fetch_model(other.path(), empty.endpoint());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("tokenizer.json failed: HTTP status 404"),
            std::string::npos);
}

TEST(ModelHub, EndpointComesFromTheEnvironment) {
  {
    ScopedEnv e("HF_ENDPOINT", std::nullopt);
    EXPECT_EQ(hub_endpoint(), "https://huggingface.co");
  }
  {
    ScopedEnv e("HF_ENDPOINT", "http://mirror.example/hub//");
    EXPECT_EQ(hub_endpoint(), "http://mirror.example/hub");
  }
}

// The embedder's first waiting call downloads the model from the hub it is pointed at, then
// runs it.
TEST(ModelHub, EmbedderDownloadsOnFirstUse) {
  TempDir dir;
  LoopbackServer server;
  testing::serve_model(server, "tiny-notypes", kCommit);
  ScopedEnv hub("HF_ENDPOINT", server.endpoint());
  LocalEmbedder e(dir.path());
  EXPECT_TRUE(model_download(dir.path()));
  auto v = e.embed_documents(std::vector<std::string>{"hello world"});
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->size(), 1u);
  EXPECT_EQ(model_download(dir.path()), std::nullopt);
  EXPECT_TRUE(e.embed_query("hello"));
}

}  // namespace
}  // namespace quorvane::embed::internal
