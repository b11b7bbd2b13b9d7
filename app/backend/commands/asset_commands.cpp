// The attachment commands and reveal_path's confinement.
#include "app/backend/commands/asset_commands.h"

#include <sys/stat.h>

#include <variant>

#include <fmt/format.h>

#include "app/backend/commands/desktop_user.h"
#include "app/backend/commands/system_open.h"
#include "core/note/scan.h"

namespace quorvane::app {
namespace {

// What a header value may hold: visible ASCII and the tab. The page percent-encodes the name,
// so anything else is a value that was not written by it.
bool is_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::expected<ImportedFile, std::string> imported_file(const desk::CommandCall& call) {
  const desk::Bytes* bytes = std::get_if<desk::Bytes>(&call.payload);
  if (bytes == nullptr) return std::unexpected("expected the file's bytes");
  const std::optional<std::string> value = call.header("x-file-name");
  if (!value || !is_header_text(*value)) return std::unexpected("missing x-file-name header");
  return ImportedFile{
      note::percent_decode(*value),
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())};
}

Result<std::string> import_asset(const Quorvane& cortex, const ImportedFile& file) {
  return cortex.import_asset(kDesktopUser, file.name, file.bytes);
}

Result<desk::Bytes> read_asset(const Quorvane& cortex, std::string_view path) {
  auto bytes = cortex.read_asset(path);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  return desk::Bytes(bytes->begin(), bytes->end());
}

std::expected<void, std::string> open_asset(std::shared_ptr<Quorvane> cortex,
                                            std::string_view path) {
  auto target = cortex->asset_path(path);
  if (!target) return std::unexpected(target.error().message());
  // The opener may take a moment to start; a switch of cortex meanwhile must not wait for it.
  cortex.reset();
  return open_with_system(*target);
}

std::expected<std::filesystem::path, std::string> reveal_folder(const std::filesystem::path& root,
                                                                std::string_view path) {
  const auto outside = [&] {
    return std::unexpected(fmt::format("{} is outside the cortex", path));
  };
  if (path.starts_with('/')) return outside();
  std::filesystem::path joined = root;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part == "." || part == "..") return outside();
    if (!part.empty()) joined /= part;
    start = end + 1;
  }
  struct stat st;
  if (::stat(joined.c_str(), &st) != 0)
    return std::unexpected(fmt::format("{} doesn't exist", path));
  // Only the file-system root has no parent; everything else opens the folder holding it.
  if (joined == joined.root_path()) return joined;
  return joined.parent_path();
}

std::expected<void, std::string> reveal_path(std::shared_ptr<Quorvane> cortex,
                                             std::string_view path) {
  const std::filesystem::path root = cortex->cortex().root();
  cortex.reset();
  auto folder = reveal_folder(root, path);
  if (!folder) return std::unexpected(std::move(folder).error());
  return open_with_system(*folder);
}

}  // namespace quorvane::app
