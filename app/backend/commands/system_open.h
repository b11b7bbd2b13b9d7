// Handing a file or folder to the desktop's default opener, and the text of an OS error as
// the commands reply it. Any thread may call them.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace quorvane::app {

// The operating system's text for `errnum`, such as "No such file or directory". Every
// command that replies an OS error uses this one text.
std::string os_error_text(int errnum);

// Starts `xdg-open` (found on PATH) with `target` as its one argument, without a shell, with
// this process's environment and standard streams, and does not wait for it: a thread of its
// own reaps the child when it ends. Fails with os_error_text of the spawn's error when the
// opener cannot be started.
[[nodiscard]] std::expected<void, std::string> open_with_system(const std::filesystem::path& target);

}  // namespace quorvane::app
