// The update facility's HTTP client: one blocking GET over libcurl. Internal to the update
// module. Blocks the calling thread for the whole transfer; any thread may call it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/backend/error/app_error.h"

namespace quorvane::app::update::internal {

struct HttpResponse {
  long status = 0;
  std::string reason;  // "Not Found"; the standard phrase when the server sent none
  std::optional<std::uint64_t> content_length;
  std::vector<std::uint8_t> body;
};

// Called for each chunk of a successful (2xx) response body, with the announced size.
using ChunkSink = std::function<void(std::span<const char>, std::optional<std::uint64_t>)>;

// GETs `url`, following redirects, with the system's certificate store or `ca_file`. Fails
// only on a transport or TLS error; every status is a response.
[[nodiscard]] AppResult<HttpResponse> http_get(const std::string& url,
                                               const std::optional<std::filesystem::path>& ca_file,
                                               const ChunkSink& on_chunk = {});

// Whether `url` parses as an absolute address; its scheme, lower-cased.
[[nodiscard]] AppResult<std::string> url_scheme(const std::string& url);

}  // namespace quorvane::app::update::internal
