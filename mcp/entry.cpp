// The entry of quorvane-mcp: mode dispatch, the serve options, start-up and the exit status.
#include "mcp/entry.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "core/embed/embedder.h"
#include "core/facade/quorvane.h"
#include "mcp/claude/hooks.h"
#include "mcp/claude/setup.h"
#include "mcp/rpc/session.h"
#include "mcp/tools/server.h"

namespace quorvane::mcp {

namespace {

constexpr int kProgressIntervalMs = 1000;

// Writes all of text to a file descriptor; what cannot be written is dropped (the program is
// about to end or the stream is gone).
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::optional<std::string> home_folder() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || *found->pw_dir == '\0') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

// The `setup` and `hook` subcommands: the one place they are dispatched. Each receives the
// arguments after its name.
Outcome<void> run_setup(std::span<const std::string> args) { return claude::setup(args); }
Outcome<void> run_hook(std::span<const std::string> args) { return claude::hook(args); }

// The longest request line, from QUORVANE_MCP_MAX_LINE_BYTES when set; 0 for the default.
Outcome<std::size_t> max_line_bytes() {
  const char* text = std::getenv(std::string(kMaxLineBytesVariable).c_str());
  if (text == nullptr || *text == '\0') return 0;
  std::size_t value = 0;
  const char* end = text + std::strlen(text);
  auto [stop, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || stop != end || value == 0) {
    return std::unexpected(Failure{
        fmt::format("{} must be a whole number of bytes above 0, not \"{}\"",
                    kMaxLineBytesVariable, lossy_utf8(text)),
        {}});
  }
  return value;
}

// The deferred first scan, with its progress on standard error: a line at most every
// kProgressIntervalMs while notes are indexed, and one when the index is ready.
void index_in_background(Quorvane& vault) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  Clock::time_point last_line = start;
  auto report = vault.first_scan([&](std::size_t done, std::size_t total) {
    const Clock::time_point now = Clock::now();
    // The last run is told by the line that the index is ready.
    if (done == total || now - last_line < std::chrono::milliseconds(kProgressIntervalMs)) return;
    last_line = now;
    write_all(STDERR_FILENO,
              fmt::format("quorvane-mcp: indexing the cortex: {} of {} notes\n", done, total));
  });
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  if (!report) {
    write_all(STDERR_FILENO, fmt::format("quorvane-mcp: indexing the cortex failed: {}\n",
                                         report.error().message()));
    return;
  }
  if (report->indexed > 0 || report->removed > 0) {
    write_all(STDERR_FILENO,
              fmt::format("quorvane-mcp: index ready in {} ms ({} notes indexed, {} removed)\n",
                          ms, report->indexed, report->removed));
  }
}

// Serves the cortex of the options until the client closes standard input.
Outcome<void> serve(const ServerOptions& options) {
  rpc::ServeOptions serve_options;
  serve_options.max_line_bytes = QV_TRY(max_line_bytes());
  auto embedder = embed::default_embedder();
  // The first scan of a large cortex takes a while; the client's handshake must not wait for
  // it (clients give up on a server that has not answered within a minute).
  auto opened =
      Quorvane::open_with(options.cortex, embedder ? *embedder : nullptr, FirstScan::Deferred);
  if (!opened) {
    return std::unexpected(Failure::wrap(
        fmt::format("opening cortex {}", lossy_utf8(options.cortex.native())), opened.error()));
  }
  std::shared_ptr<Quorvane> vault = std::move(*opened);
  write_all(STDERR_FILENO, fmt::format("quorvane-mcp: serving {} as agent:{}\n",
                                       lossy_utf8(vault->cortex().root().native()),
                                       options.agent));
  Quorvane::start_embedding(vault);

  // The watcher keeps the index in step by itself; the server needs no word of the changes.
  std::optional<watch::Watcher> watcher;
  if (auto started = Quorvane::watch(vault, [](std::vector<std::string>) {})) {
    watcher.emplace(std::move(*started));
  } else {
    write_all(STDERR_FILENO, fmt::format("quorvane-mcp: file watcher unavailable: {}\n",
                                         started.error().message()));
  }

  // Tool calls that need the index wait for this scan; the session is open meanwhile.
  std::jthread first_scan([vault] { index_in_background(*vault); });

  auto server = std::make_shared<Server>(options.agent, std::move(vault));
  Outcome<void> served = rpc::serve(Server::get_info(), *server, serve_options);
  // The scan is let finish: it leaves the index whole for the next session.
  first_scan.join();
  // The watcher goes first: its handler holds a share of the facade.
  watcher.reset();
  server.reset();
  return served;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const auto length = static_cast<std::int32_t>(bytes.size());
  std::int32_t i = 0;
  while (i < length) {
    std::int32_t start = i;
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
  }
  return out;
}

Outcome<std::filesystem::path> expand_home(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text != "~" && !text.starts_with("~/")) return path;
  auto home = home_folder();
  if (!home) return std::unexpected(Failure{"no home directory", {}});
  std::string_view rest = std::string_view(text).substr(1);
  while (rest.starts_with('/')) rest.remove_prefix(1);
  if (rest.empty()) return std::filesystem::path(*home);
  return std::filesystem::path(*home) / std::filesystem::path(std::string(rest));
}

Outcome<std::optional<ServerOptions>> parse_server_args(std::span<const std::string> args) {
  std::optional<std::filesystem::path> cortex;
  if (const char* env = std::getenv("QUORVANE_CORTEX")) cortex = std::filesystem::path(env);
  ServerOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") return std::optional<ServerOptions>();
    if (a == "--agent") {
      if (i + 1 == args.size()) return std::unexpected(Failure{"--agent needs a name", {}});
      options.agent = lossy_utf8(args[++i]);
    } else if (a == "--cortex") {
      if (i + 1 == args.size()) return std::unexpected(Failure{"--cortex needs a path", {}});
      cortex = std::filesystem::path(args[++i]);
    } else {
      return std::unexpected(Failure{fmt::format("unknown argument {}", lossy_utf8(a)), {}});
    }
  }
  if (!cortex) {
    return std::unexpected(Failure{"pass --cortex <path> or set QUORVANE_CORTEX", {}});
  }
  auto expanded = expand_home(*cortex);
  if (!expanded) return std::unexpected(std::move(expanded).error());
  options.cortex = std::move(*expanded);
  return std::optional<ServerOptions>(std::move(options));
}

Outcome<void> main_body(std::span<const std::string> args) {
  if (!args.empty()) {
    const std::string& mode = args.front();
    if (mode == "-V" || mode == "--version") {
      write_all(STDOUT_FILENO, kVersionLine);
      return {};
    }
    if (mode == "setup") return run_setup(args.subspan(1));
    if (mode == "hook") return run_hook(args.subspan(1));
  }
  auto options = parse_server_args(args);
  if (!options) return std::unexpected(std::move(options).error());
  if (!*options) {
    write_all(STDOUT_FILENO, std::string(kUsage) + "\n");
    return {};
  }
  return serve(**options);
}

int run(std::span<const std::string> args) {
  auto outcome = main_body(args);
  if (outcome) return 0;
  write_all(STDERR_FILENO, error_report(outcome.error()));
  return 1;
}

}  // namespace quorvane::mcp
