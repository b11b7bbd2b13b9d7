// The main frame's navigation rule.
#include "app/backend/desk/internal/navigation.h"

#include <string>

#include "core/util/unicode.h"

namespace quorvane::desk::internal {

namespace {

bool is_app_origin(std::string_view rest_after_scheme) {
  // "//localhost" followed by the end, a path, a query or a fragment; not a port, user info
  // or a longer host name.
  constexpr std::string_view kAuthority = "//localhost";
  if (rest_after_scheme.size() < kAuthority.size()) return false;
  if (util::ascii_lower(rest_after_scheme.substr(0, kAuthority.size())) != kAuthority) {
    return false;
  }
  std::string_view after = rest_after_scheme.substr(kAuthority.size());
  return after.empty() || after.front() == '/' || after.front() == '?' || after.front() == '#';
}

}  // namespace

Navigation classify_navigation(std::string_view uri) {
  auto colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return Navigation::Refuse;
  std::string scheme = util::ascii_lower(uri.substr(0, colon));
  std::string_view rest = uri.substr(colon + 1);
  if (scheme == "quorvane") return is_app_origin(rest) ? Navigation::Allow : Navigation::Refuse;
  if (scheme == "about") {
    return rest == "blank" || rest == "srcdoc" ? Navigation::Allow : Navigation::Refuse;
  }
  if (scheme == "blob") {
    // A blob address made by the page itself carries the page's origin.
    return rest.starts_with("quorvane:") && is_app_origin(rest.substr(9)) ? Navigation::Allow
                                                                          : Navigation::Refuse;
  }
  if (scheme == "http" || scheme == "https" || scheme == "mailto") {
    return Navigation::OpenExternally;
  }
  return Navigation::Refuse;
}

}  // namespace quorvane::desk::internal
