// The attachment commands and reveal_path's confinement.
#include "app/backend/commands/asset_commands.h"

#include <sys/stat.h>

#include <variant>

#include <fmt/format.h>

#include "app/backend/commands/desktop_user.h"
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

std::expected<std::string, std::string> imported_file_name(const desk::CommandCall& call) {
  if (!std::holds_alternative<desk::Bytes>(call.payload))
    return std::unexpected("expected the file's bytes");
  const std::optional<std::string> value = call.header("x-file-name");
  if (!value || !is_header_text(*value)) return std::unexpected("missing x-file-name header");
  return note::percent_decode(*value);
}

Result<std::string> import_asset(const Quorvane& cortex, std::string_view file_name,
                                 std::string_view bytes) {
  return cortex.import_asset(kDesktopUser, file_name, bytes);
}

Result<std::string> read_asset(const Quorvane& cortex, std::string_view path) {
  return cortex.read_asset(path);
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

}  // namespace quorvane::app
