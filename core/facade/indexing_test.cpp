// The indexing state: the program is told when the index starts catching up with the notes
// (an embedding pass with chunks to embed, a rescan) and when the last such work ends.
#include <future>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "core/facade/quorvane.h"
#include "core/facade/testing/fake_embedder.h"

namespace quorvane {
namespace {

using testing::EmbeddingCortex;
using testing::FakeEmbedder;
using testing::seen;

class Indexing : public ::testing::Test {
 protected:
  void SetUp() override { testing::watch_embedding(); }
  void TearDown() override { testing::unwatch_embedding(); }

  std::vector<bool> told() {
    std::lock_guard lock(mutex_);
    return told_;
  }
  Quorvane::IndexingCallback recorder() {
    return [this](bool indexing) {
      std::lock_guard lock(mutex_);
      told_.push_back(indexing);
    };
  }

  EmbeddingCortex cortex_;
  std::mutex mutex_;
  std::vector<bool> told_;
};

TEST_F(Indexing, ToldAroundAPassWithWorkAndARescan) {
  cortex_.put("a.md", "# A\n\nsome words\n");
  auto fake = std::make_shared<FakeEmbedder>();
  std::promise<void> reached, opened;
  std::shared_future<void> open = opened.get_future().share();
  std::once_flag once;
  fake->on_documents = [&](std::span<const std::string>) {
    std::call_once(once, [&] {
      reached.set_value();
      open.wait();
    });
  };
  auto q = cortex_.open(fake);
  q->on_indexing(recorder());
  EXPECT_FALSE(q->indexing());

  Quorvane::start_embedding(q);
  reached.get_future().wait();  // the model runs on the pending chunks
  EXPECT_TRUE(q->indexing());
  EXPECT_EQ(told(), (std::vector<bool>{true}));
  opened.set_value();
  ASSERT_TRUE(seen().wait_for([] { return !seen().pass_wakeups.empty(); }));
  EXPECT_FALSE(q->indexing());
  EXPECT_EQ(told(), (std::vector<bool>{true, false}));

  // A pass that finds everything embedded tells nothing.
  ASSERT_TRUE(q->save_note(std::nullopt, "a.md", "# A\n\nsome words\n"));
  ASSERT_TRUE(q->rescan());
  EXPECT_EQ(told(), (std::vector<bool>{true, false, true, false}));
  ASSERT_TRUE(seen().wait_for([] { return seen().pass_wakeups.size() >= 2; }));
  EXPECT_EQ(told(), (std::vector<bool>{true, false, true, false}));

  // Once the callback is taken away nothing more is told.
  q->on_indexing({});
  ASSERT_TRUE(q->rescan());
  EXPECT_EQ(told().size(), 4u);
  q.reset();
}

}  // namespace
}  // namespace quorvane
