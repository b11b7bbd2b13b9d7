// Test-only access to the running application's web view (main thread only).
#pragma once

#include "app/backend/desk/app.h"

namespace quorvane::desk {

::_WebKitWebView* test_web_view(App& app);

// How many command calls were refused for coming from outside the app's page.
std::size_t test_refused_calls(App& app);

}  // namespace quorvane::desk
