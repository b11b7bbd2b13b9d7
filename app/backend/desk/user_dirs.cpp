// Per-user folders from the environment and the user database.
#include "app/backend/desk/user_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace quorvane::desk {

namespace {

std::optional<std::string> passwd_home() {
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size; the buffer then gets 16384 bytes.
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A user without an entry is no error code: getpwuid_r returns 0 and leaves `found` null, so
  // both are checked.
  if (getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  // `pw_dir` points into `buf`, which ends with this call, so the text is copied out.
  return std::string(found->pw_dir);
}

// An unset, empty or relative variable leads to the fallback: "x/data" with the home folder
// "/home/ana" gives "/home/ana/.local/share/<identifier>".
Result<std::filesystem::path> xdg_dir(const Environment& env, std::string_view variable,
                                      std::string_view fallback, std::string_view identifier) {
  if (auto value = env.get(variable); value && std::filesystem::path(*value).is_absolute()) {
    return std::filesystem::path(*value) / identifier;
  }
  // Looked up only now, so an absolute variable works even when no home folder is known.
  auto home = QV_TRY(home_dir(env));
  return home / fallback / identifier;
}

}  // namespace

Environment system_environment() {
  return Environment{
      .get = [](std::string_view name) -> std::optional<std::string> {
        // A string_view need not end in a null byte, which getenv relies on, so the name is copied
        // first.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      .database_home = passwd_home,
  };
}

Result<std::filesystem::path> home_dir(const Environment& env) {
  if (auto home = env.get("HOME"); home && !home->empty()) return std::filesystem::path(*home);
  if (auto home = env.database_home(); home && !home->empty()) {
    return std::filesystem::path(*home);
  }
  return std::unexpected(Error::io("no home folder is known"));
}

Result<std::filesystem::path> app_data_dir(const Environment& env, std::string_view identifier) {
  return xdg_dir(env, "XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> app_config_dir(const Environment& env, std::string_view identifier) {
  return xdg_dir(env, "XDG_CONFIG_HOME", ".config", identifier);
}

}  // namespace quorvane::desk
