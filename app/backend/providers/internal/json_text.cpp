// JSON text for the providers.
#include "app/backend/providers/internal/json_text.h"

namespace quorvane::app::internal {

std::string compact(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<nlohmann::json, std::string> parse(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 1, column 2: syntax error ...":
    // the library's id means nothing to a person.
    std::string what = e.what();
    if (auto close = what.find("] ");
        what.starts_with("[json.exception.") && close != std::string::npos)
      what.erase(0, close + 2);
    return std::unexpected(std::move(what));
  }
}

}  // namespace quorvane::app::internal
