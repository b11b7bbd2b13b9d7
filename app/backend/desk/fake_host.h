// FakeHost: a Host for tests without a display. Posted functions queue until the test runs
// them (run_posted); spawned tasks run on real threads of a pool; events, channel messages
// and the replies of calls made with call() are recorded; the folder dialog answers what the
// test set; the per-user folders come from the given environment. Thread-safe like Host.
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
    Payload message;
  };
  struct RecordedReply {
    std::string name;  // the call's command name
    Reply reply;
  };
  struct FolderRequest {
    std::string title;
    std::filesystem::path start;
  };

  explicit FakeHost(Environment env = system_environment());
  ~FakeHost() override;

  void post(std::function<void()> fn) override;
  void spawn(std::function<void()> fn) override;
  void emit(std::string_view name, nlohmann::json payload) override;
  bool send(ChannelId channel, std::uint64_t generation, Payload message) override;
  std::uint64_t page_generation() const override;
  std::optional<std::string> pick_folder(std::string_view title,
                                         const std::filesystem::path& start) override;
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

  // A call of the current page whose reply is recorded (replies()).
  CommandCall call(std::string name, Payload payload,
                   std::vector<std::pair<std::string, std::string>> headers = {});
  // The page reloads: the channels of the old page stop delivering.
  void reload_page();

  void set_folder_choice(std::optional<std::string> choice);
  std::vector<FolderRequest> folder_requests() const;
  std::vector<Event> events() const;
  std::vector<ChannelMessage> channel_messages() const;
  std::vector<RecordedReply> replies() const;
  bool restart_requested() const;

 private:
  const Environment env_;
  StateRegistry state_;
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::deque<std::function<void()>> posted_;    // guarded by mutex_
  std::vector<Event> events_;                   // guarded by mutex_
  std::vector<ChannelMessage> messages_;        // guarded by mutex_
  std::vector<RecordedReply> replies_;          // guarded by mutex_
  std::optional<std::string> folder_choice_;    // guarded by mutex_
  std::vector<FolderRequest> folder_requests_;  // guarded by mutex_
  std::uint64_t generation_ = 1;                // guarded by mutex_
  std::size_t running_tasks_ = 0;               // guarded by mutex_
  bool restart_ = false;                        // guarded by mutex_
  // Declared last: its workers finish before the state above goes.
  Pool pool_;
};

}  // namespace quorvane::desk
