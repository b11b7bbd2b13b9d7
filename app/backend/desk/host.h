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

#include "app/backend/desk/command.h"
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

  // Runs `fn` on a worker of the task pool. A task never waits for a free worker: the pool
  // starts a thread whenever none is idle, so `fn` may block its worker (HTTP, a dialog); it
  // must not wait for the main thread to run something it posts while the main thread waits
  // for it.
  virtual void spawn(std::function<void()> fn) = 0;

  // Sends the event `name` with `payload` to every listener of the page. Delivery order is
  // sending order; an event that no page listens to is dropped.
  virtual void emit(std::string_view name, nlohmann::json payload) = 0;

  // Sends `message` on channel `channel` of the page of generation `generation` (see
  // Channel, which is how commands call this). Returns false, delivering nothing, when that
  // page has gone.
  virtual bool send(ChannelId channel, std::uint64_t generation, Payload message) = 0;

  // The current page's generation: it grows each time a page load commits.
  virtual std::uint64_t page_generation() const = 0;

  // Shows the native folder dialog titled `title` over window `main`, opened in `start`
  // (when not empty), and blocks until it closes: the chosen folder as the dialog reports it
  // (a path, or a URI for a folder that is not local), or nullopt when cancelled. Call it
  // from a task, not the main thread.
  virtual std::optional<std::string> pick_folder(std::string_view title,
                                                 const std::filesystem::path& start) = 0;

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
