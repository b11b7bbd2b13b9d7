// Helpers shared by the embed module's tests: temporary folders, environment overrides, the
// generated test models placed into a model cache folder, and a loopback HTTP server that
// stands in for the model hub.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/testing/scratch.h"

namespace quorvane::embed::testing {

// The folder of a generated test model: "tiny" (three inputs, TemplateProcessing),
// "tiny-notypes" (no token_type_ids, BertProcessing) or "tiny-bert" (three inputs, a small
// encoder with attention over the mask, as the production model has).
std::filesystem::path test_model(std::string_view variant);

// The whole content of a file.
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view content);

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;

inline constexpr std::string_view kTestRevision = "0123456789abcdef0123456789abcdef01234567";

// Lays a test model out in model_folder the way a finished download does: blobs, a snapshot
// of symbolic links, refs/main. Returns the snapshot folder.
std::filesystem::path install_model(const std::filesystem::path& model_folder,
                                    std::string_view variant = "tiny");

// A minimal HTTP/1.1 server on 127.0.0.1 with a port of its own, one connection at a time,
// closing each after its response. Paths without a route get 404.
class LoopbackServer {
 public:
  struct Response {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Send only this many body bytes, then close the connection.
    std::optional<std::size_t> cut_after;
    // Whether to send Content-Length (without it the body ends when the connection closes).
    bool send_length = true;
  };

  LoopbackServer();
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:<port>".
  std::string endpoint() const;
  void route(std::string path, Response response);
  // The request paths received so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve(std::stop_token stop);
  void answer(int fd);

  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Response> routes_;  // GUARDED_BY(mutex_)
  std::vector<std::string> requests_;       // GUARDED_BY(mutex_)
  std::jthread thread_;                     // last: joined before the rest goes
};

// Routes for every model file of a test model under /BAAI/bge-small-en-v1.5/resolve/{revision}/,
// the way the hub answers: X-Repo-Commit on every reply, the SHA-256 as X-Linked-Etag for the
// model file. Both "main" and `commit` resolve.
void serve_model(LoopbackServer& server, std::string_view variant, std::string_view commit);

// The SHA-256 of data, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

}  // namespace quorvane::embed::testing
