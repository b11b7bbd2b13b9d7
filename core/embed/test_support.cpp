/*
 * Builds the fixtures that the embedding tests share: model folders in the hub's on-disk layout,
 * and an HTTP server on the loopback interface that plays the hub. A test either lays out a
 * complete snapshot directly on disk, or fills a server's routes with the same model files and
 * lets the download code fetch them. The server answers one connection at a time on its own
 * thread, while the test thread adds routes and reads the request log; a mutex guards both.
 * Failures in file access or socket setup are thrown as exceptions.
 */
#include "core/embed/test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace quorvane::embed::testing {
namespace fs = std::filesystem;

fs::path test_model(std::string_view variant) {
  return fs::path(QUORVANE_EMBED_TEST_MODELS) / variant;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& path, std::string_view content) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

// Each blob is named by the SHA-256 of its content, and the snapshot reaches it through a relative
// link. For onnx/model.onnx the link climbs three levels, ../../../blobs/<hash>; for
// tokenizer.json two. Creating a link that already exists throws, so a folder takes one install
// per revision.
fs::path install_model(const fs::path& model_folder, std::string_view variant) {
  const fs::path repo = model_folder / "models--BAAI--bge-small-en-v1.5";
  const fs::path snapshot = repo / "snapshots" / kTestRevision;
  for (std::string_view file : {"tokenizer.json", "onnx/model.onnx"}) {
    std::string content = read_file(test_model(variant) / file);
    const fs::path blob = repo / "blobs" / sha256_hex(content);
    write_file(blob, content);
    const fs::path link = snapshot / file;
    fs::create_directories(link.parent_path());
    fs::create_symlink(blob.lexically_relative(link.parent_path()), link);
  }
  write_file(repo / "refs" / "main", kTestRevision);
  return snapshot;
}

void serve_model(LoopbackServer& server, std::string_view variant, std::string_view commit) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"config.json", R"({"hidden_size": 32})"},
      {"tokenizer_config.json", R"({"do_lower_case": true})"},
      {"special_tokens_map.json", R"({"cls_token": "[CLS]"})"},
      {"tokenizer.json", read_file(test_model(variant) / "tokenizer.json")},
      {"onnx/model.onnx", read_file(test_model(variant) / "onnx/model.onnx")},
  };
  for (const auto& [name, body] : files) {
    LoopbackServer::Response r;
    r.body = body;
    r.headers.emplace_back("X-Repo-Commit", std::string(commit));
    if (name == "onnx/model.onnx")
      r.headers.emplace_back("X-Linked-Etag", "\"" + sha256_hex(body) + "\"");
    // A client may ask for its first file at "main" and the others at the commit named in the
    // header, so both paths must answer.
    for (std::string_view rev : {std::string_view("main"), commit})
      server.route(fmt::format("/BAAI/bge-small-en-v1.5/resolve/{}/{}", rev, name), r);
  }
}

LoopbackServer::LoopbackServer() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below, so several
  // servers can run side by side.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listen_fd_, 8) != 0)
    throw std::runtime_error("bind/listen failed");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the listening socket at once.
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

LoopbackServer::~LoopbackServer() {
  // The thread must have ended before the socket closes, as it may still be polling that
  // descriptor.
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string LoopbackServer::endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

void LoopbackServer::route(std::string path, Response response) {
  std::lock_guard lock(mutex_);
  // A later route for the same path replaces the earlier one, so a test can serve a whole model
  // and then break a single file.
  routes_[std::move(path)] = std::move(response);
}

std::vector<std::string> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short timeout makes the loop look at the stop request again even when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd);
    ::close(fd);
  }
}

void LoopbackServer::answer(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    request.append(buf, static_cast<std::size_t>(n));
  }
  // "GET /path HTTP/1.1"
  std::size_t a = request.find(' ');
  std::size_t b = request.find(' ', a + 1);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving substr(4, 2), "/a".
  std::string path = request.substr(a + 1, b - a - 1);

  Response r;
  {
    // The response is copied under the lock and sent after its release, so a slow client does not
    // block route() or requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(path);
    if (auto it = routes_.find(path); it != routes_.end()) {
      r = it->second;
    } else {
      r.status = 404;
      r.body = "not found";
    }
  }
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", r.status,
                                 r.status == 200 ? "OK" : "Error");
  // The length announced is that of the whole body even when cut_after shortens what is sent: 1000
  // bytes cut at 500 still announce 1000, which is how a client can notice the cut.
  if (r.send_length) head += fmt::format("Content-Length: {}\r\n", r.body.size());
  for (const auto& [k, v] : r.headers) head += fmt::format("{}: {}\r\n", k, v);
  head += "\r\n";
  std::string out = head + r.body.substr(0, r.cut_after.value_or(r.body.size()));
  for (std::size_t sent = 0; sent < out.size();) {
    // send may take only part of the data, hence the loop; MSG_NOSIGNAL turns a client that hung
    // up into an error return instead of a SIGPIPE that would end the test process.
    ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
}

}  // namespace quorvane::embed::testing
