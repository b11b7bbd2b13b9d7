// A test fixture for command bodies and the dispatcher: a FakeHost whose per-user folders lie
// in a temporary home, a settings store with a fake keyring, and an AppState on a real cortex
// in that home, registered as setup would. Calls go through Dispatcher::dispatch; task rows
// are waited for. Test code only; one test thread (tasks run on the host's pool).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "app/backend/commands/dispatcher.h"
#include "app/backend/desk/fake_host.h"
#include "app/backend/settings/testing/fixtures.h"
#include "app/backend/state/app_state.h"

namespace quorvane::app::testing {

class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() {
    std::filesystem::create_directories(home());
    vars_["HOME"] = home().string();
    vars_["XDG_CONFIG_HOME"] = (dir_ / "config").string();
    vars_["XDG_DATA_HOME"] = (dir_ / "data").string();
    host_ = std::make_unique<desk::FakeHost>(desk::Environment{
        [this](std::string_view name) -> std::optional<std::string> {
          auto it = vars_.find(std::string(name));
          if (it == vars_.end()) return std::nullopt;
          return it->second;
        },
        [] { return std::optional<std::string>(); }});
    auto opened = open_cortex(*host_, home() / "Quorvane", nullptr);
    if (!opened) throw std::runtime_error(opened.error().whole());
    auto config = host_->app_config_dir();
    auto store = settings::Store::load(*config, std::make_unique<FakeSecrets>(keyring_));
    (void)store->opened(opened->facade->cortex().root());  // as setup records it
    state_ = std::make_shared<AppState>(std::move(*opened), nullptr, std::move(store),
                                        std::make_unique<terminal::Terminals>(),
                                        std::make_unique<dictation::Dictation>(dir_ / "data" / "models"));
    host_->state().manage(state_);
  }

  ~CommandFixture() override {
    host_->wait_for_tasks();
    // The watcher's callback points at the host: stop it while the host still exists.
    state_->release_cortex();
  }

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path root() const { return state_->m()->cortex().root(); }

  // Dispatches one call and returns its reply once it has been answered.
  desk::Reply call(const std::string& name, desk::Payload payload = nlohmann::json::object()) {
    std::size_t before = host_->replies().size();
    commands::Dispatcher::dispatch(*host_, host_->call(name, std::move(payload)));
    host_->wait_for_tasks();
    auto replies = host_->replies();
    if (replies.size() != before + 1) {
      ADD_FAILURE() << name << " answered " << replies.size() - before << " times";
      return desk::Reply::of_error("<no reply>");
    }
    return replies.back().reply;
  }

  // The reply's error text, or "<json: ...>" when it succeeded.
  std::string error_of(const std::string& name, desk::Payload payload = nlohmann::json::object()) {
    auto reply = call(name, std::move(payload));
    if (reply.kind == desk::Reply::Kind::Error) return reply.error;
    return "<json: " + reply.json.dump() + ">";
  }

  // Waits up to `timeout` for the host to have recorded `count` events.
  // The `cortex-changed` events so far, in order.
  std::vector<desk::FakeHost::Event> cortex_changes() const {
    std::vector<desk::FakeHost::Event> out;
    for (auto& e : host_->events())
      if (e.name == "cortex-changed") out.push_back(std::move(e));
    return out;
  }
  // Waits until `count` cortex-changed events came (or the timeout passed); returns them.
  std::vector<desk::FakeHost::Event> wait_for_events(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (cortex_changes().size() < count && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return cortex_changes();
  }

  TempDir dir_;
  std::map<std::string, std::string> vars_;
  std::shared_ptr<FakeKeyring> keyring_ = std::make_shared<FakeKeyring>();
  std::unique_ptr<desk::FakeHost> host_;
  std::shared_ptr<AppState> state_;
};

}  // namespace quorvane::app::testing
