// The self-update facility of our desktop framework: fetching the release manifest, comparing
// versions, downloading a package, checking its minisign signature and installing it.
//
// The manifest: {"version", "pub_date"?, "platforms": {"linux-x86_64": {"url", "signature"}}},
// where "signature" is the base64 text of the package's minisign signature file. Packages
// are checked against the configured public key when a download completes and again before
// they are installed. Every operation blocks the calling thread (network, disk, the package
// installer); call them from tasks, except `install`, which the main thread runs. Values are
// plain and may move between threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/backend/error/app_error.h"

namespace quorvane::app::update {

// What the facility reads from the application's configuration.
struct UpdaterConfig {
  // The stable manifest address(es), tried in order.
  std::vector<std::string> endpoints;
  // The base64 text of a minisign public-key file.
  std::string pubkey;
  // The running program's version.
  std::string version;
  // Certificates to trust in place of the system's store (tests use their own authority).
  std::optional<std::filesystem::path> ca_file;

  // The program's own: the generated configuration's updater section and version.
  static UpdaterConfig from_app();
};

// A date-time with its UTC offset, as a manifest's "pub_date" (RFC 3339) gives it.
struct DateTime {
  int year, month, day, hour, minute, second;
  std::uint32_t nanos;
  int offset_seconds;
};
// "2025-06-01 9:05:00.0 +00:00:00": hour without leading zero, nanoseconds with trailing zeros
// dropped (one digit kept), the offset with seconds.
std::string format_date(const DateTime& date);
[[nodiscard]] AppResult<DateTime> parse_rfc3339(std::string_view text);

// A release the facility found. The program reads `version`, `current` and `date`; the rest
// travels back to the facility unchanged.
struct Release {
  std::string version;
  std::string current;
  std::optional<DateTime> date;
  std::string download_url;
  std::string signature;
  // The facility's settings at the time of the check.
  std::string pubkey;
  std::optional<std::filesystem::path> ca_file;
};

// The running platform's key in a manifest's "platforms".
inline constexpr std::string_view kPlatform = "linux-x86_64";

class Updater;

class UpdaterBuilder {
 public:
  explicit UpdaterBuilder(UpdaterConfig config) : config_(std::move(config)) {}
  // Replaces the endpoint list. Fails with "The configured updater endpoint must use a secure
  // protocol like `https`." for an address that is not https (nothing changes then), and with
  // the parser's text for one that does not parse.
  [[nodiscard]] AppResult<void> endpoints(std::vector<std::string> urls);
  // Fails with "Updater does not have any endpoints set." without endpoints, and as
  // `endpoints` does for a configured address that is not https.
  [[nodiscard]] AppResult<Updater> build() &&;

 private:
  UpdaterConfig config_;
};

class Updater {
 public:
  // GETs each endpoint in turn: 204 means no update, another status outside 200–299 moves
  // on, an unreadable manifest or a transport error is kept and reported when no endpoint
  // gives a manifest ("Could not fetch a valid release JSON from the remote" when none
  // failed that way). A release is reported only when its version is greater than ours.
  [[nodiscard]] AppResult<std::optional<Release>> check() const;

 private:
  friend class UpdaterBuilder;
  explicit Updater(UpdaterConfig config) : config_(std::move(config)) {}
  UpdaterConfig config_;
};

// Called for every chunk received: its length and the announced size (none without a valid
// Content-Length).
using OnChunk = std::function<void(std::size_t, std::optional<std::uint64_t>)>;

// Downloads `release`'s package and checks its signature (see `verify`). Fails on a transport
// error, with "`Download request failed with status: 404 Not Found`" for a status outside
// 200–299, or when the signature does not verify.
[[nodiscard]] AppResult<std::vector<std::uint8_t>> download(const Release& release,
                                                            const OnChunk& on_chunk,
                                                            const std::function<void()>& on_done);

// Checks `bytes` against the release's signature and public key; when the trusted comment
// names a version, it must be the release's ("The update was signed for version …").
[[nodiscard]] AppResult<void> verify(const Release& release, std::span<const std::uint8_t> bytes);

// Checks the signature again, then installs by the package's kind: an AppImage replaces the
// file APPIMAGE names (atomically: the old file stays until the new one is complete); a
// Debian or RPM package is written into a private folder and handed to `pkexec dpkg -i` or
// `pkexec rpm -U`; anything else fails with "invalid updater binary format".
[[nodiscard]] AppResult<void> install(const Release& release, std::span<const std::uint8_t> bytes);

}  // namespace quorvane::app::update
