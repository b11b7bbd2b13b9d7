// The embedder's free functions: the program's embedder, the cache folder, download progress
// and the dot product.
#include "core/embed/embedder.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "core/embed/internal/model_hub.h"
#include "core/embed/local_embedder.h"

namespace quorvane::embed {
namespace fs = std::filesystem;
namespace {

// The variable's value when it is set; an empty value counts as set.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<fs::path> home_dir() {
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home);
  // No usable HOME: ask the user database, as the platform's own look-up does.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return fs::path(found->pw_dir);
  return std::nullopt;
}

fs::path temp_dir() {
  if (auto t = env("TMPDIR"); t && !t->empty()) return fs::path(*t);
  return fs::path("/tmp");
}

}  // namespace

std::optional<std::shared_ptr<Embedder>> default_embedder() {
  if (auto v = env("QUORVANE_EMBEDDINGS"); v && v->size() == 3) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower((*v)[0]) == 'o' && lower((*v)[1]) == 'f' && lower((*v)[2]) == 'f')
      return std::nullopt;
  }
  return std::make_shared<LocalEmbedder>(model_dir());
}

fs::path model_dir() {
  if (auto dir = env("QUORVANE_MODEL_DIR")) return fs::path(*dir);
  fs::path base;
  if (auto xdg = env("XDG_CACHE_HOME")) {
    base = *xdg;
  } else if (auto home = home_dir()) {
    base = *home / ".cache";
  } else {
    base = temp_dir();
  }
  return base / "quorvane" / "models";
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> model_download(
    const fs::path& model_folder) {
  if (internal::complete_revision(model_folder)) return std::nullopt;
  std::uint64_t present = 0;
  std::error_code ec;
  for (fs::directory_iterator it(internal::repo_folder(model_folder) / "blobs", ec), end;
       !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    std::uintmax_t size = it->file_size(size_ec);
    if (!size_ec) present += size;  // An entry whose size cannot be read counts nothing.
  }
  return std::pair<std::uint64_t, std::uint64_t>{present, kModelDownloadBytes};
}

float dot(std::span<const float> a, std::span<const float> b) {
  const std::size_t n = std::min(a.size(), b.size());
  float sum = 0.0f;
  for (std::size_t i = 0; i < n; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace quorvane::embed
