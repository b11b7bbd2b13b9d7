// Host: all that the program's own code (setup, command bodies, run-event handling) sees of
// the desktop framework. GtkHost is the real one over GTK and WebKitGTK; FakeHost serves tests
// without a display. Every member may be called from any thread unless it says otherwise.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/error/error.h"

namespace quorvane::desk {

// Application state registered by type, one value per type. Registered values live as long
// as the program; readers get shared handles. Thread-safe.
class StateRegistry {
 public:
  // Registers `value` as the state of type T. Returns false, and keeps the first value, when
  // a T is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The registered T, or null when none is registered (yet).
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// A per-call channel of the page, by the id the page gave it.
using ChannelId = std::uint64_t;

class Host {
 public:
  virtual ~Host() = default;

  // Runs `fn` on the main thread later, after the functions posted before it. Never blocks
  // and never runs `fn` before returning, not even when called on the main thread.
  virtual void post(std::function<void()> fn) = 0;

  // Runs `fn` on a worker of the task pool (one worker per processor core). `fn` may block
  // its worker (HTTP, a dialog); it must not wait for the main thread to run something it
  // posts while the main thread waits for it.
  virtual void spawn(std::function<void()> fn) = 0;

  // Sends the event `name` with `payload` to the page. Delivery order is sending order.
  virtual void emit(std::string_view name, nlohmann::json payload) = 0;

  // Sends `message` on the page's channel `channel`. A channel of a page that has since been
  // reloaded or closed swallows the message.
  virtual void send(ChannelId channel, nlohmann::json message) = 0;

  // Shows the native folder dialog over window `main` and blocks until the user chooses:
  // the chosen folder, or nullopt when cancelled. Call it from a task, not the main thread.
  virtual std::optional<std::filesystem::path> pick_folder() = 0;

  // The application's per-user data and config folders (see user_dirs.h); an error when no
  // home folder is known.
  [[nodiscard]] virtual Result<std::filesystem::path> app_data_dir() const = 0;
  [[nodiscard]] virtual Result<std::filesystem::path> app_config_dir() const = 0;

  // The application version, "0.3.1".
  virtual std::string_view version() const = 0;

  // Ends the event loop as closing the last window does; after the exit event the program
  // starts again with the same arguments.
  virtual void request_restart() = 0;

  virtual StateRegistry& state() = 0;
};

}  // namespace quorvane::desk
