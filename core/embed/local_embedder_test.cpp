#include "core/embed/local_embedder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "core/embed/internal/session_options.h"
#include "core/embed/internal/test_hooks.h"
#include "core/embed/test_support.h"
#include "core/util/thread_priority.h"

namespace quorvane::embed {
namespace {

namespace fs = std::filesystem;
using testing::install_model;
using testing::TempDir;
using Vectors = std::vector<std::vector<float>>;

float length(const std::vector<float>& v) {
  float sum = 0;
  for (float x : v) sum += x * x;
  return std::sqrt(sum);
}

// The largest difference between two vectors of equal length.
float distance(const std::vector<float>& a, const std::vector<float>& b) {
  EXPECT_EQ(a.size(), b.size());
  float d = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

Vectors documents(LocalEmbedder& e, std::vector<std::string> texts) {
  auto v = e.embed_documents(texts);
  if (!v) throw std::runtime_error(v.error().message());
  return std::move(*v);
}

// Holds the first model batch that starts after it is made until open(): what runs meanwhile
// finds the model busy. The hook is removed when it goes.
class BatchGate {
 public:
  BatchGate() {
    internal::test_set_batch_hook([this] {
      if (!std::exchange(first_, false)) return;
      running_.set_value();
      released_.wait();
    });
  }
  BatchGate(const BatchGate&) = delete;
  BatchGate& operator=(const BatchGate&) = delete;
  ~BatchGate() { internal::test_set_batch_hook({}); }

  void wait_running() { running_.get_future().wait(); }
  void open() { release_.set_value(); }

 private:
  bool first_ = true;
  std::promise<void> running_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

class LocalEmbedderTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

// Queries never load the model: before the first document or term run they are refused even
// though the files are complete; after it they work.
TEST_F(LocalEmbedderTest, QueriesAreNotReadyUntilAWaitingCallLoads) {
  install_model(dir_.path());
  LocalEmbedder e(dir_.path());
  auto q = e.embed_query("hello");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().kind(), ErrorKind::NotReady);
  EXPECT_EQ(q.error().message(), "embedding model is not ready yet");
  const std::vector<std::string> terms = {"note"};
  auto qt = e.embed_query_terms(terms);
  ASSERT_FALSE(qt);
  EXPECT_EQ(qt.error().kind(), ErrorKind::NotReady);

  auto t = e.embed_terms(terms);
  ASSERT_TRUE(t) << t.error().message();
  ASSERT_TRUE(e.embed_query("hello"));
  auto qt2 = e.embed_query_terms(terms);
  ASSERT_TRUE(qt2);
  EXPECT_EQ(*qt2, *t);
}

// While a document run holds the model, queries fail at once instead of waiting.
TEST_F(LocalEmbedderTest, QueriesFailAtOnceWhileABatchRuns) {
  install_model(dir_.path());
  LocalEmbedder e(dir_.path());
  (void)documents(e, {"warm up"});

  std::vector<std::string> texts(40, "hello world");
  auto gate = std::make_unique<BatchGate>();
  auto run = std::async(std::launch::async, [&] { return e.embed_documents(texts); });
  gate->wait_running();

  auto q = e.embed_query("hello");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().kind(), ErrorKind::NotReady);
  const std::vector<std::string> terms = {"note"};
  auto qt = e.embed_query_terms(terms);
  ASSERT_FALSE(qt);
  EXPECT_EQ(qt.error().kind(), ErrorKind::NotReady);

  gate->open();
  auto done = run.get();
  gate.reset();
  ASSERT_TRUE(done) << done.error().message();
  EXPECT_EQ(done->size(), 40u);
  EXPECT_TRUE(e.embed_query("hello"));
  EXPECT_TRUE(e.embed_query_terms(terms));
}

// Every vector has length 1, for both model variants (with and without token_type_ids).
TEST_F(LocalEmbedderTest, VectorsHaveUnitLength) {
  for (std::string_view variant : {"tiny", "tiny-notypes"}) {
    TempDir dir;
    install_model(dir.path(), variant);
    LocalEmbedder e(dir.path());
    Vectors v =
        documents(e, {"", "hello", "Hello, World!", "λόγος", "中文", std::string(3000, 'x')});
    ASSERT_EQ(v.size(), 6u);
    for (const auto& x : v) {
      EXPECT_EQ(x.size(), 32u);
      EXPECT_NEAR(length(x), 1.0f, 1e-5f) << variant;
    }
    // The output depends on the text.
    EXPECT_GT(distance(v[1], v[2]), 1e-3f);
  }
}

// A text's vector does not depend on its batch: not on padding to a far longer text, nor on
// the other texts of a call, which run in order of their token counts. The masks keep padding
// out of the result, in the pooling model and in the encoder with real attention alike.
TEST_F(LocalEmbedderTest, SameTextSameVectorWhateverItsBatch) {
  for (std::string_view variant : {"tiny", "tiny-bert"}) {
    SCOPED_TRACE(variant);
    TempDir dir;
    install_model(dir.path(), variant);
    LocalEmbedder e(dir.path());
    const std::string text = "embedding the meaning of notes";
    std::vector<float> alone = documents(e, {text})[0];

    std::string longest;
    for (int i = 0; i < 600; ++i) longest += "fox ";
    Vectors padded = documents(e, {longest, text});
    EXPECT_LT(distance(alone, padded[1]), 1e-5f);

    std::vector<std::string> texts;
    for (int i = 0; i < 70; ++i) {
      std::string t;
      for (int w = 0; w < (i * 37) % 90; ++w) t += (w % 3 ? "note " : "search ");
      texts.push_back(t + "fox");
    }
    texts[3] = text;
    texts[69] = text;
    Vectors mixed = documents(e, texts);
    ASSERT_EQ(mixed.size(), 70u);
    EXPECT_LT(distance(alone, mixed[3]), 1e-5f);
    EXPECT_LT(distance(alone, mixed[69]), 1e-5f);
    EXPECT_GT(distance(alone, mixed[4]), 1e-3f);
    // Each vector is its own text's, back in the input's place.
    for (std::size_t i : {0u, 10u, 40u, 68u}) {
      EXPECT_LT(distance(mixed[i], documents(e, {texts[i]})[0]), 1e-5f) << i;
    }
  }
}

// A model run takes at most kBatchSize inputs and kBatchTokens positions (inputs times the
// longest one's tokens), in order of token count: long inputs go in smaller runs, and one
// longer than the whole budget still runs, alone.
TEST(LocalEmbedderBatches, StayWithinTheTokenBudget) {
  struct Case {
    std::vector<std::size_t> tokens;  // ascending
    std::vector<std::size_t> sizes;
  };
  auto many = [](std::size_t n, std::size_t tokens) { return std::vector<std::size_t>(n, tokens); };
  auto joined = [](std::vector<std::size_t> a, const std::vector<std::size_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  static_assert(LocalEmbedder::kBatchSize == 32 && LocalEmbedder::kBatchTokens == 4096);
  const Case cases[] = {
      {{}, {}},
      {many(70, 10), {32, 32, 6}},
      {many(64, 128), {32, 32}},
      {many(64, 256), {16, 16, 16, 16}},
      {many(20, 512), {8, 8, 4}},
      {joined(many(20, 100), many(20, 512)), {20, 8, 8, 4}},
      {joined(many(5, 300), many(3, 5000)), {5, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocalEmbedder::batch_sizes(c.tokens), c.sizes) << c.tokens.size() << " inputs";
  }
}

// A call of long and short texts runs in as many model runs as the budget asks, and every
// vector is still its own text's.
TEST_F(LocalEmbedderTest, LongTextsRunInSmallerBatchesWithTheSameVectors) {
  install_model(dir_.path(), "tiny-bert");
  LocalEmbedder e(dir_.path());
  std::vector<std::string> texts;
  for (int i = 0; i < 30; ++i) texts.push_back(i % 2 ? "quick brown fox" : "search notes");
  for (int i = 0; i < 40; ++i) {
    std::string t = i % 3 ? "memory " : "link ";
    for (int w = 0; w < 600; ++w) t += (w + i) % 5 ? "fox " : "note ";
    texts.push_back(t);
  }
  (void)documents(e, {"load the model"});
  int runs = 0;
  internal::test_set_batch_hook([&] { ++runs; });
  Vectors together = documents(e, texts);
  internal::test_set_batch_hook({});
  // 30 short texts in one run; 40 of 512 tokens in five runs of 8.
  EXPECT_EQ(runs, 6);
  ASSERT_EQ(together.size(), texts.size());
  for (std::size_t i : {0u, 29u, 30u, 31u, 45u, 69u}) {
    EXPECT_LT(distance(together[i], documents(e, {texts[i]})[0]), 1e-5f) << i;
  }
}

// Token counts are the model positions a text fills: its pieces and the two markers, cut at
// 512. Counting loads the model when needed, but never waits for a model run of another
// caller.
TEST_F(LocalEmbedderTest, TokenCountsNeedTheModelButNotItsSlot) {
  install_model(dir_.path());
  LocalEmbedder e(dir_.path());
  std::string long_text;
  for (int i = 0; i < 600; ++i) long_text += "hello ";
  const std::vector<std::string> texts = {"", "hello world", "embedding", long_text};
  auto counts = e.token_counts(texts);
  ASSERT_TRUE(counts) << counts.error().message();
  EXPECT_EQ(*counts, (std::vector<std::size_t>{2, 4, 4, 512}));
  EXPECT_TRUE(e.embed_query("hello"));  // the count loaded the model

  auto gate = std::make_unique<BatchGate>();
  auto run = std::async(std::launch::async, [&] { return e.embed_documents(texts); });
  gate->wait_running();
  auto during = e.token_counts(texts);
  gate->open();
  ASSERT_TRUE(run.get());
  gate.reset();
  ASSERT_TRUE(during);
  EXPECT_EQ(*during, *counts);
}

// The nice values of this process's threads of the given name, from /proc.
std::vector<int> nice_of_threads(std::string_view name) {
  std::vector<int> out;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = testing::read_file(task.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm != name) continue;
    const std::string stat = testing::read_file(task.path() / "stat");
    // Fields after the command's closing parenthesis start with the third, the state; the
    // nice value is the nineteenth.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i) {
    }
    out.push_back(std::stoi(field));
  }
  return out;
}

// The model's pool threads run at background priority, whoever loads the model: one fewer
// thread than the processors in all, the calling thread among them, so one pool thread fewer
// than that. The caller's own priority is left alone.
TEST_F(LocalEmbedderTest, PoolThreadsRunAtBackgroundPriority) {
  install_model(dir_.path());
  const int caller_nice = util::thread_nice();
  const auto before = nice_of_threads("quorvane-onnx");
  {
    LocalEmbedder e(dir_.path());
    (void)documents(e, {"warm up"});
    const auto pool = nice_of_threads("quorvane-onnx");
    EXPECT_EQ(pool.size(), before.size() + internal::intra_op_threads() - 1);
    for (int nice : pool) EXPECT_GE(nice, util::kBackgroundNice);
    EXPECT_EQ(util::thread_nice(), caller_nice);
  }
  EXPECT_EQ(nice_of_threads("quorvane-onnx").size(), before.size());
}

// Input beyond 512 tokens is cut off, not refused: the vector is that of its first 510 words
// (one token each), as the model's 512 positions allow.
TEST_F(LocalEmbedderTest, LongInputIsTruncatedNotRefused) {
  install_model(dir_.path());
  LocalEmbedder e(dir_.path());
  std::string kept;
  for (int i = 0; i < 510; ++i) kept += (i % 2 ? "world " : "hello ");
  Vectors v = documents(e, {kept, kept + std::string(20000, 'z') + " note note note"});
  EXPECT_LT(distance(v[0], v[1]), 1e-5f);
}

// The fixed prefixes: a query is the query prefix and the text run as a document; terms and
// query terms are "the meaning of the word " and the term.
TEST_F(LocalEmbedderTest, PrefixesQueriesAndTerms) {
  install_model(dir_.path());
  LocalEmbedder e(dir_.path());
  Vectors plain = documents(e, {std::string(LocalEmbedder::kQueryPrefix) + "fox notes",
                                "the meaning of the word cortex", "cortex"});
  auto q = e.embed_query("fox notes");
  ASSERT_TRUE(q);
  EXPECT_LT(distance(*q, plain[0]), 1e-6f);
  const std::vector<std::string> terms = {"cortex"};
  auto t = e.embed_terms(terms);
  ASSERT_TRUE(t);
  EXPECT_LT(distance((*t)[0], plain[1]), 1e-6f);
  EXPECT_GT(distance((*t)[0], plain[2]), 1e-3f);
}

// A run that ends with an exception instead of an error value marks the slot damaged: queries
// refuse it from then on, while document and term runs use it all the same.
TEST_F(LocalEmbedderTest, DamagedSlotRefusesQueriesButServesWaitingCalls) {
  install_model(dir_.path());
  LocalEmbedder e(dir_.path());
  (void)documents(e, {"warm up"});
  ASSERT_TRUE(e.embed_query("hello"));

  internal::test_set_batch_hook([] { throw std::runtime_error("fault in the run"); });
  auto failed = e.embed_documents(std::vector<std::string>{"hello"});
  internal::test_set_batch_hook({});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "embedding failed: fault in the run");

  EXPECT_EQ(e.embed_query("hello").error().kind(), ErrorKind::NotReady);
  EXPECT_TRUE(e.embed_documents(std::vector<std::string>{"hello"}));
  EXPECT_TRUE(e.embed_terms(std::vector<std::string>{"note"}));
}

// A failed load leaves the slot empty: queries stay not ready, and waiting calls get the same
// error without a new attempt until the back-off has passed; then the next one loads again.
TEST_F(LocalEmbedderTest, FailedLoadIsRetriedAfterTheBackOff) {
  const fs::path snapshot = install_model(dir_.path());
  const fs::path model = snapshot / "onnx" / "model.onnx";
  const fs::path good = fs::read_symlink(model);
  fs::remove(model);
  testing::write_file(model, "this is not a model");
  auto clock = std::chrono::steady_clock::now();
  internal::test_set_clock([&clock] { return clock; });

  LocalEmbedder e(dir_.path());
  EXPECT_EQ(e.load_failure(), std::nullopt);
  auto bad = e.embed_documents(std::vector<std::string>{"hello"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), ErrorKind::Embedding);
  EXPECT_TRUE(bad.error().message().starts_with("embedding failed: cannot load "))
      << bad.error().message();
  EXPECT_EQ(e.load_failure(), bad.error().message());
  EXPECT_EQ(e.embed_query("hello").error().kind(), ErrorKind::NotReady);

  fs::remove(model);
  fs::create_symlink(good, model);
  clock += std::chrono::seconds(29);
  auto early = e.embed_documents(std::vector<std::string>{"hello"});
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), bad.error().message());

  clock += std::chrono::seconds(1);
  EXPECT_TRUE(e.embed_documents(std::vector<std::string>{"hello"}));
  EXPECT_EQ(e.load_failure(), std::nullopt);
  EXPECT_TRUE(e.embed_query("hello"));
  internal::test_set_clock({});
}

// The wait doubles with each failure in a row, from 30 s up to an hour.
TEST(LocalEmbedderBackOff, DoublesUpToAnHour) {
  using std::chrono::seconds;
  EXPECT_EQ(LocalEmbedder::load_backoff(1), seconds(30));
  EXPECT_EQ(LocalEmbedder::load_backoff(2), seconds(60));
  EXPECT_EQ(LocalEmbedder::load_backoff(7), seconds(1920));
  EXPECT_EQ(LocalEmbedder::load_backoff(8), seconds(3600));
  EXPECT_EQ(LocalEmbedder::load_backoff(1000), seconds(3600));
}

// Without model files and with the hub unreachable, the waiting call fails with Embedding and
// nothing in the folder counts as complete.
TEST_F(LocalEmbedderTest, UnreachableHubFailsTheLoad) {
  testing::ScopedEnv hub("HF_ENDPOINT", "http://127.0.0.1:1");
  LocalEmbedder e(dir_.path());
  auto r = e.embed_terms(std::vector<std::string>{"x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::Embedding);
  EXPECT_NE(r.error().message().find("http://127.0.0.1:1/BAAI/bge-small-en-v1.5/resolve/main/"),
            std::string::npos)
      << r.error().message();
  EXPECT_TRUE(model_download(dir_.path()));
}

// Redirects a standard stream into a file until destruction.
class Capture {
 public:
  Capture(int fd, const fs::path& file) : fd_(fd), saved_(::dup(fd)) {
    std::fflush(nullptr);
    int f = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(f, fd_);
    ::close(f);
  }
  ~Capture() {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
  }

 private:
  int fd_;
  int saved_;
};

// ONNX Runtime's diagnostics go to standard error, one line each; standard output, which
// carries the memory server's protocol, gets nothing. (The second test model makes ONNX
// Runtime warn about an unused initializer while loading.)
TEST_F(LocalEmbedderTest, DiagnosticsGoToStandardErrorOnly) {
  install_model(dir_.path(), "tiny-notypes");
  LocalEmbedder e(dir_.path());
  {
    Capture out(STDOUT_FILENO, dir_.path() / "stdout");
    Capture err(STDERR_FILENO, dir_.path() / "stderr");
    ASSERT_TRUE(e.embed_documents(std::vector<std::string>{"hello"}));
  }
  EXPECT_EQ(testing::read_file(dir_.path() / "stdout"), "");
  EXPECT_NE(testing::read_file(dir_.path() / "stderr")
                .find("quorvane: onnxruntime warning: Removing initializer 'unused"),
            std::string::npos);
}

}  // namespace
}  // namespace quorvane::embed
