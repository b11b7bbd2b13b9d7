// The update state and the bodies of the commands `update_check`, `update_download` and
// `update_install`.
//
// `Updates` keeps, between commands, the release the last successful check found and the
// package of a release that was downloaded and verified (whole, in memory). Each slot has its
// own mutex, held only to copy, compare, take or replace its value, never across network work,
// signature checks or installation, and never both at once. `update_check` and
// `update_download` block their (task) thread on the network; `update_install` runs on the
// main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/desk/host.h"
#include "app/backend/error/app_error.h"
#include "app/backend/update/updater.h"

namespace quorvane::app::update {

// The registered self-update facility: the configuration it builds updaters from, and the
// beta channel's manifest, beside the stable one.
struct Facility {
  UpdaterConfig config;
  std::string beta_endpoint;

  // The program's own configuration.
  static Facility from_app();
  // A manifest to ask and a key to check packages with: without both, no check can succeed,
  // so none is made.
  bool configured() const { return !config.endpoints.empty() && !config.pubkey.empty(); }
};

// A build setting, like the stable manifest's address (QUORVANE_UPDATE_BETA_MANIFEST); empty
// in a build without updates.
inline constexpr std::string_view kBetaManifest = QUORVANE_UPDATE_BETA_MANIFEST;

// What `update_check` is refused with in a build without a manifest address and key. The page
// knows this from the bridge and does not ask; the text is for any other caller.
inline constexpr std::string_view kNotSetUp =
    "This build is not set up for updates: it was built without QUORVANE_UPDATE_MANIFEST and "
    "QUORVANE_UPDATE_PUBKEY";

struct Updates {
  std::mutex found_mutex;
  std::optional<Release> found;  // GUARDED_BY(found_mutex)

  std::mutex downloaded_mutex;
  // A verified package and its release. GUARDED_BY(downloaded_mutex)
  std::optional<std::pair<Release, std::vector<std::uint8_t>>> downloaded;
};

// The reply of a check that found a release.
struct UpdateInfo {
  std::string version;
  std::string current;
  std::optional<std::string> date;  // "2025-06-01 9:05:00.0 +00:00:00"; none without one
};
// {"version", "current", "date"}, in this order.
nlohmann::ordered_json to_json(const UpdateInfo& info);
// The same, in the form that nlohmann's conversions find.
inline void to_json(nlohmann::ordered_json& j, const UpdateInfo& info) { j = to_json(info); }

// One message of a download's progress.
struct Progress {
  std::uint64_t received;              // cumulative
  std::optional<std::uint64_t> total;  // the announced size, none without Content-Length
};
// {"received", "total"}, in this order.
nlohmann::ordered_json to_json(const Progress& progress);
inline void to_json(nlohmann::ordered_json& j, const Progress& progress) { j = to_json(progress); }

// The text a failed update command is rejected with: the error's own message.
std::string err(const AppError& error);

// Checks the stable manifest, or the beta one for a channel of exactly "beta". Finding
// nothing replies none and empties both slots; a found version other than the downloaded one
// drops the package. A failed check changes nothing. Fails with kNotSetUp, asking nothing, when
// the facility is not configured.
[[nodiscard]] AppResult<std::optional<UpdateInfo>> update_check(const Facility& facility,
                                                                Updates& updates,
                                                                std::string_view channel);

// Downloads and verifies the found release, sending `on_progress` for every chunk (a refused
// message is ignored). Fails with "No update to download" before a check found a release;
// does nothing when that version is already downloaded. A failure keeps an earlier package.
[[nodiscard]] AppResult<void> update_download(
    Updates& updates, const std::function<bool(const Progress&)>& on_progress);

// Takes the downloaded package out of its slot and installs it, then asks `host` to restart.
// Fails with "The update hasn't downloaded yet" without a package; a failed install leaves
// the slot empty.
[[nodiscard]] AppResult<void> update_install(Updates& updates, desk::Host& host);

}  // namespace quorvane::app::update
