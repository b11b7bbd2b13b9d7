// The bodies of the model-list commands `ollama_models` and `anthropic_models`. Each reads a
// fresh copy of the settings and blocks its caller (a runtime worker) for one request. A
// failure is replied as the error's whole chain. Any thread may call them.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "app/backend/settings/store.h"

namespace quorvane::app {

// The Ollama server's models at `ollama_url` as stored (untrimmed, unchecked), else at the
// default local address; sorted byte-wise.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> ollama_models(
    const settings::Store& store);

// The Anthropic models the configured key may use, in the API's order. Without a key (none
// stored, none in ANTHROPIC_API_KEY, or blank) fails with "Add an Anthropic API key first."
// and sends nothing.
[[nodiscard]] std::expected<std::vector<std::string>, std::string> anthropic_models(
    const settings::Store& store);

}  // namespace quorvane::app
