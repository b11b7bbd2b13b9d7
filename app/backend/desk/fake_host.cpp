// The display-free Host of tests.
#include "app/backend/desk/fake_host.h"

#include "app/backend/desk/config.h"

namespace quorvane::desk {

FakeHost::FakeHost(Environment env) : env_(std::move(env)) {}

FakeHost::~FakeHost() { wait_for_tasks(); }

void FakeHost::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

void FakeHost::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    ++running_tasks_;
  }
  pool_.submit([this, fn = std::move(fn)] {
    // Counted down even when the task throws (the pool reports it).
    struct Done {
      FakeHost* host;
      ~Done() {
        std::lock_guard lock(host->mutex_);
        if (--host->running_tasks_ == 0) host->idle_.notify_all();
      }
    } done{this};
    fn();
  });
}

void FakeHost::emit(std::string_view name, nlohmann::json payload) {
  std::lock_guard lock(mutex_);
  events_.push_back({std::string(name), std::move(payload)});
}

void FakeHost::send(ChannelId channel, nlohmann::json message) {
  std::lock_guard lock(mutex_);
  messages_.push_back({channel, std::move(message)});
}

std::optional<std::filesystem::path> FakeHost::pick_folder() {
  std::lock_guard lock(mutex_);
  return folder_choice_;
}

Result<std::filesystem::path> FakeHost::app_data_dir() const {
  return desk::app_data_dir(env_, kIdentifier);
}

Result<std::filesystem::path> FakeHost::app_config_dir() const {
  return desk::app_config_dir(env_, kIdentifier);
}

std::string_view FakeHost::version() const { return kVersion; }

void FakeHost::request_restart() {
  std::lock_guard lock(mutex_);
  restart_ = true;
}

std::size_t FakeHost::run_posted() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return ran;
      fn = std::move(posted_.front());
      posted_.pop_front();
    }
    fn();
    ++ran;
  }
}

void FakeHost::wait_for_tasks() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_tasks_ == 0; });
}

void FakeHost::set_folder_choice(std::optional<std::filesystem::path> choice) {
  std::lock_guard lock(mutex_);
  folder_choice_ = std::move(choice);
}

std::vector<FakeHost::Event> FakeHost::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<FakeHost::ChannelMessage> FakeHost::channel_messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

bool FakeHost::restart_requested() const {
  std::lock_guard lock(mutex_);
  return restart_;
}

}  // namespace quorvane::desk
