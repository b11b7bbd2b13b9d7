// Test-only hooks of the providers; no program calls them.
#pragma once

#include <string>

namespace quorvane::app::anthropic {

// Points every later request of the Anthropic client and model list at `origin` (a loopback
// test server) instead of the public API.
void test_set_api_base(std::string origin);

}  // namespace quorvane::app::anthropic
