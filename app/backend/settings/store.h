// Store: the desktop program's per-user settings, held in memory for the whole run and kept
// in settings.json in the config folder, with the Anthropic API key in the OS keyring
// whenever the keyring could be read at load.
//
// Every change goes through `update`, which keeps the keyring, the settings in memory and the
// file in step, in that order, under one mutex held from the copy to the end of the file
// write. `get` takes the mutex only to copy. Any thread may call any method; the store calls
// nothing outside itself but its `Secrets` and the file system while it holds the mutex.
//
// The file is replaced atomically (a temporary file beside it, synced, renamed over it). A
// settings.json that existed at load but could not be read is not overwritten: before the
// store's first write it is renamed to settings.json.invalid-<UTC time> and kept.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "app/backend/error/app_error.h"
#include "app/backend/settings/secrets.h"
#include "app/backend/settings/settings.h"

namespace quorvane::app::settings {

class Store {
 public:
  // Edits a settings record in place.
  using Change = std::function<void(Settings&)>;

  // Loads settings.json from `config_dir` with the OS keyring (`Keychain`). Never fails: what
  // goes wrong is written to standard error and the store starts from the defaults. Blocks
  // on the keyring service (bounded; see keychain.h).
  static std::unique_ptr<Store> load(const std::filesystem::path& config_dir);
  // The same with the given keyring in place of the OS keyring.
  static std::unique_ptr<Store> load(const std::filesystem::path& config_dir,
                                     std::unique_ptr<Secrets> keyring);

  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // A copy of the settings in effect; `anthropic_api_key` is the key in effect wherever it is
  // kept. Waits while an update runs.
  Settings get() const;

  // Applies `change` to a copy of the settings, writes a changed key to the keyring (a refusal
  // changes nothing and is returned), puts the copy in effect and writes the file. A failed
  // file write is returned, but the new settings stay in effect. `change` runs with the mutex
  // held and must not call back into the store.
  [[nodiscard]] AppResult<void> update(const Change& change);

  // Records a cortex root that was just opened: it becomes `cortex` and the first of at most
  // eight recent cortexes, other entries for the same path dropped. The file is written even
  // when nothing changed. A root that is not valid UTF-8 is refused and nothing is written.
  [[nodiscard]] AppResult<void> opened(const std::filesystem::path& root);

  // Drops every recent entry for the same path as `path`; `cortex` stays. The file is written
  // even when nothing was removed.
  [[nodiscard]] AppResult<void> forget_cortex(std::string_view path);

  // The full path of settings.json.
  const std::filesystem::path& path() const { return path_; }
  // Whether the API key lives in the keyring for this run.
  bool has_keyring() const { return secrets_ != nullptr; }

 private:
  Store(std::filesystem::path path, Settings settings, std::unique_ptr<Secrets> secrets,
        bool keep_aside);

  // REQUIRES: mutex_ held.
  [[nodiscard]] AppResult<void> write_file(const Settings& file_copy);

  // Constant after construction.
  const std::filesystem::path path_;
  const std::unique_ptr<Secrets> secrets_;

  mutable std::mutex mutex_;
  Settings settings_;  // GUARDED_BY(mutex_)
  // The file found at load could not be read and has not been moved aside yet.
  bool keep_aside_;  // GUARDED_BY(mutex_)
};

// Whether two recent-cortex texts name the same path: equal byte for byte once a leading
// `\\?\` is removed from each.
bool same_cortex_path(std::string_view a, std::string_view b);

}  // namespace quorvane::app::settings
