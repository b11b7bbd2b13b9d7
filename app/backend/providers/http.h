// The model providers' blocking HTTP layer over libcurl, and the line reader their streamed
// answers are read with.
//
// Every exchange makes its own easy handle and drops it on return, so nothing (no connection,
// no cookie, no setting) carries over from one request to the next. The connect time-out is
// the only time-out: a model may stream for as long as it likes. Every status comes back as a
// response, nothing is retried and redirects are not followed. Request headers go out in the
// order given, after libcurl's own Host and Accept; an empty "Expect:" keeps libcurl from
// holding a large body back for a "100 Continue". The transfer is never logged. HTTPS trusts
// the system's certificate store; SSL_CERT_FILE and SSL_CERT_DIR, when set, replace its file
// and its folder of certificates, as they do for every OpenSSL program.
//
// An exchange blocks the calling thread until the body has been read, the caller stopped it,
// or its `still_wanted` check failed; that check runs from libcurl's progress callback, about
// once a second even while the server sends nothing, so a silenced caller frees its thread
// within a second or so. Any thread may run exchanges; they share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app::http {

// Answers whether the caller still wants the exchange; false aborts it.
using StillWanted = std::function<bool()>;

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  enum class Method : std::uint8_t { Get, Post };

  Method method = Method::Get;
  std::string url;
  // Sent in this order. A value holding a control character (below 0x20 other than tab, or
  // 0x7F) is refused before anything is sent: it would end the header line early.
  std::vector<Header> headers;
  // The body of a POST.
  std::string body;
  std::chrono::milliseconds connect_timeout{10000};
  // Empty: always wanted.
  StillWanted still_wanted;
};

// A failed exchange in the client's own words. The text never holds a header value.
struct Failure {
  enum class Stage : std::uint8_t {
    // Nothing usable arrived: a refused header value, a bad address, no route, a refused
    // connection, TLS, the connect time-out, or the connection ending before the response
    // head was complete.
    Send,
    // The head arrived but the body could not be read: the connection broke, or the text
    // is not UTF-8.
    Read,
  };
  Stage stage;
  std::string text;
};

// A response read whole as UTF-8 text.
struct Response {
  std::uint16_t status = 0;
  std::string body;
};

// Sends the request and reads the whole body as text, whatever the status.
[[nodiscard]] std::expected<Response, Failure> fetch(const Request& request);

// What the line callback of `stream` answers.
enum class Step : std::uint8_t { Go, Stop };
using OnLine = std::function<Step(std::string_view line)>;

// How a streamed exchange ended without failing.
struct Streamed {
  enum class End : std::uint8_t {
    // The whole body was read.
    Body,
    // The line callback answered Stop; the rest of the response was dropped unread.
    Stopped,
    // `still_wanted` answered false (possibly before the head arrived: status 0).
    Unwanted,
  };
  End end = End::Body;
  std::uint16_t status = 0;
  // The whole body of a response whose status is outside 200..299; empty when reading it
  // failed or it is not UTF-8. Empty for a success: its body went to the line callback.
  std::string body;
};

// Sends the request. A success status (200..299) has its body handed to on_line line by line
// as it arrives (see LineReader), a line that is not UTF-8 failing the exchange at Read; any
// other status has its body read whole into `Streamed::body`.
[[nodiscard]] std::expected<Streamed, Failure> stream(const Request& request,
                                                      const OnLine& on_line);

// Splits a byte stream into lines: bytes are joined across pieces, a line ends at a line feed
// with a carriage return before it dropped, and whatever is left at the end is one last line.
// Each whole line is checked as UTF-8, so a character split between two pieces is fine.
class LineReader {
 public:
  enum class Result : std::uint8_t { Go, Stop, NotUtf8 };

  // Passes every line completed by `bytes` to on_line; returns at once on Stop or NotUtf8.
  Result feed(std::string_view bytes, const OnLine& on_line);
  // Passes the unterminated rest, when there is any, as the last line.
  Result finish(const OnLine& on_line);

 private:
  Result deliver(std::string_view line, const OnLine& on_line);

  std::string pending_;
};

}  // namespace quorvane::app::http
