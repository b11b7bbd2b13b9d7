// FakeHost: a Host for tests without a display. Posted functions queue until the test runs
// them (run_posted); spawned tasks run on real threads of a pool; events and channel messages
// are recorded; the folder dialog answers what the test set; the per-user folders come from
// the given environment. Thread-safe like Host.
#pragma once

#include <deque>
#include <vector>

#include "app/backend/desk/host.h"
#include "app/backend/desk/pool.h"
#include "app/backend/desk/user_dirs.h"

namespace quorvane::desk {

class FakeHost final : public Host {
 public:
  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  struct ChannelMessage {
    ChannelId channel;
    nlohmann::json message;
  };

  explicit FakeHost(Environment env = system_environment());
  ~FakeHost() override;

  void post(std::function<void()> fn) override;
  void spawn(std::function<void()> fn) override;
  void emit(std::string_view name, nlohmann::json payload) override;
  void send(ChannelId channel, nlohmann::json message) override;
  std::optional<std::filesystem::path> pick_folder() override;
  [[nodiscard]] Result<std::filesystem::path> app_data_dir() const override;
  [[nodiscard]] Result<std::filesystem::path> app_config_dir() const override;
  std::string_view version() const override;
  void request_restart() override;
  StateRegistry& state() override { return state_; }

  // Runs the posted functions, including those they post, on the calling thread (the test's
  // stand-in for the main thread). Returns how many ran.
  std::size_t run_posted();
  // Waits until every spawned task has finished.
  void wait_for_tasks();

  void set_folder_choice(std::optional<std::filesystem::path> choice);
  std::vector<Event> events() const;
  std::vector<ChannelMessage> channel_messages() const;
  bool restart_requested() const;

 private:
  const Environment env_;
  StateRegistry state_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> posted_;            // guarded by mutex_
  std::vector<Event> events_;                           // guarded by mutex_
  std::vector<ChannelMessage> messages_;                // guarded by mutex_
  std::optional<std::filesystem::path> folder_choice_;  // guarded by mutex_
  std::size_t running_tasks_ = 0;                       // guarded by mutex_
  bool restart_ = false;                                // guarded by mutex_
  // Declared last: its workers finish before the state above goes.
  Pool pool_;
};

}  // namespace quorvane::desk
