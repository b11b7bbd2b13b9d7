// The self-update facility.
#include "app/backend/update/updater.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/backend/desk/config.h"
#include "app/backend/process/process.h"
#include "app/backend/update/http.h"
#include "app/backend/update/minisign.h"
#include "app/backend/update/semver.h"

namespace quorvane::app::update {
namespace {

// Carries an update from release manifest to installed file. UpdaterBuilder vets the endpoints and
// yields an Updater, whose check turns the first readable manifest into a Release if it is newer;
// download fetches the package that Release names, and install puts it in place. The Release
// carries the signature, key and certificate file along, so the later steps need no Updater. Both
// download and install pass the bytes through verify. Failures travel as AppResult values, with
// QV_TRY passing them on to the caller.
constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

AppError os_error(std::string_view what, int errno_value) {
  return AppError(fmt::format("{}: {}", what, std::strerror(errno_value)));
}

std::string_view without_v(std::string_view text) {
  while (text.starts_with('v')) text.remove_prefix(1);
  return text;
}

AppResult<void> check_https(const std::string& url) {
  auto scheme = QV_TRY(internal::url_scheme(url));
  if (scheme != "https") return std::unexpected(AppError(std::string(kInsecureEndpoint)));
  return {};
}

AppResult<Release> parse_manifest(const std::vector<std::uint8_t>& body,
                                  const UpdaterConfig& config) {
  nlohmann::json manifest;
  try {
    manifest = nlohmann::json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(AppError(fmt::format("failed to read the release JSON: {}", e.what())));
  }
  // The returned pointer refers into the JSON value, so manifest must stay alive and unchanged
  // while it is used. A missing key, a non-text value and a non-object all give null.
  auto text_field = [](const nlohmann::json& object, const char* key) -> const std::string* {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* version = text_field(manifest, "version");
  if (version == nullptr)
    return std::unexpected(AppError("the release JSON has no `version` text"));
  Release release;
  release.version = std::string(without_v(*version));
  QV_TRY(parse_version(release.version));
  release.current = config.version;
  if (manifest.contains("pub_date") && !manifest["pub_date"].is_null()) {
    const std::string* date = text_field(manifest, "pub_date");
    if (date == nullptr)
      return std::unexpected(AppError("the release JSON's `pub_date` is not text"));
    release.date = QV_TRY(parse_rfc3339(*date));
  }
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object())
    return std::unexpected(AppError("the release JSON has no `platforms` object"));
  auto entry = platforms->find(kPlatform);
  if (entry == platforms->end())
    return std::unexpected(AppError(fmt::format(
        "the platform `{}` was not found in the response `platforms` object", kPlatform)));
  const std::string* url = text_field(*entry, "url");
  const std::string* signature = text_field(*entry, "signature");
  if (url == nullptr || signature == nullptr)
    return std::unexpected(
        AppError(fmt::format("the platform `{}` needs a `url` and a `signature` text", kPlatform)));
  release.download_url = *url;
  release.signature = *signature;
  // Key and certificates come from our configuration, never from the manifest, so a manifest
  // cannot choose the key its package is checked with.
  release.pubkey = config.pubkey;
  release.ca_file = config.ca_file;
  return release;
}

// Parsed versions are compared in full, so 1.2.0 and 1.2.0+5 differ; if either text does not
// parse, only identical texts count as the same.
bool same_version(std::string_view a, std::string_view b) {
  auto va = parse_version(a);
  auto vb = parse_version(b);
  if (va && vb) return *va == *vb;
  return a == b;
}

enum class PackageKind { AppImage, Debian, Rpm, Unknown };

PackageKind kind_of(std::span<const std::uint8_t> bytes) {
  auto starts = [&](std::string_view prefix, std::size_t at = 0) {
    return bytes.size() >= at + prefix.size() &&
           std::memcmp(bytes.data() + at, prefix.data(), prefix.size()) == 0;
  };
  // The literal is split because "E" is a hex digit and would otherwise be read as part of the
  // \x7f escape. An ELF file without the second mark at offset 8 is not taken for an AppImage.
  if (starts("\x7f"
             "ELF") &&
      starts(std::string_view("AI\x02", 3), 8))
    return PackageKind::AppImage;
  if (starts("!<arch>\ndebian-binary")) return PackageKind::Debian;
  if (starts("\xed\xab\xee\xdb")) return PackageKind::Rpm;
  return PackageKind::Unknown;
}

AppResult<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t w = ::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    // A write of zero sets no errno, so EIO stands in; treating it as a failure also keeps the
    // loop from spinning.
    if (w <= 0) return std::unexpected(os_error("failed to write the update", w < 0 ? errno : EIO));
    bytes = bytes.subspan(static_cast<std::size_t>(w));
  }
  return {};
}

// Writes the new AppImage beside the old one and renames it over it: the running program's
// file is either the old one or the complete new one, never a partial file.
AppResult<void> install_appimage(std::span<const std::uint8_t> bytes) {
  const char* env = std::getenv("APPIMAGE");
  if (env == nullptr || *env == '\0')
    return std::unexpected(
        AppError("the running program is not an AppImage (APPIMAGE is not set)"));
  const std::filesystem::path target(env);
  struct stat old {};
  if (::stat(target.c_str(), &old) != 0)
    return std::unexpected(os_error(fmt::format("failed to read {}", target.string()), errno));
  // The temporary file lies in the target's own folder because rename cannot cross file systems.
  // mkostemp replaces the X's in this string, so temp then holds the real name.
  std::string temp =
      (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error("failed to create the new AppImage", errno));
  // Serves only while fd is open, since it closes it. Callers build the error before the call, so
  // close and unlink cannot disturb the errno it reports.
  auto fail = [&](AppError e) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(std::move(e));
  };
  if (auto written = write_all(fd, bytes); !written) return fail(written.error());
  // mkostemp creates the file for its owner only, so the old permissions are copied, with owner
  // read and execute added: 0644 becomes 0744. fsync comes before the rename so that the new name
  // does not reach the disk ahead of the contents.
  if (::fchmod(fd, (old.st_mode & 07777) | S_IRUSR | S_IXUSR) != 0 || ::fsync(fd) != 0)
    return fail(os_error("failed to write the new AppImage", errno));
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // unlink may overwrite errno, so the rename's value is saved first.
    int e = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_error(fmt::format("failed to replace {}", target.string()), e));
  }
  int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);  // The rename is done; a failed folder sync only weakens durability.
    ::close(dir);
  }
  return {};
}

// Hands a package to the system's installer through pkexec. The verified bytes go into a
// folder only we can enter, so nobody can swap the file between the check and the install.
AppResult<void> install_package(std::span<const std::uint8_t> bytes, PackageKind kind) {
  std::error_code ec;
  std::filesystem::path base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string dir = (base / "quorvane-update-XXXXXX").string();
  if (::mkdtemp(dir.data()) == nullptr)
    return std::unexpected(AppError("failed to create temporary directory"));
  // Declared once the folder exists, so each return below removes it with the package inside; a
  // failed removal is ignored.
  struct RemoveDir {
    std::string path;
    ~RemoveDir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } cleanup{dir};

  const bool debian = kind == PackageKind::Debian;
  const std::string file = dir + (debian ? "/update.deb" : "/update.rpm");
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error("failed to write the update", errno));
  auto written = write_all(fd, bytes);
  ::close(fd);
  if (!written) return written;

  process::Command command{"pkexec", debian ? std::vector<std::string>{"dpkg", "-i", file}
                                            : std::vector<std::string>{"rpm", "-U", file}};
  auto ran = process::run(command);
  if (!ran) return std::unexpected(ran.error());
  // pkexec also ends with a failure status when authorization is refused or dismissed, so that
  // case gives this same text.
  if (!ran->status.success()) return std::unexpected(AppError("Failed to install package"));
  return {};
}

}  // namespace

UpdaterConfig UpdaterConfig::from_app() {
  UpdaterConfig config;
  for (std::string_view e : desk::kUpdater.endpoints)
    if (!e.empty()) config.endpoints.emplace_back(e);
  config.pubkey = desk::kUpdater.pubkey;
  config.version = desk::kVersion;
  return config;
}

// The offset's sign is printed apart from its magnitude so that no field turns negative: -19800
// seconds gives 19800 / 3600 = 5 and 330 % 60 = 30, hence "-05:30:00". Nanoseconds of 120000000
// shrink to "12", and 0 keeps one digit.
std::string format_date(const DateTime& d) {
  std::string fraction = fmt::format("{:09}", d.nanos);
  while (fraction.size() > 1 && fraction.back() == '0') fraction.pop_back();
  const int off = d.offset_seconds < 0 ? -d.offset_seconds : d.offset_seconds;
  return fmt::format("{:04}-{:02}-{:02} {}:{:02}:{:02}.{} {}{:02}:{:02}:{:02}", d.year, d.month,
                     d.day, d.hour, d.minute, d.second, fraction, d.offset_seconds < 0 ? '-' : '+',
                     off / 3600, off / 60 % 60, off % 60);
}

// Reads left to right with a shared cursor, pos, which digits and expect move only on success. The
// ranges of the date and time fields are checked at the end, once the text has been read.
AppResult<DateTime> parse_rfc3339(std::string_view text) {
  auto bad = [&] {
    return std::unexpected(AppError(fmt::format("invalid RFC 3339 date \"{}\"", text)));
  };
  std::size_t pos = 0;
  auto digits = [&](std::size_t n, int& out) {
    if (pos + n > text.size()) return false;
    out = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = text[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += n;
    return true;
  };
  auto expect = [&](std::string_view any) {
    if (pos < text.size() && any.find(text[pos]) != std::string_view::npos) {
      ++pos;
      return true;
    }
    return false;
  };
  DateTime d{};
  if (!digits(4, d.year) || !expect("-") || !digits(2, d.month) || !expect("-") ||
      !digits(2, d.day) || !expect("Tt ") || !digits(2, d.hour) || !expect(":") ||
      !digits(2, d.minute) || !expect(":") || !digits(2, d.second))
    return bad();
  if (expect(".")) {
    std::size_t start = pos;
    std::uint64_t nanos = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // Digits past the ninth are read but dropped, as nanos holds nine places. Shorter fractions
      // are scaled up below, so ".5" becomes 5 and then 500000000.
      if (pos - start < 9) nanos = nanos * 10 + static_cast<std::uint64_t>(text[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad();
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
    d.nanos = static_cast<std::uint32_t>(nanos);
  }
  if (expect("Zz")) {
    d.offset_seconds = 0;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos++] == '-' ? -1 : 1;
    int h, m;
    if (!digits(2, h) || !expect(":") || !digits(2, m) || h > 23 || m > 59) return bad();
    // "-05:30" gives -(5 * 3600 + 30 * 60) = -19800.
    d.offset_seconds = sign * (h * 3600 + m * 60);
  } else {
    return bad();
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  // The month is tested before it indexes kDays, and that order must stay. The table allows
  // February 29 days and the leap test cuts that back: 1900 has no such day, 2000 has one. A
  // second of 60 admits leap seconds, and unread text after the offset is refused.
  if (pos != text.size() || d.month < 1 || d.month > 12 || d.day < 1 ||
      d.day > kDays[d.month - 1] || (d.month == 2 && d.day == 29 && !leap) || d.hour > 23 ||
      d.minute > 59 || d.second > 60)
    return bad();
  return d;
}

AppResult<void> UpdaterBuilder::endpoints(std::vector<std::string> urls) {
  for (const auto& url : urls) QV_TRY(check_https(url));
  config_.endpoints = std::move(urls);
  return {};
}

AppResult<Updater> UpdaterBuilder::build() && {
  if (config_.endpoints.empty())
    return std::unexpected(AppError("Updater does not have any endpoints set."));
  // Addresses passed to the constructor have not been checked yet, so all are checked here,
  // including those already vetted by endpoints. The configuration is then moved out, which leaves
  // the builder spent.
  for (const auto& url : config_.endpoints) QV_TRY(check_https(url));
  return Updater(std::move(config_));
}

// The first endpoint to answer 204 or give a readable manifest settles the check, even when its
// version is not newer; later ones are not asked.
AppResult<std::optional<Release>> Updater::check() const {
  const Version current = QV_TRY(parse_version(config_.version));
  std::optional<AppError> last_error;
  for (const auto& url : config_.endpoints) {
    auto response = internal::http_get(url, config_.ca_file);
    if (!response) {
      last_error = response.error();
      continue;
    }
    if (response->status == 204) return std::nullopt;
    // Moves on without touching last_error, so an error from an earlier endpoint can still be the
    // one reported.
    if (response->status < 200 || response->status > 299) continue;
    auto release = parse_manifest(response->body, config_);
    if (!release) {
      last_error = release.error();
      continue;
    }
    auto found = QV_TRY(parse_version(release->version));
    if (found > current) return std::optional<Release>(std::move(*release));
    return std::nullopt;
  }
  if (last_error) return std::unexpected(std::move(*last_error));
  return std::unexpected(AppError("Could not fetch a valid release JSON from the remote"));
}

AppResult<std::vector<std::uint8_t>> download(const Release& release, const OnChunk& on_chunk,
                                              const std::function<void()>& on_done) {
  auto response = QV_TRY(
      internal::http_get(release.download_url, release.ca_file,
                         [&](std::span<const char> chunk, std::optional<std::uint64_t> total) {
                           if (on_chunk) on_chunk(chunk.size(), total);
                         }));
  if (response.status < 200 || response.status > 299)
    return std::unexpected(AppError(fmt::format("`Download request failed with status: {} {}`",
                                                response.status, response.reason)));
  // Signals that the body has arrived, not that it is verified: verify runs next and can still
  // fail.
  if (on_done) on_done();
  QV_TRY(verify(release, response.body));
  return std::move(response.body);
}

AppResult<void> verify(const Release& release, std::span<const std::uint8_t> bytes) {
  const std::string comment = QV_TRY(verify_minisign(bytes, release.signature, release.pubkey));
  // The version is read from the comment only after the signature has verified. It ties the
  // signature to the announced release: a package signed for 1.3.0 is refused when 1.4.0 is
  // announced.
  if (auto signed_for = signed_version(comment);
      signed_for && !same_version(*signed_for, release.version))
    return std::unexpected(AppError(fmt::format(
        "The update was signed for version {} but the update endpoint announced version {}. The "
        "endpoint response may have been tampered with to force installing a different release.",
        *signed_for, release.version)));
  return {};
}

AppResult<void> install(const Release& release, std::span<const std::uint8_t> bytes) {
  // Comes before kind_of, so nothing is written or handed to the installer for bytes that fail the
  // check.
  QV_TRY(verify(release, bytes));
  switch (const PackageKind kind = kind_of(bytes)) {
    case PackageKind::AppImage:
      return install_appimage(bytes);
    case PackageKind::Debian:
    case PackageKind::Rpm:
      return install_package(bytes, kind);
    case PackageKind::Unknown:
      break;
  }
  return std::unexpected(AppError("invalid updater binary format"));
}

}  // namespace quorvane::app::update
