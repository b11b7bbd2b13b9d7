#include <dirent.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/facade/internal/facade_internals.h"
#include "core/facade/quorvane.h"
#include "core/facade/testing/fake_embedder.h"
#include "core/index/vectors.h"
#include "core/util/thread_priority.h"

namespace quorvane {
namespace {

using ::testing::ElementsAre;
using testing::EmbeddingCortex;
using testing::FakeEmbedder;
using testing::seen;

// The threads of this process, counted from /proc.
int thread_count() {
  int n = 0;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(dir);
  return n;
}

// A one-shot gate a fake model run can wait at.
struct Gate {
  std::promise<void> reached;
  std::promise<void> opened;
  std::shared_future<void> open_signal = opened.get_future().share();
};

class Embedding : public ::testing::Test {
 protected:
  void SetUp() override { testing::watch_embedding(); }
  void TearDown() override { testing::unwatch_embedding(); }

  // n notes of `sections` chunks each (the title section and sections - 1 headed ones).
  void notes(int n, int sections) {
    for (int i = 0; i < n; ++i) {
      std::string text = "# Note " + std::to_string(i) + "\n\nintro words\n";
      for (int s = 1; s < sections; ++s) {
        text += "\n## Part " + std::to_string(s) + "\n\nsection text " + std::to_string(s) + "\n";
      }
      cortex_.put("n" + std::to_string(i) + ".md", text);
    }
  }

  EmbeddingCortex cortex_;
};

// One pass over 150 pending chunks reads them 64, 64, 22 at a time into its queue (until an
// empty read), fetches the queue's batches of 64, 64, 22 and embeds them, reads the queue once
// more because it stored vectors, finds nothing, then embeds the terms. A pass with nothing to
// do never calls the model.
TEST_F(Embedding, PassFetchesInBatchesAndSweepsOnce) {
  notes(3, 50);
  auto fake = std::make_shared<FakeEmbedder>();
  auto q = cortex_.open(fake);
  ASSERT_TRUE(q);
  ASSERT_EQ(cortex_.pending_chunks(), 150);

  auto stored = q->embed_pending();
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(*stored, 150u);
  EXPECT_THAT(seen().fetches, ElementsAre(64, 64, 22, 0, 64, 64, 22, 0));
  EXPECT_THAT(fake->document_batches(), ElementsAre(64, 64, 22));
  EXPECT_FALSE(fake->term_batches().empty());
  for (std::size_t n : fake->term_batches()) EXPECT_LE(n, 64u);
  EXPECT_EQ(cortex_.pending_chunks(), 0);
  EXPECT_EQ(cortex_.pending_terms(), 0);

  seen().reset();
  const auto runs = fake->document_batches().size() + fake->term_batches().size();
  EXPECT_EQ(q->embed_pending().value(), 0u);
  EXPECT_THAT(seen().fetches, ElementsAre(0));
  EXPECT_EQ(fake->document_batches().size() + fake->term_batches().size(), runs);
}

// The pass embeds the whole pending queue in order of token counts, not chunk by chunk in id
// order, so that each model run holds chunks of like length: every chunk once, the shortest
// first, whatever note it is in.
TEST_F(Embedding, PassEmbedsTheWholeQueueShortestFirst) {
  for (int n = 0; n < 3; ++n) {
    std::string text = "# Note " + std::to_string(n) + "\n\nintro\n";
    for (int s = 1; s < 50; ++s) {
      text += "\n## Part " + std::to_string(s) + "\n\n";
      for (int w = 0; w <= (s * 7 + n * 11) % 23; ++w) text += "word ";
      text += "\n";
    }
    cortex_.put("n" + std::to_string(n) + ".md", text);
  }
  auto fake = std::make_shared<FakeEmbedder>();
  auto q = cortex_.open(fake);
  ASSERT_EQ(cortex_.pending_chunks(), 150);

  ASSERT_EQ(q->embed_pending().value(), 150u);
  EXPECT_THAT(fake->document_batches(), ElementsAre(64, 64, 22));
  const auto texts = fake->documents();
  ASSERT_EQ(texts.size(), 150u);
  EXPECT_EQ(std::set<std::string>(texts.begin(), texts.end()).size(), 150u);
  std::vector<std::size_t> tokens;
  for (const auto& t : texts) tokens.push_back(FakeEmbedder::tokens_of(t));
  EXPECT_TRUE(std::is_sorted(tokens.begin(), tokens.end()));
  EXPECT_LT(tokens.front(), tokens.back());
  EXPECT_EQ(cortex_.pending_chunks(), 0);
}

// A note written while a pass runs gets its vectors in that same pass: the pass reads the
// queue again after a round that stored something.
TEST_F(Embedding, NoteWrittenDuringThePassIsEmbeddedBeforeItEnds) {
  notes(1, 70);
  auto fake = std::make_shared<FakeEmbedder>();
  std::shared_ptr<Quorvane> q;
  bool written = false;
  fake->on_documents = [&](std::span<const std::string>) {
    if (std::exchange(written, true)) return;
    ASSERT_TRUE(q->save_note(std::nullopt, "late.md", "# Late\n\nwritten mid-pass\n"));
  };
  q = cortex_.open(fake);
  EXPECT_EQ(q->embed_pending().value(), 71u);
  EXPECT_THAT(fake->document_batches(), ElementsAre(64, 6, 1));
  EXPECT_EQ(fake->documents().back(), "Late\n\nwritten mid-pass");
  EXPECT_EQ(cortex_.pending_chunks(), 0);
}

// A model that answers fewer vectors than it was given ends the pass; nothing of the batch is
// stored.
TEST_F(Embedding, VectorCountMismatchEndsThePass) {
  notes(1, 70);
  auto fake = std::make_shared<FakeEmbedder>();
  fake->missing = 1;
  auto q = cortex_.open(fake);
  auto stored = q->embed_pending();
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().kind(), ErrorKind::Embedding);
  EXPECT_EQ(stored.error().text(), "expected 64 vectors, got 63");
  EXPECT_EQ(stored.error().message(), "embedding failed: expected 64 vectors, got 63");
  EXPECT_EQ(cortex_.pending_chunks(), 70);
}

// The model runs without the index lock, so a save can land between fetch and store. The
// rewritten chunk reuses the deleted chunk's id; the old text's vector must not be stored for
// it. It stays pending and the next pass embeds the new text.
TEST_F(Embedding, NoteSavedDuringTheModelRunKeepsItsNewTextPending) {
  cortex_.put("a.md", "# Alpha\n\nold words\n");
  auto fake = std::make_shared<FakeEmbedder>();
  std::shared_ptr<Quorvane> q;
  bool saved = false;
  fake->on_documents = [&](std::span<const std::string> texts) {
    if (saved) return;
    saved = true;
    ASSERT_THAT(texts, ElementsAre("Alpha\n\nold words"));
    ASSERT_TRUE(q->save_note(std::nullopt, "a.md", "# Alpha\n\nnew words\n"));
  };
  q = cortex_.open(fake);
  const auto old_id = cortex_.count("SELECT chunk_id FROM chunks");

  EXPECT_EQ(q->embed_pending().value(), 0u);
  ASSERT_EQ(cortex_.count("SELECT chunk_id FROM chunks"), old_id);  // the id was reused
  EXPECT_EQ(cortex_.pending_chunks(), 1);

  EXPECT_EQ(q->embed_pending().value(), 1u);
  EXPECT_EQ(cortex_.pending_chunks(), 0);
  const auto expected = index::encode_vector(FakeEmbedder::hashed("Alpha\n\nnew words"));
  std::string hex;
  for (std::byte b : expected) hex += fmt::format("{:02X}", static_cast<unsigned>(b));
  EXPECT_EQ(cortex_.count("SELECT count(*) FROM chunk_vectors WHERE vector = x'" + hex + "'"), 1);
}

// Vectors of two models are never mixed: opening with another model identity discards them
// all; opening without an embedder leaves them alone.
TEST_F(Embedding, AnotherModelDiscardsTheVectorsAtOpen) {
  notes(1, 3);
  auto first = std::make_shared<FakeEmbedder>();
  ASSERT_TRUE(cortex_.open(first)->embed_pending());
  ASSERT_EQ(cortex_.count("SELECT count(*) FROM chunk_vectors"), 3);

  ASSERT_TRUE(cortex_.open(nullptr));
  EXPECT_EQ(cortex_.count("SELECT count(*) FROM chunk_vectors"), 3);
  ASSERT_TRUE(cortex_.open(first));
  EXPECT_EQ(cortex_.count("SELECT count(*) FROM chunk_vectors"), 3);

  auto second = std::make_shared<FakeEmbedder>();
  second->model = "fake/other";
  ASSERT_TRUE(cortex_.open(second));
  EXPECT_EQ(cortex_.count("SELECT count(*) FROM chunk_vectors"), 0);
  EXPECT_EQ(cortex_.pending_terms(), cortex_.count("SELECT count(*) FROM terms"));
}

// Without an embedder there is no pass and no thread.
TEST_F(Embedding, EmbeddingsOffStartsNothing) {
  cortex_.put("a.md", "# Alpha\n\nwords\n");
  auto q = cortex_.open(nullptr);
  const int before = thread_count();
  Quorvane::start_embedding(q);
  EXPECT_EQ(thread_count(), before);
  EXPECT_EQ(q->embed_pending().value(), 0u);
  EXPECT_TRUE(seen().fetches.empty());
  EXPECT_EQ(cortex_.pending_chunks(), 1);
}

// Opening starts nothing; start_embedding starts "quorvane-embed", which embeds what is
// pending at once and ends when the facade is dropped. The thread runs at background
// priority; the program's other threads keep theirs.
TEST_F(Embedding, ThreadEmbedsPendingWorkAndEndsWithTheFacade) {
  notes(2, 3);
  auto fake = std::make_shared<FakeEmbedder>();
  std::atomic<int> nice{-100};
  fake->on_documents = [&nice](std::span<const std::string>) { nice = util::thread_nice(); };
  const int own_nice = util::thread_nice();
  auto q = cortex_.open(fake);
  Quorvane::start_embedding(q);
  ASSERT_TRUE(seen().wait_for([] { return !seen().pass_wakeups.empty(); }));
  EXPECT_EQ(cortex_.pending_chunks(), 0);
  EXPECT_EQ(cortex_.pending_terms(), 0);
  EXPECT_THAT(fake->thread_names(), ElementsAre("quorvane-embed"));
  EXPECT_EQ(nice, std::max(own_nice, util::kBackgroundNice));
  EXPECT_EQ(util::thread_nice(), own_nice);

  // A save wakes it again.
  ASSERT_TRUE(q->save_note(std::nullopt, "n0.md", "# Note 0\n\nrewritten\n"));
  ASSERT_TRUE(seen().wait_for([] { return seen().pass_wakeups.size() >= 2; }));
  EXPECT_EQ(cortex_.pending_chunks(), 0);

  // Dropped on this thread: the thread is joined, so it has ended when reset returns.
  q.reset();
  EXPECT_EQ(seen().exits, 1);
}

// Ten saves while a pass runs cause one more pass, not ten.
TEST_F(Embedding, WakeUpsDuringAPassCoalesce) {
  notes(1, 2);
  auto fake = std::make_shared<FakeEmbedder>();
  auto gate = std::make_shared<Gate>();
  bool first = true;
  fake->on_documents = [gate, &first](std::span<const std::string>) {
    if (!first) return;
    first = false;
    gate->reached.set_value();
    gate->open_signal.wait();
  };
  auto q = cortex_.open(fake);
  Quorvane::start_embedding(q);
  gate->reached.get_future().wait();
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(
        q->save_note(std::nullopt, "n0.md", "# Note 0\n\nversion " + std::to_string(i) + "\n"));
  }
  gate->opened.set_value();
  ASSERT_TRUE(seen().wait_for([] { return seen().pass_wakeups.size() >= 2; }));
  EXPECT_THAT(seen().pass_wakeups, ElementsAre(1, 10));
  EXPECT_EQ(cortex_.pending_chunks(), 0);
}

// A failed pass prints one line and the thread goes on waiting; the next wake-up tries again.
TEST_F(Embedding, FailedPassPrintsOneLineAndTheThreadGoesOn) {
  notes(1, 2);
  auto fake = std::make_shared<FakeEmbedder>();
  fake->run_error = Error::embedding("engine broke");
  auto q = cortex_.open(fake);
  ::testing::internal::CaptureStderr();
  Quorvane::start_embedding(q);
  ASSERT_TRUE(seen().wait_for([] { return !seen().pass_wakeups.empty(); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quorvane: embedding failed: engine broke\n");
  EXPECT_EQ(cortex_.pending_chunks(), 2);

  ASSERT_TRUE(internal::FacadeInternals::reindex(*q, "n0.md"));
  ASSERT_TRUE(seen().wait_for([] { return seen().pass_wakeups.size() >= 2; }));
  EXPECT_EQ(seen().exits, 0);
}

// When the thread holds the last reference (the last holder let go during a pass), the facade
// is destroyed on the thread itself. That must neither join the thread from itself nor hang;
// the thread ends on its own right after.
TEST_F(Embedding, LastReferenceDroppedOnTheThreadItself) {
  notes(1, 2);
  auto fake = std::make_shared<FakeEmbedder>();
  auto gate = std::make_shared<Gate>();
  fake->on_documents = [gate](std::span<const std::string>) {
    gate->reached.set_value();
    gate->open_signal.wait();
  };
  static std::string destroyed_on;
  destroyed_on.clear();
  fake->on_destroy = [] { destroyed_on = testing::thread_name(); };

  auto q = cortex_.open(fake);
  Quorvane::start_embedding(q);
  gate->reached.get_future().wait();
  q.reset();
  fake.reset();
  gate->opened.set_value();

  ASSERT_TRUE(seen().wait_for([] { return seen().exits == 1; }));
  EXPECT_EQ(destroyed_on, "quorvane-embed");
  EXPECT_EQ(cortex_.pending_chunks(), 0);  // the pass finished before the facade went
}

// Starting again replaces the thread: the old one ends, the new one serves the wake-ups.
TEST_F(Embedding, StartingAgainReplacesTheThread) {
  notes(1, 2);
  auto q = cortex_.open(std::make_shared<FakeEmbedder>());
  Quorvane::start_embedding(q);
  ASSERT_TRUE(seen().wait_for([] { return seen().pass_wakeups.size() == 1; }));
  Quorvane::start_embedding(q);
  ASSERT_TRUE(seen().wait_for([] { return seen().exits == 1 && seen().pass_wakeups.size() == 2; }));
  q.reset();
  EXPECT_EQ(seen().exits, 2);
}

}  // namespace
}  // namespace quorvane
