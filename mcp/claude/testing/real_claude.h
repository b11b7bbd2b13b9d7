// Running the real `claude` program offline in tests: the loopback Messages-API server
// (messages_server.mjs, run by Node) with its scripted replies and request log, and the
// environment that points `claude` at it with a throwaway home and configuration folder and
// no telemetry, update check or error reporting. Needs QUORVANE_NODE and
// QUORVANE_MESSAGES_SERVER defined by the build, and QUORVANE_CLAUDE_CLI for OfflineClaude.
// One thread.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/testing/scratch.h"

extern char** environ;

namespace quorvane::testing {

// The loopback model service for one test: started on a free port, stopped when dropped.
class MessagesServer {
 public:
  // A certificate chain and its key, in PEM files, for serving HTTPS.
  struct Tls {
    std::filesystem::path cert, key;
  };

  // `script` is {"replies": [...], "side": "..."} as messages_server.mjs reads it.
  MessagesServer(const std::filesystem::path& dir, const nlohmann::json& script,
                 std::optional<Tls> tls = std::nullopt)
      : log_(dir / "requests.jsonl"), scheme_(tls ? "https" : "http") {
    std::filesystem::create_directories(dir);
    const auto script_path = dir / "script.json";
    std::ofstream(script_path) << script.dump();
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    // The server ends when its input does: when we close it, or when this process dies.
    lifeline_ = in[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> args = {QUORVANE_NODE, QUORVANE_MESSAGES_SERVER, script_path.string(),
                                     log_.string()};
    if (tls) args.insert(args.end(), {"--tls", tls->cert.string(), tls->key.string()});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, QUORVANE_NODE, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(in[0]);
    // The first line is "port <n>" once it listens.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (line.starts_with("port ")) port_ = std::stoi(line.substr(5));
  }
  ~MessagesServer() {
    if (lifeline_ >= 0) ::close(lifeline_);
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  MessagesServer(const MessagesServer&) = delete;
  MessagesServer& operator=(const MessagesServer&) = delete;

  bool running() const { return port_ > 0; }
  std::string base_url() const { return scheme_ + "://127.0.0.1:" + std::to_string(port_); }

  // Every request so far, oldest first: {method, path, headers, body}.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> all;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) all.push_back(nlohmann::json::parse(line));
    return all;
  }
  // The conversation requests (those that offer tools or allow a long answer), oldest first.
  std::vector<nlohmann::json> conversation() const {
    std::vector<nlohmann::json> out;
    for (auto& r : requests()) {
      const auto& body = r["body"];
      if (r["path"] != "/v1/messages" || !body.is_object()) continue;
      const bool tools =
          body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
      if (tools || body.value("max_tokens", 0) >= 2048) out.push_back(r);
    }
    return out;
  }

 private:
  std::filesystem::path log_;
  std::string scheme_;
  int lifeline_ = -1;
  pid_t pid_ = -1;
  int port_ = 0;
};

#ifdef QUORVANE_CLAUDE_CLI
// The real `claude`, run offline against a MessagesServer: `bin`/claude links to the pinned
// program, PATH starts with `bin`, HOME and CLAUDE_CONFIG_DIR are folders of `dir`. The
// variables are restored when dropped.
class OfflineClaude {
 public:
  OfflineClaude(const std::filesystem::path& dir, const MessagesServer& server,
                std::vector<std::pair<std::string, std::string>> extra = {})
      : bin_(dir / "bin"), home_(dir / "home"), config_(dir / "home" / ".claude") {
    for (const auto& d : {bin_, home_, config_}) std::filesystem::create_directories(d);
    std::error_code ec;
    std::filesystem::create_symlink(QUORVANE_CLAUDE_CLI, bin_ / "claude", ec);
    const char* path = std::getenv("PATH");
    std::vector<std::pair<std::string, std::string>> vars = {
        {"HOME", home_.string()},
        {"CLAUDE_CONFIG_DIR", config_.string()},
        {"PATH", bin_.string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"ANTHROPIC_BASE_URL", server.base_url()},
        {"ANTHROPIC_API_KEY", "sk-ant-test-not-a-key"},
        {"DISABLE_TELEMETRY", "1"},
        {"DISABLE_AUTOUPDATER", "1"},
        {"DISABLE_ERROR_REPORTING", "1"},
        {"CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"},
        {"DISABLE_BUG_COMMAND", "1"},
        {"CLAUDE_CODE_MAX_RETRIES", "1"},
        // In -p mode Claude Code waits only about a second for its MCP servers before the
        // first request, and sends it without their tools when one is slower: on a loaded
        // machine our sanitizer-built memory server can be. The tests assert what the model
        // is offered, so they wait for the servers to connect.
        {"CLAUDE_CODE_MCP_STARTUP_WAIT_MS", "60000"},
    };
    for (auto& [name, value] : extra) vars.emplace_back(name, value);
    for (auto& [name, value] : vars)
      env_.push_back(std::make_unique<ScopedEnv>(name.c_str(), value));
  }

  // Whether the pinned program is there; tests fail with this reason when it is not.
  static std::optional<std::string> missing() {
    if (std::filesystem::is_regular_file(QUORVANE_CLAUDE_CLI)) return std::nullopt;
    return std::string("the Claude Code program is not installed at ") + QUORVANE_CLAUDE_CLI +
           "; run scripts/install-deps.sh";
  }

  const std::filesystem::path& bin() const { return bin_; }
  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& config() const { return config_; }
  std::filesystem::path program() const { return bin_ / "claude"; }

 private:
  std::filesystem::path bin_, home_, config_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
};

#endif  // QUORVANE_CLAUDE_CLI

// All request bodies of the conversation, as one text, for "did the model see this" checks.
inline std::string conversation_text(const MessagesServer& server) {
  std::string all;
  for (const auto& r : server.conversation()) all += r["body"].dump() + "\n";
  return all;
}

}  // namespace quorvane::testing
