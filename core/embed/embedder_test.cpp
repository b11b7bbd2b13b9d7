/*
 * Checks the embedder's free functions: how environment variables select the embedder and its
 * cache folder, how download progress is counted from the files on disk, and the dot product.
 * Environment variables are set before the function that reads them is called, and the cache
 * layout is built by hand in a temporary folder. No embedding operation is called, so no test
 * needs a model.
 */
#include "core/embed/embedder.h"

#include <gtest/gtest.h>

#include "core/embed/local_embedder.h"
#include "core/embed/test_support.h"

namespace quorvane::embed {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Only the three letters "off", in any case, turn embeddings off.
TEST(DefaultEmbedder, OffInAnyCaseDisablesEmbeddings) {
  // " off", "off " and "offf" have four characters and fail the length check before any letter is
  // compared. The empty value is set but has length 0, so it leaves embeddings on just as an unset
  // variable does.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"off", false}, {"OFF", false}, {"Off", false},       {"oFf", false},
      {" off", true}, {"off ", true}, {"no", true},         {"0", true},
      {"", true},     {"offf", true}, {std::nullopt, true},
  };
  for (const auto& [value, enabled] : cases) {
    ScopedEnv env("QUORVANE_EMBEDDINGS", value);
    auto e = default_embedder();
    EXPECT_EQ(e.has_value(), enabled) << value.value_or("(unset)");
    if (e) {
      // Spelled out on purpose: an index holding vectors of another identity discards them, so a
      // changed string has consequences for existing indexes.
      EXPECT_EQ((*e)->model_id(), "quorvane-onnx/bge-small-en-v1.5");
    }
  }
}

TEST(DefaultEmbedder, UsesTheModelFolderAndLoadsNothing) {
  TempDir dir;
  // An unset variable leaves embeddings enabled, whatever this object's name suggests.
  ScopedEnv off("QUORVANE_EMBEDDINGS", std::nullopt);
  ScopedEnv folder("QUORVANE_MODEL_DIR", (dir.path() / "models").string());
  auto e = default_embedder();
  ASSERT_TRUE(e);
  // model_folder() is not part of the Embedder interface, hence the cast to the concrete class.
  auto* local = dynamic_cast<LocalEmbedder*>(e->get());
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->model_folder(), dir.path() / "models");
  EXPECT_FALSE(fs::exists(dir.path() / "models"));
}

TEST(ModelDir, FollowsTheVariablesInOrder) {
  struct Case {
    std::optional<std::string> model_dir, xdg, home;
    fs::path expected;
  };
  // Set but empty differs from unset: an empty QUORVANE_MODEL_DIR gives an empty path, and an
  // empty XDG_CACHE_HOME gives the relative "quorvane/models". HOME matters only when both are
  // unset, and only then is ".cache" added.
  const Case cases[] = {
      {"/m", "/x", "/h", "/m"},
      {"relative/m", std::nullopt, "/h", "relative/m"},
      {"", "/x", "/h", ""},
      {std::nullopt, "/x", "/h", "/x/quorvane/models"},
      {std::nullopt, "", "/h", "quorvane/models"},
      {std::nullopt, std::nullopt, "/home/ann", "/home/ann/.cache/quorvane/models"},
  };
  for (const Case& c : cases) {
    ScopedEnv a("QUORVANE_MODEL_DIR", c.model_dir);
    ScopedEnv b("XDG_CACHE_HOME", c.xdg);
    ScopedEnv h("HOME", c.home);
    EXPECT_EQ(model_dir(), c.expected) << c.expected;
  }
}

// Progress counts every byte in "blobs", partial files included, until a revision holds both
// model files; from then on there is nothing to report.
TEST(ModelDownload, CountsBlobsUntilARevisionIsComplete) {
  TempDir dir;
  const auto none_yet = std::make_pair(std::uint64_t{0}, kModelDownloadBytes);
  EXPECT_EQ(model_download(dir.path() / "missing"), none_yet);
  EXPECT_EQ(model_download(dir.path()), none_yet);

  const fs::path repo = dir.path() / "models--BAAI--bge-small-en-v1.5";
  write_file(repo / "blobs" / "aaaa", std::string(10, 'x'));
  write_file(repo / "blobs" / "01HZZ.incomplete", std::string(20, 'x'));
  // 10 bytes of the finished blob plus 20 of the partial one.
  EXPECT_EQ(model_download(dir.path()), std::make_pair(std::uint64_t{30}, kModelDownloadBytes));

  // One file is not enough; a link whose blob is missing is not a file.
  const fs::path rev = repo / "snapshots" / "abc";
  fs::create_directories(rev / "onnx");
  // Link targets resolve from the link's own folder: two levels up from "abc" reaches the
  // repository, while the model's link below sits one folder deeper and needs three.
  fs::create_symlink("../../blobs/aaaa", rev / "tokenizer.json");
  EXPECT_TRUE(model_download(dir.path()));
  fs::create_symlink("../../../blobs/gone", rev / "onnx" / "model.onnx");
  EXPECT_TRUE(model_download(dir.path()));
  // A name that merely starts like the model file's does not complete the revision.
  fs::create_directories(rev / "onnx" / "model.onnx.dir");
  EXPECT_TRUE(model_download(dir.path()));

  // Another revision that holds both files completes the model, while blobs still arrive.
  write_file(repo / "snapshots" / "def" / "tokenizer.json", "{}");
  // No refs/main exists here, so the revision is found by scanning "snapshots" in sorted order:
  // "abc" is passed over as incomplete and "def" is taken.
  write_file(repo / "snapshots" / "def" / "onnx" / "model.onnx", "x");
  EXPECT_EQ(model_download(dir.path()), std::nullopt);
  write_file(repo / "blobs" / "01J00.incomplete", std::string(5, 'x'));
  EXPECT_EQ(model_download(dir.path()), std::nullopt);
}

TEST(Dot, UsesTheShorterLength) {
  const std::vector<float> a = {1, 2, 3};
  const std::vector<float> b = {4, 5, 6, 100, 100};
  // 1*4 + 2*5 + 3*6 = 32; the two values of 100 lie past the shorter length, whichever argument
  // comes first.
  EXPECT_FLOAT_EQ(dot(a, b), 32.0f);
  EXPECT_FLOAT_EQ(dot(b, a), 32.0f);
  EXPECT_FLOAT_EQ(dot({}, b), 0.0f);
}

}  // namespace
}  // namespace quorvane::embed
