// Shell choice: which program a new terminal session runs, with which arguments, and the name
// the page shows for it. Reads the environment and the file system; any thread may call it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::app::terminal {

struct Shell {
  std::string program;            // the path as display text (invalid bytes as U+FFFD)
  std::vector<std::string> args;  // in order
  std::string name;               // the path's file stem as display text; "" without one
  // Started as a login shell: its argument list begins with its name and a "-" before it,
  // the one way of asking for a login shell that every POSIX shell understands ("--login" is
  // refused by sh and dash). Not part of the JSON form.
  bool login = false;

  friend bool operator==(const Shell&, const Shell&) = default;
};

// {"program", "args", "name"}, in this order.
nlohmann::ordered_json to_json(const Shell& shell);
// The same, in the form that nlohmann's conversions find.
inline void to_json(nlohmann::ordered_json& j, const Shell& shell) { j = to_json(shell); }

// The shell for the `shell` setting (none from the settings view). An explicit program (the
// trimmed setting, else a non-empty QUORVANE_SHELL taken unchanged) is used without a check
// that it exists, its lower-cased stem making a login shell with "-i" of sh, zsh, ksh, bash,
// fish and dash. Otherwise the first existing regular file of SHELL, /bin/bash, /usr/bin/bash
// and /bin/zsh is taken, its stem compared exactly: zsh and bash become login shells with
// "-i", fish gets "--login", anything else "-l". With none of them: /bin/sh without
// arguments. Never fails.
Shell shell_for(const std::optional<std::string>& setting);

// A Shell for `path` with `args` unchanged.
Shell shell(const std::filesystem::path& path, std::vector<std::string> args);

// "-i": a login shell (see Shell::login) that is also interactive.
std::vector<std::string> login_args();

// The name a login shell is started under: "-" and the last component of the program.
std::string login_name(std::string_view program);

}  // namespace quorvane::app::terminal
