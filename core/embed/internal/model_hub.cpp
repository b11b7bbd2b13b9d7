// Download client for the model hub.
//
// Notes on the design:
//
// 1. A download runs under an exclusive lock on "<repo>/.download.lock" (flock: it is released
//    when the process dies, so a crash never leaves the cache locked). Under the lock the
//    folder is checked again, since another thread or program may have finished the download
//    while this one waited, and leftover "*.incomplete" blobs of interrupted downloads are
//    removed: no other downloader can be writing them.
// 2. Each file streams into "blobs/<ulid>.incomplete" and is renamed to its blob name only
//    after the transfer ended without error and the data was synced. The snapshot link is
//    made after that rename. The model file comes last, so a revision that is complete holds
//    every file of the list.
// 3. The first file is asked for at "main"; the hub answers with the commit "main" points to
//    (X-Repo-Commit), and the remaining files are asked for at that commit, so all files
//    come from one revision even when the repository changes meanwhile.
// 4. Blob names come from the hub's entity tag, the file's SHA-256 for large files
//    (X-Linked-Etag on the hub's redirect). A 64-digit tag is checked against the SHA-256 of
//    what arrived, which also catches a transfer cut short without a length to compare. Tags
//    are used as file names only when they are plain hexadecimal; anything else names the
//    blob by the SHA-256 of its content.
#include "core/embed/internal/model_hub.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "core/embed/hub_headers.h"
#include "core/util/ulid.h"

namespace quorvane::embed::internal {
namespace fs = std::filesystem;
namespace {

struct HubFile {
  std::string_view name;
  bool required;
};
// Small files first and the model last (note 2).
constexpr std::array<HubFile, 5> kFiles = {{
    {"config.json", false},
    {"tokenizer_config.json", false},
    {"special_tokens_map.json", false},
    {kTokenizerFile, true},
    {kModelFile, true},
}};

Error fail(std::string text) { return Error::embedding(std::move(text)); }

Error fail_errno(std::string_view what, const fs::path& path, int err) {
  return fail(fmt::format("{} {}: {}", what, path.string(), std::strerror(err)));
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)curl_global_init(CURL_GLOBAL_DEFAULT);
  });  // Failure shows at the first transfer.
}

// Closes a descriptor on every path out of a function.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
  int fd = -1;
  Sha256* sha256 = nullptr;
  int write_errno = 0;
  HubHeaders headers;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->headers.header_line(std::string_view(data, size * count));
  return size * count;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  for (std::size_t done = 0; done < n;) {
    ssize_t w = ::write(t->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      t->write_errno = errno;
      return 0;  // Makes libcurl stop with a write error.
    }
    done += static_cast<std::size_t>(w);
  }
  t->sha256->update(std::span<const char>(data, n));
  return n;
}

struct Downloaded {
  bool found = false;  // false: the hub has no such file (404)
  std::string blob;    // the blob's final name
  std::string commit;  // X-Repo-Commit, when the hub sent one
};

// Fetches url into blobs/, under a temporary name first (note 2), and returns its blob name.
Result<Downloaded> download(const std::string& url, bool https_only, const fs::path& blobs) {
  init_curl();
  const fs::path temp = blobs / (util::new_ulid() + ".incomplete");
  Fd out(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (out.fd < 0) return std::unexpected(fail_errno("cannot create", temp, errno));
  bool keep = false;
  struct RemoveTemp {
    const fs::path& path;
    bool& keep;
    ~RemoveTemp() {
      if (!keep) ::unlink(path.c_str());
    }
  } remove_temp{temp, keep};

  Sha256 sha = QV_TRY(Sha256::create());
  Transfer t;
  t.fd = out.fd;
  t.sha256 = &sha;

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(fail("cannot start an HTTP client"));
  char error_buffer[CURL_ERROR_SIZE] = {0};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Large files are served through redirects to other hosts; never let one of them downgrade
  // an encrypted transfer.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // A stalled connection must not hold the model slot for ever: give up below 1 KiB/s for a
  // minute.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1024L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "quorvane");
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);

  if (rc == CURLE_HTTP_RETURNED_ERROR && status == 404) return Downloaded{};
  if (rc == CURLE_WRITE_ERROR && t.write_errno != 0)
    return std::unexpected(fail_errno("cannot write", temp, t.write_errno));
  if (rc == CURLE_HTTP_RETURNED_ERROR)
    return std::unexpected(fail(fmt::format("download of {} failed: HTTP status {}", url, status)));
  if (rc != CURLE_OK) {
    std::string why = error_buffer[0] ? error_buffer : curl_easy_strerror(rc);
    return std::unexpected(fail(fmt::format("download of {} failed: {}", url, why)));
  }
  if (status != 200)
    return std::unexpected(fail(fmt::format("download of {} failed: HTTP status {}", url, status)));

  const std::string sha256 = sha.hex();

  Downloaded d;
  d.found = true;
  d.commit = t.headers.commit();
  const std::string& tag = t.headers.tag();
  if (is_lower_hex(tag, 64)) {
    if (tag != sha256)
      return std::unexpected(
          fail(fmt::format("download of {} failed: the content does not match its SHA-256", url)));
    d.blob = tag;
  } else if (is_lower_hex(tag, 40)) {
    d.blob = tag;
  } else {
    d.blob = sha256;
  }

  if (::fsync(out.fd) != 0) return std::unexpected(fail_errno("cannot sync", temp, errno));
  const fs::path blob = blobs / d.blob;
  if (::rename(temp.c_str(), blob.c_str()) != 0)
    return std::unexpected(fail_errno("cannot rename", temp, errno));
  keep = true;
  return d;
}

// Replaces whatever is at `path` with `content`, atomically.
Result<void> write_file_atomic(const fs::path& path, std::string_view content) {
  const fs::path temp =
      path.parent_path() / (path.filename().string() + "." + util::new_ulid() + ".tmp");
  {
    Fd f(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (f.fd < 0) return std::unexpected(fail_errno("cannot create", temp, errno));
    if (::write(f.fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()) ||
        ::fsync(f.fd) != 0) {
      int err = errno;
      ::unlink(temp.c_str());
      return std::unexpected(fail_errno("cannot write", temp, err));
    }
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fail_errno("cannot rename", temp, err));
  }
  return {};
}

// Points snapshots/<revision>/<file> at the blob, replacing an older entry atomically. Where
// the file system has no symbolic links, the blob is copied instead.
Result<void> link_snapshot(const fs::path& blob, const fs::path& link) {
  std::error_code ec;
  fs::create_directories(link.parent_path(), ec);
  if (ec)
    return std::unexpected(
        fail(fmt::format("cannot create {}: {}", link.parent_path().string(), ec.message())));
  const fs::path temp =
      link.parent_path() / (link.filename().string() + "." + util::new_ulid() + ".tmp");
  const fs::path target = blob.lexically_relative(link.parent_path());
  if (::symlink(target.c_str(), temp.c_str()) != 0) {
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
      return std::unexpected(fail_errno("cannot create", temp, errno));
    fs::copy_file(blob, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
      fs::remove(temp, ec);
      return std::unexpected(fail(fmt::format("cannot copy {}: {}", blob.string(), ec.message())));
    }
  }
  if (::rename(temp.c_str(), link.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fail_errno("cannot rename", temp, err));
  }
  return {};
}

}  // namespace

fs::path repo_folder(const fs::path& model_folder) { return model_folder / kRepoFolderName; }

bool revision_complete(const fs::path& revision_folder) {
  std::error_code ec;
  return fs::is_regular_file(revision_folder / kModelFile, ec) &&
         fs::is_regular_file(revision_folder / kTokenizerFile, ec);
}

std::optional<fs::path> complete_revision(const fs::path& model_folder) {
  const fs::path repo = repo_folder(model_folder);
  const fs::path snapshots = repo / "snapshots";
  // refs/main's revision first: it is the one the last download finished.
  std::ifstream ref(repo / "refs" / "main");
  std::string main_revision;
  if (ref && std::getline(ref, main_revision)) {
    main_revision = std::string(trim_ascii(main_revision));
    if (!main_revision.empty() && main_revision.find('/') == std::string::npos &&
        main_revision != "." && main_revision != ".." &&
        revision_complete(snapshots / main_revision))
      return snapshots / main_revision;
  }
  std::error_code ec;
  std::vector<fs::path> revisions;
  for (fs::directory_iterator it(snapshots, ec), end; !ec && it != end; it.increment(ec))
    revisions.push_back(it->path());
  std::sort(revisions.begin(), revisions.end());
  for (const fs::path& r : revisions)
    if (revision_complete(r)) return r;
  return std::nullopt;
}

std::string hub_endpoint() {
  const char* v = std::getenv("HF_ENDPOINT");
  std::string e = v && *v ? v : std::string(kDefaultEndpoint);
  while (e.ends_with('/')) e.pop_back();
  return e;
}

Result<fs::path> fetch_model(const fs::path& model_folder, std::string_view endpoint) {
  const fs::path repo = repo_folder(model_folder);
  const fs::path blobs = repo / "blobs";
  std::error_code ec;
  for (const fs::path& dir : {blobs, repo / "snapshots", repo / "refs"}) {
    fs::create_directories(dir, ec);
    if (ec)
      return std::unexpected(fail(fmt::format("cannot create {}: {}", dir.string(), ec.message())));
  }

  // Note 1.
  const fs::path lock_path = repo / ".download.lock";
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.fd < 0) return std::unexpected(fail_errno("cannot open", lock_path, errno));
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(fail_errno("cannot lock", lock_path, errno));
  }
  if (auto done = complete_revision(model_folder)) return *done;
  for (fs::directory_iterator it(blobs, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() == ".incomplete") {
      std::error_code ignored;
      fs::remove(it->path(), ignored);  // A leftover that cannot be removed only costs space.
    }
  }

  const bool https_only = endpoint.starts_with("https:");
  std::string revision = "main";
  bool revision_known = false;  // Note 3.
  for (const HubFile& file : kFiles) {
    const std::string url =
        fmt::format("{}/{}/resolve/{}/{}", endpoint, kRepoId, revision, file.name);
    Downloaded d = QV_TRY(download(url, https_only, blobs));
    if (!d.found) {
      if (file.required)
        return std::unexpected(fail(fmt::format("download of {} failed: HTTP status 404", url)));
      continue;
    }
    if (!revision_known) {
      // A commit is used as a folder name only when it is one: 40 hexadecimal digits.
      if (is_lower_hex(d.commit, 40)) revision = d.commit;
      revision_known = true;
    }
    QV_TRY(link_snapshot(blobs / d.blob, repo / "snapshots" / revision / file.name));
  }
  QV_TRY(write_file_atomic(repo / "refs" / "main", revision));
  const fs::path snapshot = repo / "snapshots" / revision;
  if (!revision_complete(snapshot))
    return std::unexpected(
        fail(fmt::format("the download into {} is not complete", snapshot.string())));
  return snapshot;
}

}  // namespace quorvane::embed::internal
