// The display-free Host of tests.
#include "app/backend/desk/fake_host.h"

#include "app/backend/desk/config.h"

namespace quorvane::desk {

// Records what commands do instead of showing it: events, messages and replies land in lists under
// one mutex, and tests read them back as copies. Spawned tasks go to the pool, while posted
// functions wait in a queue until run_posted drains it. Reloading the page only raises the
// generation, which send compares.
FakeHost::FakeHost(Environment env) : env_(std::move(env)) {}

FakeHost::~FakeHost() { wait_for_tasks(); }

void FakeHost::post(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(fn));
}

void FakeHost::spawn(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    // Counted before the pool has the task, so wait_for_tasks cannot see zero while it is still
    // queued.
    ++running_tasks_;
  }
  pool_.submit([this, fn = std::move(fn)] {
    // Counted down even when the task throws (the pool reports it).
    struct Done {
      FakeHost* host;
      ~Done() {
        std::lock_guard lock(host->mutex_);
        // Notified under the lock, so a waiting destructor cannot destroy the condition variable
        // during the call.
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

bool FakeHost::send(ChannelId channel, std::uint64_t generation, Payload message) {
  std::lock_guard lock(mutex_);
  // After one reload the generation is 2: a channel made under 1 gets false and nothing is
  // recorded.
  if (generation != generation_) return false;
  messages_.push_back({channel, std::move(message)});
  return true;
}

std::uint64_t FakeHost::page_generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

std::optional<std::string> FakeHost::pick_folder(std::string_view title,
                                                 const std::filesystem::path& start) {
  std::lock_guard lock(mutex_);
  folder_requests_.push_back({std::string(title), start});
  return folder_choice_;
}

CommandCall FakeHost::call(std::string name, Payload payload,
                           std::vector<std::pair<std::string, std::string>> headers) {
  CommandCall call;
  call.name = name;
  call.payload = std::move(payload);
  call.headers = std::move(headers);
  call.host = this;
  call.generation = page_generation();
  // Runs on whichever thread answers or drops the last copy, and takes the mutex, so neither may
  // happen while holding it. The call must not outlive this host.
  call.reply = Responder([this, name = std::move(name)](Reply reply) {
    std::lock_guard lock(mutex_);
    replies_.push_back({name, std::move(reply)});
  });
  return call;
}

void FakeHost::reload_page() {
  std::lock_guard lock(mutex_);
  ++generation_;
}

std::vector<FakeHost::FolderRequest> FakeHost::folder_requests() const {
  std::lock_guard lock(mutex_);
  return folder_requests_;
}

std::vector<FakeHost::RecordedReply> FakeHost::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

Result<std::filesystem::path> FakeHost::app_data_dir() const {
  // Qualified because the member of the same name hides the free function.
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
      // Taken out under the lock but run without it: fn may post again, and the mutex is not
      // recursive. One function that posts another makes the result 2.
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

void FakeHost::set_folder_choice(std::optional<std::string> choice) {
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
