// Placing the memory server, repairing Claude Code's hook and the connect command.
//
// The placed copy is what agents are told to run, so it must never be half written: the copy
// goes to "<target>.partial" first and is renamed over the target. A failed copy leaves the
// old copy and every older version alone, since a hook may still run one of them.
#include "app/backend/sidecar/sidecar.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/backend/process/process.h"
#include "core/util/unicode.h"

namespace quorvane::app::sidecar {
namespace fs = std::filesystem;

OnceCell INSTALLED;

bool OnceCell::set(fs::path value) {
  std::lock_guard lock(mutex_);
  if (value_) return false;
  value_ = std::move(value);
  return true;
}

std::optional<fs::path> OnceCell::get() const {
  std::lock_guard lock(mutex_);
  return value_;
}

namespace {

// The prefix that follows the program word in a session-start hook line of ours.
constexpr std::string_view kSessionStart = " hook session-start --cortex ";
static_assert(kSessionStart.size() == 29);

void print_line(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

std::string os_text(int errno_value) { return std::strerror(errno_value); }

std::string placed_name() { return fmt::format("{}-{}", kProgram, kPlacedVersion); }

bool names_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool later(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// Whether the copy at `target` must be (re)made from `source`.
bool copy_needed(const fs::path& source, const fs::path& target) {
  struct stat src {}, dst {};
  if (::stat(source.c_str(), &src) != 0 || ::stat(target.c_str(), &dst) != 0) return true;
  if (src.st_size != dst.st_size) return true;
  return later(src.st_mtim, dst.st_mtim);
}

// Copies the contents and permission bits of `source` into `to`, replacing it. Returns the
// system's error number, 0 on success.
int copy_contents(const fs::path& source, const fs::path& to) {
  int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  struct stat st {};
  if (::fstat(in, &st) != 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  ::unlink(to.c_str());  // A leftover partial file of an earlier start may be read-only.
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, st.st_mode & 07777);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return e;
  }
  int failure = 0;
  char buffer[1 << 16];
  while (failure == 0) {
    ssize_t r = ::read(in, buffer, sizeof buffer);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failure = errno;
    if (r <= 0) break;
    for (ssize_t done = 0; done < r;) {
      ssize_t w = ::write(out, buffer + done, static_cast<std::size_t>(r - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = errno;
        break;
      }
      done += w;
    }
  }
  // The creation mode passed the file-creation mask; the copy takes the source's bits whole.
  if (failure == 0 && ::fchmod(out, st.st_mode & 07777) != 0) failure = errno;
  if (failure == 0 && ::fsync(out) != 0) failure = errno;
  if (::close(out) != 0 && failure == 0) failure = errno;
  ::close(in);
  return failure;
}

// Places the copy; the target when it stands (copied or confirmed), none after a failure
// that was reported.
std::optional<fs::path> place(const fs::path& source, const fs::path& bin_dir) {
  const fs::path target = bin_dir / placed_name();
  if (!copy_needed(source, target)) return target;
  auto fail = [&](const std::string& reason) {
    print_line(fmt::format("quorvane: couldn't copy {} to {}: {}", kProgram, target.string(),
                           reason));
    return std::nullopt;
  };
  std::error_code ec;
  fs::create_directories(bin_dir, ec);
  if (ec) return fail(ec.message());
  fs::path partial = target;
  partial += ".partial";
  if (int e = copy_contents(source, partial); e != 0) return fail(os_text(e));
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    int e = errno;
    if (!names_regular_file(target)) return fail(os_text(e));
    ::unlink(partial.c_str());  // Ignoring failure: the next start's cleanup removes it.
    print_line(fmt::format("quorvane: keeping the {} in use: {}", kProgram, os_text(e)));
  }
  return target;
}

// Removes every other "quorvane-mcp-*" entry of the folder; failures are ignored, since an
// older copy that a running agent holds open does no harm.
void delete_older_copies(const fs::path& bin_dir, const fs::path& target) {
  std::error_code ec;
  fs::directory_iterator it(bin_dir, ec);
  if (ec) return;
  const std::string prefix = fmt::format("{}-", kProgram);
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& entry = it->path();
    const std::string name = entry.filename().string();
    if (!util::valid_utf8(name) || !name.starts_with(prefix)) continue;
    if (entry.lexically_normal() == target.lexically_normal()) continue;
    ::unlink(entry.c_str());
  }
}

// Claude Code's user settings file; none when neither CLAUDE_CONFIG_DIR nor a home folder is
// known.
std::optional<fs::path> claude_settings_file() {
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR")) return fs::path(dir) / "settings.json";
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home) / ".claude" / "settings.json";
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return fs::path(pw->pw_dir) / ".claude" / "settings.json";
  return std::nullopt;
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  std::string s = std::move(text).str();
  if (!util::valid_utf8(s)) return std::nullopt;
  return s;
}

// The parser's own words, position and reason, without the library's exception tag.
std::string parse_message(const nlohmann::json::parse_error& e) {
  std::string_view text = e.what();
  if (text.starts_with('[')) {
    auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

struct Hook {
  std::string program;
  std::string cortex;
};

// The first session-start hook of ours in the settings document.
std::optional<Hook> first_hook(const nlohmann::json& doc) {
  const nlohmann::json* groups = nullptr;
  if (doc.is_object()) {
    auto hooks = doc.find("hooks");
    if (hooks != doc.end() && hooks->is_object()) {
      auto start = hooks->find("SessionStart");
      if (start != hooks->end()) groups = &*start;
    }
  }
  if (groups == nullptr || !groups->is_array()) return std::nullopt;
  for (const auto& group : *groups) {
    if (!group.is_object()) continue;
    auto entries = group.find("hooks");
    if (entries == group.end() || !entries->is_array()) continue;
    for (const auto& entry : *entries) {
      if (!entry.is_object()) continue;
      auto command = entry.find("command");
      if (command == entry.end() || !command->is_string()) continue;
      const std::string& line = command->get_ref<const std::string&>();
      auto program = shell_word(line);
      if (!program || !program->rest.starts_with(kSessionStart)) continue;
      auto cortex = shell_word(program->rest.substr(kSessionStart.size()));
      if (!cortex) continue;
      if (program->word.find(kProgram) == std::string::npos) continue;
      return Hook{std::move(program->word), std::move(cortex->word)};
    }
  }
  return std::nullopt;
}

// Whether a path has a parent in the sense of a path library: everything but a root or an
// empty path has one, a bare name's parent being the empty path.
std::optional<fs::path> parent_of(const fs::path& path) {
  if (path.empty() || path == path.root_path()) return std::nullopt;
  return path.parent_path();
}

std::string trimmed_lossy(std::string_view bytes) {
  return std::string(util::trim(util::lossy(bytes)));
}

}  // namespace

fs::path shipped_program() {
  const fs::path name{std::string(kProgram)};
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && exe.has_parent_path()) {
    const fs::path beside = exe.parent_path() / name;
    if (names_regular_file(beside)) return beside;
  }
  return name;
}

fs::path server_program() {
  if (auto placed = INSTALLED.get()) return *placed;
  return shipped_program();
}

void install(const fs::path& bin_dir) {
  const fs::path source = shipped_program();
  if (!names_regular_file(source)) return;
  std::optional<fs::path> target = place(source, bin_dir);
  if (!target) return;
  (void)INSTALLED.set(*target);  // A second install keeps the first copy recorded.
  delete_older_copies(bin_dir, *target);
  // The repair only reads Claude Code's settings and runs one setup; nothing waits for it,
  // and the program may end while it runs.
  std::thread([installed = *target, stale = std::vector<fs::path>{bin_dir, source}] {
    if (auto repaired = reconnect_claude_code(installed, stale); !repaired)
      print_line("quorvane: couldn't reconnect Claude Code: " + repaired.error().whole());
  }).detach();
}

std::optional<Word> shell_word(std::string_view text) {
  if (text.starts_with('"')) {
    std::string word;
    for (std::size_t i = 1; i < text.size(); ++i) {
      const char c = text[i];
      if (c == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
        word += '"';
        ++i;
      } else if (c == '"') {
        return Word{std::move(word), text.substr(i + 1)};
      } else {
        word += c;
      }
    }
    return std::nullopt;
  }
  if (text.starts_with('\'')) {
    std::string word;
    std::size_t i = 0;
    while (i < text.size() && text[i] != ' ') {
      const char c = text[i];
      if (c == '\'') {
        const std::size_t close = text.find('\'', i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        word.append(text.substr(i + 1, close - i - 1));
        i = close + 1;
      } else if (c == '\\' && i + 1 < text.size()) {
        word += text[i + 1];
        i += 2;
      } else {
        word += c;
        ++i;
      }
    }
    return Word{std::move(word), text.substr(i)};
  }
  const std::size_t space = text.find(' ');
  const std::size_t end = space == std::string_view::npos ? text.size() : space;
  if (end == 0) return std::nullopt;
  return Word{std::string(text.substr(0, end)), text.substr(end)};
}

bool same_binary(std::string_view program, const fs::path& path) {
  std::string a(program);
  std::string b = util::lossy(path.string());
  std::replace(a.begin(), a.end(), '\\', '/');
  std::replace(b.begin(), b.end(), '\\', '/');
  return a == b;
}

AppResult<void> reconnect_claude_code(const fs::path& installed,
                                      std::span<const fs::path> stale) {
  const std::optional<fs::path> settings = claude_settings_file();
  if (!settings) return {};
  const std::optional<std::string> text = read_text(*settings);
  if (!text) return {};
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::parse_error& e) {
    return std::unexpected(AppError(parse_message(e)));
  }
  const std::optional<Hook> hook = first_hook(doc);
  if (!hook) return {};

  if (same_binary(hook->program, installed)) return {};
  const fs::path program{hook->program};
  const std::optional<fs::path> parent = parent_of(program);
  bool repair = false;
  for (const fs::path& place : stale) {
    if (same_binary(hook->program, place) ||
        (parent && same_binary(util::lossy(parent->string()), place))) {
      repair = true;
      break;
    }
  }
  if (!repair && names_regular_file(program)) return {};

  process::Command command{installed.string(), {"setup", "claude-code", "--cortex", hook->cortex}};
  command.in = command.out = command.err = process::Stdio::Pipe;
  auto child = process::start(command);
  if (!child) return std::unexpected(AppError(os_text(child.error())));
  auto ran = process::capture(std::move(*child));
  if (!ran) return std::unexpected(ran.error());
  if (!ran->status.success()) return std::unexpected(AppError(trimmed_lossy(ran->err)));
  print_line(fmt::format("quorvane: reconnected Claude Code to {} through {}", hook->cortex,
                         installed.string()));
  return {};
}

std::expected<std::string, std::string> connect_claude_code(const fs::path& cortex_root,
                                                            bool remove) {
  process::Command command{server_program().string(), {"setup", "claude-code"}};
  if (remove) {
    command.args.emplace_back("--remove");
  } else {
    command.args.emplace_back("--cortex");
    command.args.push_back(cortex_root.string());
  }
  command.in = command.out = command.err = process::Stdio::Pipe;
  auto child = process::start(command);
  if (!child)
    return std::unexpected(fmt::format(
        "Couldn't run {} ({}). Put it on your PATH or next to the app.", kProgram,
        os_text(child.error())));
  auto ran = process::capture(std::move(*child));
  if (!ran) return std::unexpected(ran.error().outer());
  if (!ran->status.success()) return std::unexpected(trimmed_lossy(ran->err));
  return trimmed_lossy(ran->out);
}

}  // namespace quorvane::app::sidecar
