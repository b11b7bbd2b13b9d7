#include "app/backend/desk/fake_host.h"

#include <atomic>

#include <gtest/gtest.h>

namespace quorvane::desk {
namespace {

// Posting never runs the function in place; posted functions run in order, including those
// posted while running.
TEST(FakeHost, PostQueuesInOrder) {
  FakeHost host;
  std::vector<int> ran;
  host.post([&] {
    ran.push_back(1);
    host.post([&] { ran.push_back(3); });
  });
  host.post([&] { ran.push_back(2); });
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(host.run_posted(), 3u);
  EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// Tasks run concurrently on workers: two tasks that each wait for the other both finish.
TEST(FakeHost, SpawnedTasksRunOnWorkers) {
  FakeHost host;
  std::atomic<int> arrived = 0;
  for (int i = 0; i < 2; ++i) {
    host.spawn([&, i] {
      arrived.fetch_add(1);
      while (arrived.load() < 2) std::this_thread::yield();
      host.emit("done", i);
    });
  }
  host.wait_for_tasks();
  EXPECT_EQ(host.events().size(), 2u);
}

// State is registered once per type; the first value stays.
TEST(StateRegistry, OneValuePerType) {
  StateRegistry registry;
  EXPECT_EQ(registry.get<int>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<int>(1)));
  EXPECT_FALSE(registry.manage(std::make_shared<int>(2)));
  EXPECT_TRUE(registry.manage(std::make_shared<std::string>("s")));
  EXPECT_EQ(*registry.get<int>(), 1);
  EXPECT_EQ(*registry.get<std::string>(), "s");
}

}  // namespace
}  // namespace quorvane::desk
