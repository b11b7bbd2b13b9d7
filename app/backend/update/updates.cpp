// The update commands.
#include "app/backend/update/updates.h"

namespace quorvane::app::update {

// Implements the three update commands over two slots in Updates: the release last found and the
// package last downloaded. update_check fills or clears the first slot and may clear the second,
// update_download turns the found release into a verified package, and update_install takes that
// package out and asks the host to restart. They have to run in that order, because each works on
// what the one before left in its slot. The to_json functions shape the replies.
Facility Facility::from_app() {
  return Facility{UpdaterConfig::from_app(), std::string(kBetaManifest)};
}

nlohmann::ordered_json to_json(const UpdateInfo& info) {
  nlohmann::ordered_json j;
  j["version"] = info.version;
  j["current"] = info.current;
  j["date"] = info.date ? nlohmann::ordered_json(*info.date) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json to_json(const Progress& progress) {
  nlohmann::ordered_json j;
  j["received"] = progress.received;
  j["total"] =
      progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json(nullptr);
  return j;
}

std::string err(const AppError& error) { return error.outer(); }

AppResult<std::optional<UpdateInfo>> update_check(const Facility& facility, Updates& updates,
                                                  std::string_view channel) {
  if (!facility.configured()) return std::unexpected(AppError(std::string(kNotSetUp)));
  UpdaterBuilder builder(facility.config);
  // builder holds its own copy of the configuration, so the beta address replaces the stable list
  // for this check only.
  if (channel == "beta") QV_TRY(builder.endpoints({facility.beta_endpoint}));
  const Updater updater = QV_TRY(std::move(builder).build());
  std::optional<Release> found = QV_TRY(updater.check());

  std::optional<UpdateInfo> reply;
  // Built now because found is moved into its slot further down.
  if (found)
    reply = UpdateInfo{found->version, found->current,
                       found->date ? std::optional(format_date(*found->date)) : std::nullopt};

  std::optional<std::string> downloaded_version;
  {
    std::lock_guard lock(updates.downloaded_mutex);
    if (updates.downloaded) downloaded_version = updates.downloaded->first.version;
  }
  if (downloaded_version && (!found || found->version != *downloaded_version)) {
    std::lock_guard lock(updates.downloaded_mutex);
    updates.downloaded.reset();
  }
  {
    std::lock_guard lock(updates.found_mutex);
    updates.found = std::move(found);
  }
  return reply;
}

AppResult<void> update_download(Updates& updates,
                                const std::function<bool(const Progress&)>& on_progress) {
  std::optional<Release> release;
  {
    std::lock_guard lock(updates.found_mutex);
    release = updates.found;
  }
  if (!release) return std::unexpected(AppError("No update to download"));
  {
    std::lock_guard lock(updates.downloaded_mutex);
    if (updates.downloaded && updates.downloaded->first.version == release->version) return {};
  }
  // Chunk lengths are summed because progress is cumulative: chunks of 1000 and 500 bytes report
  // 1000, then 1500.
  std::uint64_t received = 0;
  auto bytes = QV_TRY(download(
      *release,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        if (on_progress) (void)on_progress(Progress{received, total});  // The page may be gone.
      },
      [] {}));
  // Reached only when download has verified the bytes; a failure returns earlier and does not
  // touch the slot.
  std::lock_guard lock(updates.downloaded_mutex);
  updates.downloaded.emplace(std::move(*release), std::move(bytes));
  return {};
}

AppResult<void> update_install(Updates& updates, desk::Host& host) {
  std::optional<std::pair<Release, std::vector<std::uint8_t>>> taken;
  {
    std::lock_guard lock(updates.downloaded_mutex);
    taken = std::move(updates.downloaded);
    // A moved-from optional still holds a value, so without the reset the slot would look filled
    // and a second install would start on moved-from contents.
    updates.downloaded.reset();
  }
  if (!taken) return std::unexpected(AppError("The update hasn't downloaded yet"));
  QV_TRY(install(taken->first, taken->second));
  host.request_restart();
  return {};
}

}  // namespace quorvane::app::update
