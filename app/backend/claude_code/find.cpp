// Program lookup for Claude Code.
#include "app/backend/claude_code/find.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/util/unicode.h"

namespace quorvane::app::claude_code {
namespace {

// A file we could not run counts as missing: finding it would only make every answer fail
// later with a permission error instead of the message for a missing program.
bool names_program(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// Components as a path library counts them: the root is one, empty segments and "." inside
// the path are none, a leading "." is one ("./claude" has two).
std::size_t component_count(std::string_view text) {
  std::size_t count = 0;
  std::size_t i = 0;
  if (text.starts_with('/')) ++count;
  bool first = !text.starts_with('/');
  while (i <= text.size()) {
    std::size_t end = text.find('/', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view seg = text.substr(i, end - i);
    if (!seg.empty() && (seg != "." || first)) ++count;
    if (!seg.empty()) first = false;
    i = end + 1;
  }
  return count;
}

}  // namespace

std::optional<std::filesystem::path> find(std::string_view command) {
  std::string_view text = util::trim(command);
  if (text.empty()) return std::nullopt;
  if (component_count(text) > 1) {
    std::filesystem::path path{std::string(text)};
    if (names_program(path)) return path;
    return std::nullopt;
  }
  const char* path_var = std::getenv("PATH");
  if (path_var == nullptr) return std::nullopt;
  std::string_view folders(path_var);
  for (std::size_t i = 0; i <= folders.size();) {
    std::size_t end = folders.find(':', i);
    if (end == std::string_view::npos) end = folders.size();
    // An empty entry is the current folder, as the shell reads PATH.
    std::filesystem::path candidate =
        std::filesystem::path(std::string(folders.substr(i, end - i))) / std::string(text);
    if (names_program(candidate)) return candidate;
    i = end + 1;
  }
  return std::nullopt;
}

}  // namespace quorvane::app::claude_code
