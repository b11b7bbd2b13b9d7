// The update facility's HTTP client over libcurl.
#include "app/backend/update/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "app/backend/desk/config.h"

namespace quorvane::app::update::internal {
namespace {

// Fetches an address over libcurl and extracts an address's scheme. http_get keeps a Transfer on
// its stack and passes its address to both callbacks; while curl_easy_perform runs, on_header sets
// the reason and announced length, and on_body collects bytes and forwards 2xx chunks to the
// caller's sink. The status is stored after the transfer ends. Both entry points run init_curl
// first, whose once_flag keeps concurrent first calls from repeating the global setup.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { ::curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Fallback for a status line without a phrase, as in HTTP/2. A status not listed here gives an
// empty text, so the reason can stay empty.
std::string_view standard_reason(long status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 410:
      return "Gone";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "";
  }
}

// State shared by the two callbacks through libcurl's user pointer. The sink and the handle are
// borrowed; on_body needs the handle to ask for the status.
struct Transfer {
  HttpResponse response;
  const ChunkSink* on_chunk;
  CURL* curl;
};

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // The back also loses CR and LF, because libcurl hands over header lines with their line ends.
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Gets one header line per call, not null-terminated, hence the explicit length. Returning
// anything but size * count would make libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or an interim 1xx): forget the last one's headers.
    t->response.content_length.reset();
    t->response.reason.clear();
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, so the reason is "Not Found".
    // Without a second space it stays empty and http_get falls back to the standard phrase.
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    if (second != std::string_view::npos) t->response.reason = trim_ascii(line.substr(second + 1));
    return size * count;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(line.substr(0, colon));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (name == "content-length") {
      auto value = trim_ascii(line.substr(colon + 1));
      std::uint64_t n = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // The whole value must be a number that fits 64 bits: "12a" stops before the end and leaves
      // the length unset.
      if (ec == std::errc() && ptr == value.data() + value.size() && !value.empty())
        t->response.content_length = n;
    }
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // response.status is still 0 during the transfer, so the handle is asked instead.
  long status = 0;
  ::curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
  t->response.body.insert(t->response.body.end(), data, data + size * count);
  // Error bodies are collected too but never reach the sink. The default sink is an empty
  // function, and calling that would throw.
  if (status >= 200 && status < 300 && t->on_chunk && *t->on_chunk && size * count > 0)
    (*t->on_chunk)(std::span<const char>(data, size * count), t->response.content_length);
  return size * count;
}

}  // namespace

AppResult<HttpResponse> http_get(const std::string& url,
                                 const std::optional<std::filesystem::path>& ca_file,
                                 const ChunkSink& on_chunk) {
  init_curl();
  std::unique_ptr<CURL, decltype(&::curl_easy_cleanup)> curl(::curl_easy_init(),
                                                             &::curl_easy_cleanup);
  if (!curl) return std::unexpected(AppError("failed to start an HTTP request"));
  Transfer t{{}, &on_chunk, curl.get()};
  // Starts empty so that the failure branch can tell whether libcurl wrote a detailed message.
  char error_text[CURL_ERROR_SIZE] = "";
  const std::string agent = fmt::format("{}/{}", desk::kProductName, desk::kVersion);
  ::curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  ::curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  ::curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  ::curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  ::curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  ::curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  ::curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, agent.c_str());
  ::curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  ::curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, on_header);
  ::curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &t);
  ::curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  ::curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &t);
  if (ca_file) ::curl_easy_setopt(curl.get(), CURLOPT_CAINFO, ca_file->c_str());
  CURLcode rc = ::curl_easy_perform(curl.get());
  // CURLOPT_FAILONERROR is not set, so a 404 still gives CURLE_OK; an eleventh redirect ends up
  // here.
  if (rc != CURLE_OK)
    return std::unexpected(
        AppError(fmt::format("error sending request for url ({}): {}", url,
                             error_text[0] != '\0' ? error_text : ::curl_easy_strerror(rc))));
  ::curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &t.response.status);
  if (t.response.reason.empty()) t.response.reason = standard_reason(t.response.status);
  // A member is not moved implicitly on return; without std::move the whole body would be copied.
  return std::move(t.response);
}

AppResult<std::string> url_scheme(const std::string& url) {
  init_curl();
  std::unique_ptr<CURLU, decltype(&::curl_url_cleanup)> u(::curl_url(), &::curl_url_cleanup);
  if (!u) return std::unexpected(AppError("failed to parse an address"));
  // With flags 0 no scheme is guessed, so "example.com/x" is refused here.
  if (CURLUcode rc = ::curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return std::unexpected(
        AppError(fmt::format("invalid address \"{}\": {}", url, ::curl_url_strerror(rc))));
  char* scheme = nullptr;
  if (::curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr)
    return std::unexpected(AppError(fmt::format("invalid address \"{}\": no scheme", url)));
  // Copied first, since libcurl allocated the text and it must go back through curl_free.
  std::string out(scheme);
  ::curl_free(scheme);
  return out;
}

}  // namespace quorvane::app::update::internal
