// HttpServer: a scripted HTTP/1.1 server on 127.0.0.1 for tests of HTTP clients. It records
// every request (method, target, header lines in order, body) and answers each with the next
// scripted response: any status and headers, a body framed by Content-Length or chunked and
// written in pieces with pauses between them, then complete, dropped mid-body, or held open in
// silence until the client goes away. Connections are served one at a time on a thread of the
// server's own, each closed after its response. Test-only; the methods may be called from any
// thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quorvane::testing {

class HttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    // Header lines in arrival order, names as sent.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
  };

  // Written after waiting `pause_ms`.
  struct Piece {
    std::string bytes;
    int pause_ms = 0;
  };

  enum class Framing : std::uint8_t { ContentLength, Chunked };
  enum class Ending : std::uint8_t {
    // The body as framed, then the connection is closed.
    Complete,
    // The connection is closed after the pieces, short of the framed end: with Content-Length
    // one byte short of the declared length, chunked without the last chunk.
    Drop,
    // The pieces, then nothing: the connection stays open until the client closes it or the
    // server is destroyed.
    Hold,
  };

  struct Response {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<Piece> pieces;
    Framing framing = Framing::ContentLength;
    Ending ending = Ending::Complete;

    // A complete response with one body piece and a Content-Type.
    static Response of(int status, std::string body, std::string content_type = "application/json");
  };

  // Listens on a free port.
  HttpServer();
  // Listens on `port`, waiting up to ten seconds for it to become free. Throws when it can't.
  explicit HttpServer(std::uint16_t port);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>".
  std::string url() const;

  // Queues a response; requests take them in order. A request with none left gets a 404.
  void push(Response response);
  // Every request so far, in arrival order.
  std::vector<Request> requests() const;
  // The number of connections that have been closed by the server or the client.
  int closed() const;

 private:
  void serve(std::stop_token stop);
  void answer(int fd, const std::stop_token& stop);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::deque<Response> script_;    // GUARDED_BY(mutex_)
  std::vector<Request> requests_;  // GUARDED_BY(mutex_)
  int closed_ = 0;                 // GUARDED_BY(mutex_)

  // Last, so it stops before what it uses goes.
  std::jthread thread_;
};

}  // namespace quorvane::testing
