// The scripted loopback HTTP server.
#include "core/util/testing/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace quorvane::testing {
namespace {

// Only A to Z are folded, so other bytes must match exactly. The size check comes first because
// std::equal takes its length from a alone and would otherwise read past a shorter b.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// A status without a case, such as 503, still gets a phrase, so the status line keeps its three
// parts.
std::string_view reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    default:
      return "Status";
  }
}

// False when the client has gone.
bool send_all(int fd, std::string_view bytes) {
  // One send may take only part of the bytes, so the loop drops what went out and offers the rest
  // again.
  while (!bytes.empty()) {
    // With MSG_NOSIGNAL a closed peer shows up as an error here; without it SIGPIPE could end the
    // whole test process.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Sleeps `ms`, waking early when the server stops.
void pause_for(int ms, const std::stop_token& stop) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The size line of a chunk is hexadecimal without a prefix: 26 bytes give "1a".
std::string hex(std::size_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%zx", n);
  return buf;
}

// Returns a listening socket that the caller must close, and stores in `bound` the port it really
// got. On failure the socket is closed before the throw.
int listen_on(std::uint16_t port, std::uint16_t& bound) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  int one = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);  // Binding shows it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  // A fixed port may still be held by another test process for a moment.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Only a fixed port in use is worth waiting for; port 0 and other errors fail at once.
    if (port == 0 || errno != EADDRINUSE || std::chrono::steady_clock::now() > deadline) {
      // The message is taken before close, which may change errno.
      std::string why = std::strerror(errno);
      ::close(fd);
      throw std::runtime_error("bind failed: " + why);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (::listen(fd, 16) != 0) {
    ::close(fd);
    throw std::runtime_error("listen failed");
  }
  // For port 0 the kernel chose the number, so the address is read back from the socket.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

// Returns a copy. A header sent with an empty value gives an empty string, which differs from
// nullopt for one that wasn't sent.
std::optional<std::string> HttpServer::Request::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return v;
  return std::nullopt;
}

HttpServer::Response HttpServer::Response::of(int status, std::string body,
                                              std::string content_type) {
  Response r;
  r.status = status;
  r.headers.emplace_back("Content-Type", std::move(content_type));
  r.pieces.push_back({std::move(body), 0});
  return r;
}

HttpServer::HttpServer() : HttpServer(0) {}

// The socket already listens when the constructor returns, so a client may connect at once and
// wait in the backlog until the thread accepts it. The thread starts last because serve() reads
// listen_fd_.
HttpServer::HttpServer(std::uint16_t port) {
  listen_fd_ = listen_on(port, port_);
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

// The join is explicit because the thread member would otherwise join only after this body, when
// serve() could still be polling a closed descriptor.
HttpServer::~HttpServer() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
  ::close(listen_fd_);
}

std::string HttpServer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

// answer() picks the response once it has read a whole request, so push before the client sends or
// it may get the 404.
void HttpServer::push(Response response) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(response));
}

// A request is recorded before its response goes out, so a client that has an answer finds its
// request here.
std::vector<HttpServer::Request> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

int HttpServer::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void HttpServer::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // accept4 alone could block for good; the 50 ms limit lets the loop notice a stop.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    answer(fd, stop);
    ::close(fd);
    // The count rises after the close, so a client may see the connection end slightly before
    // closed() includes it.
    std::lock_guard lock(mutex_);
    ++closed_;
  }
}

void HttpServer::answer(int fd, const std::stop_token& stop) {
  // The request head, then as much body as Content-Length says.
  std::string in;
  char buf[8192];
  // Appends one read to `in`. False means a stop, an error or a client that closed its end, and
  // the callers then give up without recording a request or using up a response.
  auto receive = [&]() {
    while (!stop.stop_requested()) {
      pollfd p{fd, POLLIN, 0};
      int ready = ::poll(&p, 1, 50);
      if (ready < 0) return false;
      if (ready == 0) continue;
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      in.append(buf, static_cast<std::size_t>(n));
      return true;
    }
    return false;
  };
  std::size_t head_end;
  // The whole buffer is searched after each read, since the blank line may arrive split over two.
  while ((head_end = in.find("\r\n\r\n")) == std::string::npos)
    if (!receive()) return;

  Request req;
  // These views point into `in`, which the next receive() may move, so what is needed later is
  // copied into req.
  std::string_view head(in.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view start = head.substr(0, line_end);
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 6 - 3 - 1 = 2 characters
  // from 4.
  std::size_t a = start.find(' ');
  std::size_t b = start.find(' ', a + 1);
  req.method = std::string(start.substr(0, a));
  req.target = std::string(start.substr(a + 1, b - a - 1));
  std::size_t length = 0;
  while (line_end != std::string_view::npos) {
    // line_end is the line break before the current line, hence the + 2 to step over it. The last
    // line has no break after it, so npos takes the rest and ends the loop.
    std::size_t next = head.find("\r\n", line_end + 2);
    std::string_view line =
        head.substr(line_end + 2,
                    next == std::string_view::npos ? std::string_view::npos : next - line_end - 2);
    // Moved on before the colon check, so that skipping a line can't repeat it forever.
    line_end = next;
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    req.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    if (iequals(line.substr(0, colon), "content-length")) length = std::stoul(std::string(value));
  }
  // The 4 is the blank line's "\r\n\r\n": a head of 50 bytes and a length of 10 need 64 bytes.
  while (in.size() < head_end + 4 + length)
    if (!receive()) return;
  req.body = in.substr(head_end + 4, length);

  Response r;
  {
    // One lock covers both steps, so recorded requests and responses pair up in order. It is
    // released before sending, so a slow response doesn't block push() or requests().
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
    if (script_.empty()) {
      r = Response::of(404, "no response scripted", "text/plain");
    } else {
      r = std::move(script_.front());
      script_.pop_front();
    }
  }

  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + std::string(reason(r.status)) +
                    "\r\nConnection: close\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  std::size_t total = 0;
  for (const Piece& p : r.pieces) total += p.bytes.size();
  if (r.framing == Framing::Chunked) {
    out += "Transfer-Encoding: chunked\r\n";
  } else {
    // Five body bytes are declared as 6 for Drop, so the client is still waiting when the close
    // comes. Hold declares the exact length.
    out += "Content-Length: " + std::to_string(total + (r.ending == Ending::Drop ? 1 : 0)) + "\r\n";
  }
  out += "\r\n";
  // The head goes out before the first pause, so a client can read the status while the body is
  // delayed.
  if (!send_all(fd, out)) return;
  for (const Piece& p : r.pieces) {
    pause_for(p.pause_ms, stop);
    if (stop.stop_requested()) return;
    std::string bytes = p.bytes;
    if (r.framing == Framing::Chunked) {
      if (bytes.empty()) continue;  // An empty chunk would end the body.
      // "hello" goes out as "5\r\nhello\r\n".
      bytes = hex(bytes.size()) + "\r\n" + bytes + "\r\n";
    }
    if (!send_all(fd, bytes)) return;
  }
  switch (r.ending) {
    case Ending::Complete:
      if (r.framing == Framing::Chunked) (void)send_all(fd, "0\r\n\r\n");  // Closing shows it.
      break;
    case Ending::Drop:
      break;
    case Ending::Hold:
      // Until the client closes its end (readable with nothing to read) or the server stops.
      while (!stop.stop_requested()) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, 50);
        if (ready < 0) return;
        if (ready == 0) continue;
        // Whatever the client still sends is read and discarded; otherwise poll would keep
        // reporting it and the loop would spin.
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
      }
      break;
  }
}

}  // namespace quorvane::testing
