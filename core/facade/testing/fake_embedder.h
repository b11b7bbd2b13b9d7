// Test helpers for the embedding thread and the ranked search: a deterministic Embedder that
// records its calls and can be paused or made to fail, and a cortex in a temporary folder
// opened with an embedder. For tests of this module only.
#pragma once

#include <pthread.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/embed/embedder.h"
#include "core/facade/internal/embed_hooks.h"
#include "core/facade/quorvane.h"

namespace quorvane::testing {

// The name of the calling thread.
inline std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// Vectors of kDimension components made from the text's hash (so equal texts get equal vectors), or
// the vector given for the text. Thread-safe; the hooks are set before any thread uses it.
class FakeEmbedder final : public embed::Embedder {
 public:
  using Vector = std::vector<float>;

  ~FakeEmbedder() override {
    if (on_destroy) on_destroy();
  }

  static constexpr std::size_t kDimension = 16;

  // A unit vector in a direction drawn from the text's hash. In 16 dimensions two different
  // texts almost never lie within 0.82 of each other; tests pin the vectors that matter.
  static Vector hashed(std::string_view text) {
    std::uint64_t h = std::hash<std::string_view>{}(text) | 1;
    Vector v(kDimension);
    float norm = 0.0f;
    for (float& x : v) {
      h = h * 6364136223846793005ULL + 1442695040888963407ULL;
      x = static_cast<float>(static_cast<std::int64_t>(h >> 11) % 2001 - 1000) / 1000.0f;
      norm += x * x;
    }
    for (float& x : v) x /= std::sqrt(norm);
    return v;
  }

  // The unit vector of `kDimension` components whose first is c and second the rest.
  static Vector axis(float c) {
    Vector v(kDimension, 0.0f);
    v[0] = c;
    v[1] = std::sqrt(1.0f - c * c);
    return v;
  }

  std::string model_id() const override { return model; }

  Result<std::vector<Vector>> embed_documents(std::span<const std::string> texts) override {
    {
      std::lock_guard lock(mutex_);
      document_batches_.push_back(texts.size());
      documents_.insert(documents_.end(), texts.begin(), texts.end());
      thread_names_.push_back(thread_name());
    }
    if (on_documents) on_documents(texts);
    return run(texts);
  }
  // One token per word (runs of characters other than spaces), plus two, like a model's
  // markers around the text.
  static std::size_t tokens_of(std::string_view text) {
    std::size_t words = 0;
    bool in_word = false;
    for (char c : text) {
      if (c != ' ' && !in_word) ++words;
      in_word = c != ' ';
    }
    return words + 2;
  }
  Result<std::vector<std::size_t>> token_counts(std::span<const std::string> texts) override {
    if (run_error) return std::unexpected(*run_error);
    std::vector<std::size_t> out;
    for (const auto& t : texts) out.push_back(tokens_of(t));
    return out;
  }
  Result<Vector> embed_query(std::string_view text) override {
    if (!query_error) return vector_of(text);
    return std::unexpected(*query_error);
  }
  Result<std::vector<Vector>> embed_terms(std::span<const std::string> terms) override {
    {
      std::lock_guard lock(mutex_);
      term_batches_.push_back(terms.size());
    }
    return run(terms);
  }
  Result<std::vector<Vector>> embed_query_terms(std::span<const std::string> terms) override {
    if (query_terms_error) return std::unexpected(*query_terms_error);
    std::vector<Vector> out;
    for (const auto& t : terms) out.push_back(vector_of(t));
    return out;
  }

  std::vector<std::size_t> document_batches() const {
    std::lock_guard lock(mutex_);
    return document_batches_;
  }
  std::vector<std::size_t> term_batches() const {
    std::lock_guard lock(mutex_);
    return term_batches_;
  }
  // Every document text embedded, in the order of the calls.
  std::vector<std::string> documents() const {
    std::lock_guard lock(mutex_);
    return documents_;
  }
  std::vector<std::string> thread_names() const {
    std::lock_guard lock(mutex_);
    return thread_names_;
  }

  // Set before the embedder is shared with a thread.
  std::string model = "fake/model";
  std::map<std::string, Vector, std::less<>> vectors;  // text -> vector, else hashed
  std::function<void(std::span<const std::string>)> on_documents;
  std::function<void()> on_destroy;
  std::size_t missing = 0;           // vectors fewer than inputs in every run
  std::optional<Error> run_error;    // fails token_counts, embed_documents and embed_terms
  std::optional<Error> query_error;  // fails embed_query
  std::optional<Error> query_terms_error;

 private:
  Vector vector_of(std::string_view text) const {
    if (auto it = vectors.find(text); it != vectors.end()) return it->second;
    return hashed(text);
  }
  Result<std::vector<Vector>> run(std::span<const std::string> texts) {
    if (run_error) return std::unexpected(*run_error);
    std::vector<Vector> out;
    for (const auto& t : texts) out.push_back(vector_of(t));
    out.resize(out.size() - std::min(missing, out.size()));
    return out;
  }

  mutable std::mutex mutex_;
  std::vector<std::size_t> document_batches_;
  std::vector<std::size_t> term_batches_;
  std::vector<std::string> documents_;
  std::vector<std::string> thread_names_;
};

// What the embedding hooks saw. The hooks are plain function pointers, so this is global.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::size_t> fetches;
  std::vector<std::size_t> pass_wakeups;
  int exits = 0;

  void reset() {
    std::lock_guard lock(mutex);
    fetches.clear();
    pass_wakeups.clear();
    exits = 0;
  }
  // Waits (with a generous guard against a hang) until pred holds.
  template <class P>
  bool wait_for(P pred) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(60), pred);
  }
};
inline Seen& seen() {
  static Seen s;
  return s;
}

inline void on_fetch(std::size_t n) {
  std::lock_guard lock(seen().mutex);
  seen().fetches.push_back(n);
}
inline void on_pass(std::size_t wakeups) {
  {
    std::lock_guard lock(seen().mutex);
    seen().pass_wakeups.push_back(wakeups);
  }
  seen().changed.notify_all();
}
inline void on_exit() {
  {
    std::lock_guard lock(seen().mutex);
    ++seen().exits;
  }
  seen().changed.notify_all();
}

// Installs the hooks above with a fresh record; set only while no embedding thread runs.
inline void watch_embedding() {
  seen().reset();
  internal::test_on_embed_fetch = on_fetch;
  internal::test_on_embed_pass = on_pass;
  internal::test_on_embed_thread_exit = on_exit;
}
inline void unwatch_embedding() {
  internal::test_on_embed_fetch = nullptr;
  internal::test_on_embed_pass = nullptr;
  internal::test_on_embed_thread_exit = nullptr;
}

// A cortex folder in a temporary folder, removed at destruction.
class EmbeddingCortex {
 public:
  EmbeddingCortex() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qv-embed-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    dir_ = tmpl;
  }
  ~EmbeddingCortex() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  EmbeddingCortex(const EmbeddingCortex&) = delete;
  EmbeddingCortex& operator=(const EmbeddingCortex&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  std::string db_path() const { return (dir_ / ".quorvane" / "index.sqlite").string(); }

  void put(std::string_view rel, std::string_view text) const {
    const auto path = dir_ / rel;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  }

  std::shared_ptr<Quorvane> open(std::shared_ptr<embed::Embedder> embedder) const {
    auto opened = Quorvane::open_with(dir_, std::move(embedder));
    EXPECT_TRUE(opened) << opened.error().message();
    return opened ? *opened : nullptr;
  }

  // One integer from a query on a connection of its own, like another program's.
  std::int64_t count(const std::string& sql) const {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::int64_t n = -1;
    if (sqlite3_step(st) == SQLITE_ROW) n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }

  // Runs statements on a connection of its own: another program writing the same index.
  void write(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(db_path().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  std::int64_t pending_chunks() const {
    return count(
        "SELECT count(*) FROM chunks c LEFT JOIN chunk_vectors v ON v.chunk_id = c.chunk_id "
        "WHERE v.chunk_id IS NULL");
  }
  std::int64_t pending_terms() const {
    return count("SELECT count(*) FROM terms WHERE vector IS NULL");
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace quorvane::testing
