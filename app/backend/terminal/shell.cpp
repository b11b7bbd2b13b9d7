// Shell choice.
#include "app/backend/terminal/shell.h"

#include <sys/stat.h>

#include <array>
#include <cstdlib>

#include "app/backend/terminal/internal/shell_choice.h"
#include "core/util/unicode.h"

namespace quorvane::app::terminal {
namespace {

// The call to stat follows symbolic links, so a link to a shell counts as a regular file. A
// directory, a missing path and the empty string all give false, which makes the search move on to
// its next candidate.
bool is_regular_file(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last component without its final extension: "zsh-5.9" gives "zsh-5", ".bashrc" stays
// whole (a leading dot starts no extension); none for "/", "" and "..".
std::optional<std::string> file_stem(std::string_view path) {
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  // After the loop only the root can still end in a slash, and its name comes out empty.
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // Trailing "." components are not names; a path library skips them.
  if (name.empty() || name == "..") return std::nullopt;
  // Drops the "." and starts again on what precedes it: "/usr/bin/." becomes "/usr/bin" and gives
  // "bin", while "/." becomes "" and gives none.
  if (name == ".") {
    if (slash == std::string_view::npos) return std::nullopt;
    return file_stem(path.substr(0, slash));
  }
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

}  // namespace

nlohmann::ordered_json to_json(const Shell& s) {
  nlohmann::ordered_json j;
  j["program"] = s.program;
  j["args"] = s.args;
  j["name"] = s.name;
  return j;
}

std::vector<std::string> login_args() { return {"-i"}; }

std::string login_name(std::string_view program) {
  while (program.size() > 1 && program.ends_with('/')) program.remove_suffix(1);
  // Unlike the stem, this keeps the extension: "/usr/bin/zsh-5.9" gives "-zsh-5.9".
  const auto slash = program.rfind('/');
  return "-" + std::string(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

Shell shell(const std::filesystem::path& path, std::vector<std::string> args) {
  // The stem is cut from the raw bytes, and each part is made displayable afterwards. The result
  // has login false, so choose_shell sets that flag itself.
  const std::string& bytes = path.native();
  auto stem = file_stem(bytes);
  return Shell{util::lossy(bytes), std::move(args), stem ? util::lossy(*stem) : std::string()};
}

Shell shell_for(const std::optional<std::string>& setting) {
  static const std::string kKnown[] = {"/bin/bash", "/usr/bin/bash", "/bin/zsh"};
  return internal::choose_shell(setting, kKnown);
}

Shell internal::choose_shell(const std::optional<std::string>& setting,
                             std::span<const std::string> known) {
  std::optional<std::string> explicit_program;
  // A setting of nothing but blanks counts as unset and lets the environment variable decide.
  if (setting && !util::trim(*setting).empty()) {
    explicit_program = std::string(util::trim(*setting));
  } else if (const char* env = std::getenv("QUORVANE_SHELL"); env != nullptr && *env != '\0') {
    explicit_program = env;
  }
  if (explicit_program) {
    auto stem = file_stem(*explicit_program);
    std::vector<std::string> args;
    bool login = false;
    if (stem) {
      // Only the comparison uses lower case; the program keeps its spelling. "ZSH" matches zsh,
      // but "/usr/bin/zsh-5.9" has the stem "zsh-5", matches nothing and runs without arguments.
      std::string lower = util::to_lower(util::lossy(*stem));
      for (std::string_view name : {"sh", "zsh", "ksh", "bash", "fish", "dash"})
        if (lower == name) login = true;
    }
    if (login) args = login_args();
    Shell chosen = shell(*explicit_program, std::move(args));
    chosen.login = login;
    return chosen;
  }

  std::vector<std::string> candidates;
  // SHELL goes ahead of the known paths. An empty value is added too, and then fails the file
  // check.
  if (const char* env = std::getenv("SHELL"); env != nullptr) candidates.emplace_back(env);
  candidates.insert(candidates.end(), known.begin(), known.end());
  for (const std::string& candidate : candidates) {
    if (!is_regular_file(candidate)) continue;
    auto stem = file_stem(candidate);
    std::vector<std::string> args;
    const bool login = stem == "zsh" || stem == "bash";
    if (login)
      args = login_args();
    else if (stem == "fish")
      args = {"--login"};
    else
      args = {"-l"};
    Shell chosen = shell(candidate, std::move(args));
    chosen.login = login;
    return chosen;
  }
  return shell("/bin/sh", {});
}

}  // namespace quorvane::app::terminal
