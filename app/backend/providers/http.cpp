// The blocking HTTP layer over libcurl.
//
// Notes on the design:
//
// 1. The head counts as received once the header callback has seen the blank line after a
//    final (non-1xx) status line. A transfer that fails before that failed at Send, after it
//    at Read; the providers word the two differently ("couldn't reach" against "cut off").
// 2. Stopping early (the line callback answered Stop, a line was not UTF-8) is done by
//    returning a short count from the write callback, which libcurl reports as a write
//    error. The flag set beside it tells our own stop apart from a real one, so a stop is
//    never reported as a broken connection.
// 3. The `still_wanted` check runs in the progress callback, which libcurl calls about once
//    a second while it waits and more often while data flows; answering false aborts the
//    transfer with "aborted by callback", again told apart by a flag.
#include "app/backend/providers/http.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/util/unicode.h"

namespace quorvane::app::http {
namespace {

constexpr long kReceiveBufferBytes = 8 * 1024;

void init_curl() {
  static std::once_flag once;
  // A failure shows at the first transfer.
  std::call_once(once, [] { (void)curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool valid_header_value(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// One transfer's state, shared with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  // Null: the body is gathered whole whatever the status.
  const OnLine* on_line = nullptr;
  const StillWanted* still_wanted = nullptr;

  bool head_done = false;
  long status = 0;
  // The body of a response that is not streamed into lines.
  std::string body;
  LineReader lines;

  // Why we aborted the transfer ourselves (note 2, note 3).
  bool stopped = false;
  bool not_utf8 = false;
  bool unwanted = false;

  bool streams_lines() const { return on_line != nullptr && status >= 200 && status <= 299; }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    long code = 0;
    (void)curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);  // 0 stays "no head".
    if (code >= 200) {
      t->head_done = true;
      t->status = code;
    }
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view bytes(data, size * count);
  if (!t->streams_lines()) {
    t->body.append(bytes);
    return bytes.size();
  }
  switch (t->lines.feed(bytes, *t->on_line)) {
    case LineReader::Result::Go:
      return bytes.size();
    case LineReader::Result::Stop:
      t->stopped = true;
      return 0;
    case LineReader::Result::NotUtf8:
      t->not_utf8 = true;
      return 0;
  }
  return 0;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if ((*t->still_wanted)()) return 0;
  t->unwanted = true;
  return 1;
}

constexpr std::string_view kNotUtf8 = "the response is not valid UTF-8";

// Runs the transfer; a failure is returned, every other ending is left in `t`.
std::optional<Failure> perform(const Request& request, Transfer& t) {
  for (const Header& h : request.headers)
    if (!valid_header_value(h.value))
      return Failure{Failure::Stage::Send, "invalid HTTP header value"};

  init_curl();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return Failure{Failure::Stage::Send, "couldn't start an HTTP transfer"};
  t.easy = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> list;
  auto append = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();  // curl_slist_append grew the same list.
    list.reset(grown);
    return true;
  };
  for (const Header& h : request.headers)
    if (!append(h.name + ": " + h.value))
      return Failure{Failure::Stage::Send, "out of memory for the request headers"};
  if (!append("Expect:")) return Failure{Failure::Stage::Send, "out of memory"};

  char error_text[CURL_ERROR_SIZE] = {0};
  CURL* e = easy.get();
  (void)curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  (void)curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  (void)curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  (void)curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(request.connect_timeout.count()));
  (void)curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  (void)curl_easy_setopt(e, CURLOPT_ERRORBUFFER, error_text);
  (void)curl_easy_setopt(e, CURLOPT_HTTPHEADER, list.get());
  // The system's certificate store, pointed elsewhere the way OpenSSL allows it: libcurl names
  // the distribution's bundle itself, which would hide these variables from OpenSSL.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0')
    (void)curl_easy_setopt(e, CURLOPT_CAINFO, file);
  if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0')
    (void)curl_easy_setopt(e, CURLOPT_CAPATH, dir);
  if (request.method == Request::Method::Post) {
    (void)curl_easy_setopt(e, CURLOPT_POST, 1L);
    (void)curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                           static_cast<curl_off_t>(request.body.size()));
    (void)curl_easy_setopt(e, CURLOPT_POSTFIELDS, request.body.data());
  }
  (void)curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  (void)curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  (void)curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  (void)curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  if (request.still_wanted) {
    t.still_wanted = &request.still_wanted;
    (void)curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    (void)curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
    (void)curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  }

  CURLcode code = curl_easy_perform(e);
  if (code == CURLE_OK) {
    if (!t.head_done) {
      // Should the blank line after the head have gone unseen, libcurl's status still counts.
      long status = 0;
      (void)curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);  // 0 stays "no head".
      t.status = status;
      t.head_done = status != 0;
    }
    if (t.streams_lines()) {
      switch (t.lines.finish(*t.on_line)) {
        case LineReader::Result::Go:
          break;
        case LineReader::Result::Stop:
          t.stopped = true;
          break;
        case LineReader::Result::NotUtf8:
          t.not_utf8 = true;
          break;
      }
    }
  } else if (!(code == CURLE_WRITE_ERROR && (t.stopped || t.not_utf8)) &&
             !(code == CURLE_ABORTED_BY_CALLBACK && t.unwanted)) {
    std::string text = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    return Failure{t.head_done ? Failure::Stage::Read : Failure::Stage::Send, std::move(text)};
  }
  if (t.not_utf8) return Failure{Failure::Stage::Read, std::string(kNotUtf8)};
  return std::nullopt;
}

}  // namespace

std::expected<Response, Failure> fetch(const Request& request) {
  Transfer t;
  if (auto failure = perform(request, t)) return std::unexpected(std::move(*failure));
  if (t.unwanted)
    return std::unexpected(Failure{Failure::Stage::Read, "the request was cancelled"});
  if (!util::valid_utf8(t.body))
    return std::unexpected(Failure{Failure::Stage::Read, std::string(kNotUtf8)});
  return Response{static_cast<std::uint16_t>(t.status), std::move(t.body)};
}

std::expected<Streamed, Failure> stream(const Request& request, const OnLine& on_line) {
  Transfer t;
  t.on_line = &on_line;
  if (auto failure = perform(request, t)) {
    // An error body that can't be read counts as empty; the status still speaks.
    if (failure->stage == Failure::Stage::Read && !t.streams_lines())
      return Streamed{Streamed::End::Body, static_cast<std::uint16_t>(t.status), {}};
    return std::unexpected(std::move(*failure));
  }
  Streamed s;
  s.status = static_cast<std::uint16_t>(t.status);
  s.end = t.unwanted  ? Streamed::End::Unwanted
          : t.stopped ? Streamed::End::Stopped
                      : Streamed::End::Body;
  if (!t.streams_lines() && util::valid_utf8(t.body)) s.body = std::move(t.body);
  return s;
}

LineReader::Result LineReader::deliver(std::string_view line, const OnLine& on_line) {
  if (!util::valid_utf8(line)) return Result::NotUtf8;
  return on_line(line) == Step::Go ? Result::Go : Result::Stop;
}

LineReader::Result LineReader::feed(std::string_view bytes, const OnLine& on_line) {
  while (!bytes.empty()) {
    std::size_t lf = bytes.find('\n');
    if (lf == std::string_view::npos) {
      pending_.append(bytes);
      return Result::Go;
    }
    std::string_view piece = bytes.substr(0, lf);
    bytes.remove_prefix(lf + 1);
    // Whole lines straight from the piece when nothing is pending: no copy.
    std::string joined;
    std::string_view line = piece;
    if (!pending_.empty()) {
      joined = std::move(pending_);
      pending_.clear();
      joined.append(piece);
      line = joined;
    }
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (Result r = deliver(line, on_line); r != Result::Go) return r;
  }
  return Result::Go;
}

LineReader::Result LineReader::finish(const OnLine& on_line) {
  if (pending_.empty()) return Result::Go;
  std::string last = std::move(pending_);
  pending_.clear();
  return deliver(last, on_line);
}

}  // namespace quorvane::app::http
