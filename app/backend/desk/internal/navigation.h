// What the main frame may navigate to. The page in window `main` may call every program
// command, so it must never be replaced by a page of another origin: navigation stays on the
// app origin, outside web and mail links go to the system opener, everything else is refused.
// Pure.
#pragma once

#include <string_view>

namespace quorvane::desk::internal {

enum class Navigation {
  // Same origin as the app (or an inert blank document): the view may follow it.
  Allow,
  // An http, https or mailto address: refused in the view and handed to the system opener.
  OpenExternally,
  // Anything else (file:, data:, another custom scheme, another host): refused.
  Refuse,
};

Navigation classify_navigation(std::string_view uri);

}  // namespace quorvane::desk::internal
