// Test helpers for the providers: the wire forms the fake servers speak (server-sent events,
// NDJSON lines), standard error captured at the descriptor, and a callback that counts.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/util/testing/http_server.h"
#include "core/util/testing/scratch.h"

namespace quorvane::app::testing {

using quorvane::testing::HttpServer;

// One server-sent event as the messages endpoint writes it: its name, its data, a blank line.
inline std::string sse(const nlohmann::json& data) {
  return "event: " + data.value("type", std::string("unknown")) + "\ndata: " + data.dump() + "\n\n";
}

// An event stream answer, written in the given pieces.
inline HttpServer::Response event_stream(std::vector<HttpServer::Piece> pieces,
                                         HttpServer::Ending ending = HttpServer::Ending::Complete) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "text/event-stream"}};
  r.framing = HttpServer::Framing::Chunked;
  r.pieces = std::move(pieces);
  r.ending = ending;
  return r;
}

// An NDJSON answer, one piece per line.
inline HttpServer::Response ndjson(const std::vector<nlohmann::json>& lines,
                                   HttpServer::Ending ending = HttpServer::Ending::Complete) {
  HttpServer::Response r;
  r.headers = {{"Content-Type", "application/x-ndjson"}};
  r.framing = HttpServer::Framing::Chunked;
  for (const auto& l : lines) r.pieces.push_back({l.dump() + "\n", 0});
  r.ending = ending;
  return r;
}

// Everything the process writes to standard error while this lives, whoever writes it.
class StderrCapture {
 public:
  StderrCapture() : file_(dir_ / "stderr") {
    std::fflush(stderr);
    saved_ = ::dup(2);
    int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // What was written so far.
  std::string text() {
    std::fflush(stderr);
    std::string out;
    if (FILE* f = std::fopen(file_.c_str(), "rb")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
      std::fclose(f);
    }
    return out;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }

  quorvane::testing::TempDir dir_{"quorvane-stderr"};
  std::filesystem::path file_;
  int saved_ = -1;
};

}  // namespace quorvane::app::testing
