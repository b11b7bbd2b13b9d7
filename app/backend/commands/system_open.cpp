// The default opener.
#include "app/backend/commands/system_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvane::app {

std::string os_error_text(int errnum) {
  char buffer[256];
  // The GNU strerror_r returns its text, which may not be the buffer.
  const char* text = strerror_r(errnum, buffer, sizeof buffer);
  return text;
}

std::expected<void, std::string> open_with_system(const std::filesystem::path& target) {
  std::string program = "xdg-open";
  std::string arg = target.string();
  std::vector<char*> argv{program.data(), arg.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(os_error_text(rc));
  // Reaped here so that no defunct entry is left behind; the opener may outlive the command.
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace quorvane::app
