/*
 * Exercises the update path end to end: a check reads a release manifest, a download fetches the
 * package and verifies its signature, and an install puts it in place. One Updates object carries
 * the state between these steps in two mutex-guarded slots, the release found and the package
 * downloaded, and the tests follow when a step fills, keeps or empties them. A local HTTPS server
 * hands out what a test writes into the www folder, signed by the real minisign program. The order
 * is check, download, install, since each step works on what the previous one left behind.
 */
#include "app/backend/update/updates.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/backend/desk/fake_host.h"
#include "app/backend/process/process.h"
#include "core/util/testing/scratch.h"

namespace quorvane::app::update {
namespace {

namespace fs = std::filesystem;
using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened reads as an empty string, so requests() gives an empty list while
// no log exists.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_text(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string base64(std::string_view text) {
  // -w0 keeps the output on one line; the default wrapping would put line breaks into the key and
  // the manifest signatures.
  auto out = process::run(process::Command{"base64", {"-w0"}}, text);
  EXPECT_TRUE(out && out->status.success());
  return out ? out->out : std::string();
}

// The ASSERT macros return from this function alone, which is why it returns void; the caller
// carries on after a failure.
void sh(const std::string& script, const fs::path& cwd) {
  process::Command c{"sh", {"-ec", script}};
  c.cwd = cwd;
  auto out = process::run(c);
  ASSERT_TRUE(out) << out.error().outer();
  ASSERT_TRUE(out->status.success()) << script << "\n" << out->err;
}

// Packages of each kind, told apart only by their first bytes.
Bytes package(std::string_view head, std::size_t size = 100000) {
  // Filler follows the head up to `size`, each byte being its index times 7 modulo 256, so index
  // 100 holds 700 mod 256 = 188. The default size is large enough to arrive in several chunks and
  // to exceed the 4096-byte file limit used in the install test.
  Bytes bytes(head.begin(), head.end());
  for (std::size_t i = bytes.size(); i < size; ++i)
    bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return bytes;
}
Bytes appimage() {
  // The literal is split because a hex escape takes every hex digit after it: "\x7fELF" would
  // swallow the E, and "\x00AI" the A. The length 11 is given by hand since the zero byte at index
  // 7 would otherwise end the view.
  return package(
      std::string_view("\x7f"
                       "ELF\x02\x01\x01\x00"
                       "AI\x02",
                       11));
}
Bytes debian() { return package("!<arch>\ndebian-binary   1342943816  0     0     100644  4 "); }
Bytes rpm() { return package("\xed\xab\xee\xdb\x03\x00"); }

// One HTTPS server on loopback for the whole suite, with its own certificate authority, and
// two signing keys: the configured one and a stranger's.
class UpdatesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir("quorvane-update");
    const fs::path d = dir_->path();
    sh("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
       "-keyout ca.key -out ca.pem -days 2 -subj '/CN=Quorvane Test CA' "
       "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign "
       "2>/dev/null\n"
       "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout srv.key "
       "-out srv.csr -subj /CN=127.0.0.1 2>/dev/null\n"
       "printf 'subjectAltName=IP:127.0.0.1\\n' > srv.ext\n"
       "openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out srv.pem "
       "-days 2 -extfile srv.ext 2>/dev/null\n"
       "minisign -G -W -p ours.pub -s ours.sec >/dev/null\n"
       "minisign -G -W -p other.pub -s other.sec >/dev/null\n",
       d);
    process::Command server{
        "/usr/bin/python3",
        {fs::path(std::getenv("QUORVANE_SOURCE_DIR")) /
             "app/backend/update/testdata/update_server.py",
         (d / "www").string(), (d / "srv.pem").string(), (d / "srv.key").string()}};
    server.out = process::Stdio::Pipe;
    // The folder must be there before the server starts, since its path is passed as the first
    // argument.
    fs::create_directories(d / "www");
    auto child = process::spawn(server);
    ASSERT_TRUE(child) << child.error().outer();
    // The server's first line is its port, read byte by byte up to the newline: "40123\n" gives
    // port_ 40123. The read blocks until the line comes, and an early end of output leaves it
    // empty, which fails the assertion below.
    std::string line;
    char c;
    while (::read(child->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
    ASSERT_FALSE(line.empty()) << "the update server did not start";
    port_ = std::stoi(line);
    // Moved to the heap so that the child outlives this function and serves the whole suite.
    server_ = new process::Child(std::move(*child));
  }
  // The server goes first because it works from files inside the folder that dir_ owns.
  static void TearDownTestSuite() {
    delete server_;  // kills and reaps it
    delete dir_;
  }

  // Googletest builds a new fixture for each test, so emptying www here removes manifests, status
  // files and the request log of the test before. The server keeps running meanwhile.
  UpdatesTest() {
    fs::remove_all(www());
    fs::create_directories(www());
    facility_.config.endpoints = {url("latest.json")};
    // The configuration takes the base64 of the whole public key file, just as a manifest takes
    // the base64 of the whole signature file.
    facility_.config.pubkey = base64(read_text(dir_->path() / "ours.pub"));
    facility_.config.version = "0.3.1";
    facility_.config.ca_file = dir_->path() / "ca.pem";
    facility_.beta_endpoint = url("latest-beta.json");
  }

  static fs::path www() { return dir_->path() / "www"; }
  static std::string url(std::string_view path) {
    return fmt::format("https://127.0.0.1:{}/{}", port_, path);
  }

  // Serves `bytes` at `path` and returns the base64 of its minisign signature file.
  std::string publish(const std::string& path, const Bytes& bytes, std::string_view version,
                      std::string_view key = "ours", bool legacy = false) {
    write_text(www() / path,
               std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    // Kept outside www so it is not served. Each call overwrites it, so its text is read back
    // before returning.
    const fs::path sig = dir_->path() / "last.sig";
    // -t sets the trusted comment, whose tab-separated fields are covered by the signature. Its
    // version is the one passed here, which a test can make differ from the version in the
    // manifest.
    std::vector<std::string> args{
        "-S",
        "-s",
        (dir_->path() / fmt::format("{}.sec", key)).string(),
        "-m",
        (www() / path).string(),
        "-x",
        sig.string(),
        "-t",
        fmt::format("timestamp:1750000000\tfile:{}\tversion:{}", path, version)};
    // The legacy form signs the file itself instead of a hash of it.
    if (legacy) args.push_back("-l");
    auto out = process::run(process::Command{"minisign", args});
    EXPECT_TRUE(out && out->status.success());
    return base64(read_text(sig));
  }

  // Nothing ties the version, path and signature together here, which lets a test announce a
  // package that is absent, altered or signed for another version. Passing std::nullopt as
  // `pub_date` leaves the key out altogether.
  void manifest(const std::string& name, std::string_view version, const std::string& package_path,
                const std::string& signature,
                std::optional<std::string> pub_date = "2025-06-01T09:05:00Z") {
    nlohmann::ordered_json m;
    m["version"] = version;
    m["notes"] = "Fixes";
    if (pub_date) m["pub_date"] = *pub_date;
    m["platforms"][std::string(kPlatform)] = {{"url", url(package_path)}, {"signature", signature}};
    write_text(www() / name, m.dump());
  }

  // A release 0.3.2 ready to check: `bytes` served at `path` and signed by our key.
  void release(const Bytes& bytes, const std::string& path = "pkg/quorvane.AppImage",
               std::string_view version = "0.3.2") {
    // publish() runs while the arguments are evaluated, so the package is in place before the
    // manifest that names it.
    manifest("latest.json", version, path, publish(path, bytes, version));
  }

  // One entry per logged request, oldest first, so back() is the latest path asked for.
  std::vector<std::string> requests() {
    std::vector<std::string> out;
    std::istringstream in(read_text(www() / "requests.log"));
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  AppResult<std::optional<UpdateInfo>> check(std::string_view channel = "stable") {
    return update_check(facility_, updates_, channel);
  }
  // Collects the progress messages in order when given a vector and drops them when `progress` is
  // null.
  AppResult<void> download(std::vector<Progress>* progress = nullptr) {
    return update_download(updates_, [&](const Progress& p) {
      if (progress) progress->push_back(p);
      return true;
    });
  }
  // Reads the slot under its own mutex; the two slots have separate ones.
  bool has_found() {
    std::lock_guard lock(updates_.found_mutex);
    return updates_.found.has_value();
  }
  // The slot holds a pair: the release the package belongs to, then the package bytes.
  std::optional<std::string> downloaded_version() {
    std::lock_guard lock(updates_.downloaded_mutex);
    if (!updates_.downloaded) return std::nullopt;
    return updates_.downloaded->first.version;
  }

  // Shared by the whole suite and set in SetUpTestSuite, as starting the server and making keys
  // for each test would be slow.
  static inline TempDir* dir_ = nullptr;
  static inline process::Child* server_ = nullptr;
  static inline int port_ = 0;
  // These two belong to a single test, so both slots start out empty.
  Facility facility_;
  Updates updates_;
};

// Only the exact channel "beta" asks the beta manifest; a newer release replies its version,
// ours and its date; a manifest without a date gives none.
TEST_F(UpdatesTest, CheckReadsTheChannelsManifest) {
  release(appimage());
  // No package exists at pkg/beta, yet the check succeeds: it reads the manifest and leaves
  // fetching to the download.
  manifest("latest-beta.json", "0.4.0-beta.1", "pkg/beta", "c2ln", std::nullopt);
  // A capital letter, a leading space or an empty name is enough to fall back to the stable
  // manifest.
  for (std::string_view channel : {"stable", "Beta", " beta", ""}) {
    auto info = check(channel);
    ASSERT_TRUE(info) << info.error().outer();
    ASSERT_TRUE(*info);
    EXPECT_EQ(to_json(**info).dump(),
              R"({"version":"0.3.2","current":"0.3.1","date":"2025-06-01 9:05:00.0 +00:00:00"})");
    EXPECT_EQ(requests().back(), "/latest.json") << channel;
  }
  auto beta = check("beta");
  ASSERT_TRUE(beta && *beta);
  EXPECT_EQ(requests().back(), "/latest-beta.json");
  EXPECT_EQ(to_json(**beta).dump(), R"({"version":"0.4.0-beta.1","current":"0.3.1","date":null})");
}

// What a check replies and how it fails, one manifest at a time.
TEST_F(UpdatesTest, CheckOutcomes) {
  // With an empty `error`, a missing `version` means the check succeeds and finds nothing newer.
  // Build metadata counts in the comparison, so 0.3.1+2 is an update for 0.3.1. A file named after
  // the manifest with .status added makes the server reply with that status.
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::optional<std::string> version;  // the release found, when no error
    std::string error;
  } cases[] = {
      {"same version", [&] { manifest("latest.json", "0.3.1", "p", "c2ln"); }, std::nullopt, ""},
      {"older pre-release", [&] { manifest("latest.json", "0.3.1-rc.1", "p", "c2ln"); },
       std::nullopt, ""},
      {"newer build metadata", [&] { manifest("latest.json", "0.3.1+2", "p", "c2ln"); }, "0.3.1+2",
       ""},
      {"204", [&] { write_text(www() / "latest.json.status", "204"); }, std::nullopt, ""},
      {"404", [&] { write_text(www() / "latest.json.status", "404"); }, std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"no platform",
       [&] {
         // Newer than 0.3.1, but offered for another platform alone, so the check fails instead of
         // reporting no update.
         write_text(
             www() / "latest.json",
             R"({"version":"0.3.2","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})");
       },
       std::nullopt,
       "the platform `linux-x86_64` was not found in the response `platforms` object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the status file too; otherwise the 204 of one case would also answer the next.
    // write_text() creates the folder again.
    fs::remove_all(www());
    c.serve();
    auto info = check();
    if (!c.error.empty()) {
      ASSERT_FALSE(info);
      EXPECT_EQ(err(info.error()), c.error);
      continue;
    }
    ASSERT_TRUE(info) << info.error().outer();
    EXPECT_EQ(info->has_value(), c.version.has_value());
    if (*info) {
      EXPECT_EQ((*info)->version, *c.version);
    }
  }

  // The same server address with plain http: the refusal comes from the scheme, with its own
  // message and not a connection error.
  facility_.config.endpoints = {fmt::format("http://127.0.0.1:{}/latest.json", port_)};
  auto insecure = check();
  ASSERT_FALSE(insecure);
  EXPECT_EQ(err(insecure.error()),
            "The configured updater endpoint must use a secure protocol like `https`.");
  // The builder still refuses an empty list of its own accord.
  EXPECT_EQ(err(UpdaterBuilder(UpdaterConfig{}).build().error()),
            "Updater does not have any endpoints set.");
  // The stable endpoint is made valid again, so the refusal below can come from the beta address
  // alone.
  facility_.config.endpoints = {url("latest.json")};
  facility_.beta_endpoint = "http://example.invalid/latest-beta.json";
  auto insecure_beta = check("beta");
  ASSERT_FALSE(insecure_beta);
  EXPECT_EQ(err(insecure_beta.error()),
            "The configured updater endpoint must use a secure protocol like `https`.");
}

// A build without a manifest address or without a key asks nothing and says it is not set up
// for updates; what an earlier check found stays.
TEST_F(UpdatesTest, CheckWithoutAddressOrKeyIsNotSetUp) {
  // Three bytes of no package kind will do, because a check does not look at the package.
  release(Bytes{1, 2, 3});
  ASSERT_TRUE(check());
  ASSERT_TRUE(has_found());
  const std::size_t asked = requests().size();
  // Each pass starts from this copy, so that exactly one setting is missing at a time.
  const Facility configured = facility_;
  for (bool drop_key : {false, true}) {
    SCOPED_TRACE(drop_key ? "no key" : "no address");
    facility_ = configured;
    if (drop_key) facility_.config.pubkey.clear();
    else facility_.config.endpoints.clear();
    for (std::string_view channel : {"stable", "beta"}) {
      auto refused = check(channel);
      ASSERT_FALSE(refused);
      EXPECT_EQ(err(refused.error()), kNotSetUp);
    }
  }
  // An unchanged request count shows that the four refusals came before any network traffic.
  EXPECT_EQ(requests().size(), asked);
  EXPECT_TRUE(has_found());
}

// The slots across checks: the same version keeps the package, another drops it, nothing
// found empties both, and a failed check touches nothing.
TEST_F(UpdatesTest, CheckKeepsOrDropsTheDownload) {
  release(appimage());
  ASSERT_TRUE(check());
  ASSERT_TRUE(download());
  // The second check finds 0.3.2 again, the version already held, so the package need not be
  // fetched twice.
  ASSERT_TRUE(check());
  EXPECT_EQ(downloaded_version(), "0.3.2");

  facility_.config.endpoints = {"https://127.0.0.1:1/latest.json"};  // nobody listens
  EXPECT_FALSE(check());
  EXPECT_TRUE(has_found());
  EXPECT_EQ(downloaded_version(), "0.3.2");
  facility_.config.endpoints = {url("latest.json")};

  // Same path but a higher version: the held package belongs to 0.3.2 and no longer fits the
  // release found.
  release(appimage(), "pkg/quorvane.AppImage", "0.3.3");
  ASSERT_TRUE(check());
  EXPECT_EQ(downloaded_version(), std::nullopt);
  ASSERT_TRUE(download());
  // The status 204 means no update, which is a successful answer and so empties both slots, unlike
  // the failed connection above.
  write_text(www() / "latest.json.status", "204");
  auto nothing = check();
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);
  EXPECT_FALSE(has_found());
  EXPECT_EQ(downloaded_version(), std::nullopt);
  // With the found slot empty there is nothing to fetch, even though a download succeeded earlier.
  auto after = download();
  ASSERT_FALSE(after);
  EXPECT_EQ(err(after.error()), "No update to download");
}

// Progress: one message per chunk, cumulative; `total` follows Content-Length or is null. A
// second download of the same release sends nothing.
TEST_F(UpdatesTest, DownloadReportsProgress) {
  auto before = download();
  ASSERT_FALSE(before);
  EXPECT_EQ(err(before.error()), "No update to download");

  const Bytes bytes = appimage();
  // The folder name selects how the server replies: under nolength/ it sends no Content-Length, so
  // `total` must be null.
  for (const std::string path : {"nolength/quorvane.AppImage", "pkg/quorvane.AppImage"}) {
    SCOPED_TRACE(path);
    {
      // Both passes release version 0.3.2, and a package kept from the first would make the second
      // download silent.
      std::lock_guard lock(updates_.downloaded_mutex);
      updates_.downloaded.reset();
    }
    release(bytes, path);
    ASSERT_TRUE(check());
    std::vector<Progress> progress;
    auto done = download(&progress);
    ASSERT_TRUE(done) << done.error().outer();
    // At least two messages are needed for the comparison of neighbours below to test anything.
    ASSERT_GT(progress.size(), 1u);
    for (std::size_t i = 1; i < progress.size(); ++i)
      EXPECT_GT(progress[i].received, progress[i - 1].received);
    EXPECT_EQ(progress.back().received, bytes.size());
    const bool has_length = path.starts_with("pkg/");
    for (const auto& p : progress)
      EXPECT_EQ(p.total, has_length ? std::optional<std::uint64_t>(bytes.size()) : std::nullopt);
    // Doubled braces are literal ones for fmt; the result looks like
    // {"received":16384,"total":100000}, with null for an unknown total.
    EXPECT_EQ(to_json(progress.front()).dump(),
              fmt::format(R"({{"received":{},"total":{}}})", progress.front().received,
                          has_length ? std::to_string(bytes.size()) : "null"));

    std::vector<Progress> again;
    ASSERT_TRUE(download(&again));
    EXPECT_TRUE(again.empty());
  }
}

// Packages that fail their check never reach the slot; an earlier package stays.
TEST_F(UpdatesTest, DownloadRejectsWhatDoesNotVerify) {
  const Bytes bytes = appimage();
  const std::string path = "pkg/quorvane.AppImage";
  // Every manifest here is good enough for the check to pass; the fault shows up in the download.
  struct Case {
    std::string name;
    std::function<void()> serve;
    std::string error;  // the whole text, or a prefix ending in "…"
  } cases[] = {
      {"404",
       [&] { manifest("latest.json", "0.3.2", "pkg/missing", publish(path, bytes, "0.3.2")); },
       "`Download request failed with status: 404 Not Found`"},
      {"tampered",
       [&] {
         // Signing comes first, because publish() also writes the package and would undo the
         // change below.
         manifest("latest.json", "0.3.2", path, publish(path, bytes, "0.3.2"));
         Bytes changed = bytes;
         // Flips the lowest bit of one filler byte: index 5000 holds 35000 mod 256 = 184, which
         // becomes 185. The size and the head stay the same, so the signature alone can tell.
         changed[5000] ^= 1;
         write_text(www() / path, std::string(changed.begin(), changed.end()));
       },
       "invalid signature: the signature does not match the package"},
      {"other key",
       [&] { manifest("latest.json", "0.3.2", path, publish(path, bytes, "0.3.2", "other")); },
       "invalid signature: made with key …"},
      {"signed for 0.3.0",
       [&] { manifest("latest.json", "0.3.2", path, publish(path, bytes, "0.3.0")); },
       "The update was signed for version 0.3.0 but the update endpoint announced version 0.3.2. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
      {"not base64",
       [&] {
         // The package is served and its real signature dropped; the asterisk in the manifest's
         // text lies outside the base64 alphabet.
         publish(path, bytes, "0.3.2");
         manifest("latest.json", "0.3.2", path, "not*base64");
       },
       "failed to decode the signature \"not*base64\": …"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(www());
    c.serve();
    ASSERT_TRUE(check());
    auto done = download();
    ASSERT_FALSE(done);
    // The ellipsis takes three bytes in UTF-8, so cutting 3 from the end leaves the prefix to
    // compare.
    if (c.error.ends_with("…"))
      EXPECT_TRUE(err(done.error()).starts_with(c.error.substr(0, c.error.size() - 3)))
          << err(done.error());
    else
      EXPECT_EQ(err(done.error()), c.error);
    EXPECT_EQ(downloaded_version(), std::nullopt);
  }

  // The plain ("Ed") form verifies too, and a later failed download keeps it.
  fs::remove_all(www());
  // The signed version is written "v0.3.2" and the manifest's "0.3.2"; the leading v does not
  // count as a mismatch.
  manifest("latest.json", "0.3.2", path, publish(path, bytes, "v0.3.2", "ours", true));
  ASSERT_TRUE(check());
  auto legacy = download();
  ASSERT_TRUE(legacy) << legacy.error().outer();
  {
    // The slot is edited directly because a check that found 0.3.3 would itself drop the 0.3.2
    // package, and the test is about what the failed download does.
    std::lock_guard lock(updates_.found_mutex);
    updates_.found->version = "0.3.3";  // another release whose package is gone
    updates_.found->download_url = url("pkg/missing");
  }
  EXPECT_FALSE(download());
  EXPECT_EQ(downloaded_version(), "0.3.2");
}

// Adds a fake package installer to the update fixture. Its folder comes first on PATH, so a lookup
// of pkexec finds the script, and what the script records in record_ can be compared after the
// install.
class UpdateInstallTest : public UpdatesTest {
 protected:
  UpdateInstallTest() {
    env_path_.emplace("PATH", (bin_ / "").string() + ":" + std::getenv("PATH"));
    // A stand-in for pkexec: records its arguments, the folder's and file's modes and the
    // file itself, and ends with FAKE_PKEXEC_STATUS.
    write_text(bin_ / "pkexec",
               fmt::format("#!/bin/sh\nprintf '%s\\n' \"$@\" > {0}/args\n"
                           "stat -c %a \"$(dirname \"$3\")\" \"$3\" > {0}/modes\n"
                           "cp \"$3\" {0}/received\nexit ${{FAKE_PKEXEC_STATUS:-0}}\n",
                           record_.path().string()));
    // A file written through a stream is not executable, so the script could not be run without
    // this.
    fs::permissions(bin_ / "pkexec", fs::perms::owner_all);
  }

  // Checks and downloads a release of `bytes`.
  void fetch(const Bytes& bytes) {
    release(bytes);
    ASSERT_TRUE(check());
    auto done = download();
    ASSERT_TRUE(done) << done.error().outer();
  }

  // Declared before bin_, whose initializer reads it; members are built in declaration order, and
  // both are ready when the constructor body uses them.
  TempDir bin_dir_;
  fs::path bin_ = bin_dir_.path();
  TempDir record_;
  std::optional<ScopedEnv> env_path_;
  desk::FakeHost host_;
};

// The AppImage named by APPIMAGE is replaced by the verified package, keeping its mode, and
// the program restarts; a failed replacement keeps the old file.
TEST_F(UpdateInstallTest, AppImageReplacesTheRunningFile) {
  auto none = update_install(updates_, host_);
  ASSERT_FALSE(none);
  EXPECT_EQ(err(none.error()), "The update hasn't downloaded yet");

  const fs::path app = record_ / "Quorvane.AppImage";
  write_text(app, "old program");
  ::chmod(app.c_str(), 0755);
  ScopedEnv appimage_env("APPIMAGE", app.string());
  const Bytes bytes = appimage();
  // Looks for leftovers beside the program, where a half-finished replacement would leave a file
  // whose name starts with ".Quorvane".
  auto no_temporaries = [&] {
    for (const auto& e : fs::directory_iterator(record_.path()))
      EXPECT_FALSE(e.path().filename().string().starts_with(".Quorvane"))
          << "left a temporary file";
  };

  // A write that fails part-way (the file-size limit stops it even for root) leaves the old
  // program in place.
  fetch(bytes);
  {
    // The 100000-byte package runs into a 4096-byte limit. Going past it raises SIGXFSZ, which
    // ends the process by default; with the signal ignored, the write fails with EFBIG, "File too
    // large". Lowering just the soft limit allows it to be raised again without privileges.
    rlimit old_limit{}, lower{};
    ::getrlimit(RLIMIT_FSIZE, &old_limit);
    auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    lower = old_limit;
    lower.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &lower);
    auto failed = update_install(updates_, host_);
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    // Checked after the limit and handler are restored, since a failing ASSERT returns at once and
    // would leave both in force for the rest of the process.
    ASSERT_FALSE(failed);
    EXPECT_EQ(err(failed.error()), "failed to write the update: File too large");
  }
  EXPECT_EQ(read_text(app), "old program");
  EXPECT_FALSE(host_.restart_requested());
  no_temporaries();

  fetch(bytes);
  auto installed = update_install(updates_, host_);
  ASSERT_TRUE(installed) << installed.error().outer();
  EXPECT_EQ(read_text(app), std::string(bytes.begin(), bytes.end()));
  // The mask 07777 drops the file type bits. The 0755 was set by chmod, so it does not depend on
  // the umask.
  struct stat st {};
  ::stat(app.c_str(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(host_.restart_requested());
  no_temporaries();
}

// Debian and RPM packages reach the installer from a private folder, as the bytes that were
// verified; a failing installer fails the install, and the package must be fetched again.
TEST_F(UpdateInstallTest, PackagesGoToThePackageInstaller) {
  // `args` lists what comes before the file; the script receives, for example, dpkg, -i and the
  // path of update.deb.
  struct Case {
    Bytes bytes;
    std::vector<std::string> args;  // without the file
    std::string file;
  } cases[] = {{debian(), {"dpkg", "-i"}, "update.deb"}, {rpm(), {"rpm", "-U"}, "update.rpm"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    fetch(c.bytes);
    auto installed = update_install(updates_, host_);
    ASSERT_TRUE(installed) << installed.error().outer();
    // The script writes one argument per line, so three lines give the program, its option and the
    // file.
    std::istringstream args(read_text(record_ / "args"));
    std::string a0, a1, file;
    std::getline(args, a0);
    std::getline(args, a1);
    std::getline(args, file);
    EXPECT_EQ(std::vector<std::string>({a0, a1}), c.args);
    EXPECT_EQ(fs::path(file).filename(), c.file);
    EXPECT_TRUE(fs::path(file).parent_path().filename().string().starts_with("quorvane-update-"));
    EXPECT_FALSE(fs::exists(fs::path(file).parent_path())) << "the private folder is removed";
    // Folder first, then file, both open to the owner alone. The script takes the modes while it
    // runs, as the folder is gone once the install returns.
    EXPECT_EQ(read_text(record_ / "modes"), "700\n600\n");
    EXPECT_EQ(read_text(record_ / "received"), std::string(c.bytes.begin(), c.bytes.end()));
  }
  EXPECT_TRUE(host_.restart_requested());

  ScopedEnv failing("FAKE_PKEXEC_STATUS", "1");
  // host_ already recorded a restart from the installs above, so a new host is needed to show that
  // a failure requests none.
  desk::FakeHost host;
  fetch(debian());
  auto failed = update_install(updates_, host);
  ASSERT_FALSE(failed);
  EXPECT_EQ(err(failed.error()), "Failed to install package");
  EXPECT_FALSE(host.restart_requested());
  // The package is gone but the release found stays, so a new download can follow without another
  // check.
  EXPECT_EQ(downloaded_version(), std::nullopt);
  EXPECT_TRUE(has_found());
  auto again = update_install(updates_, host);
  ASSERT_FALSE(again);
  EXPECT_EQ(err(again.error()), "The update hasn't downloaded yet");
}

// Install checks the signature again and refuses unknown package kinds.
TEST_F(UpdateInstallTest, InstallRefusesWhatItCannotTrust) {
  fetch(debian());
  {
    std::lock_guard lock(updates_.downloaded_mutex);
    // Changes the bytes in memory after the download verified them, so the refusal must come from
    // the install's own check.
    updates_.downloaded->second[100] ^= 1;
  }
  auto tampered = update_install(updates_, host_);
  ASSERT_FALSE(tampered);
  EXPECT_EQ(err(tampered.error()), "invalid signature: the signature does not match the package");
  // The script writes this file when it runs, so its absence shows the installer was not started.
  EXPECT_FALSE(fs::exists(record_ / "args"));

  // Properly signed, so it passes the signature check and is refused for its unknown first bytes.
  fetch(package("PK\x03\x04"));
  auto unknown = update_install(updates_, host_);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(err(unknown.error()), "invalid updater binary format");
  EXPECT_FALSE(host_.restart_requested());
}

}  // namespace
}  // namespace quorvane::app::update
