// The model-list command bodies.
#include "app/backend/providers/model_commands.h"

#include "app/backend/providers/anthropic.h"
#include "app/backend/providers/ollama.h"
#include "app/backend/settings/writer.h"

namespace quorvane::app {

// Only a missing setting brings in the default; a stored empty string is passed on as it stands.
std::expected<std::vector<std::string>, std::string> ollama_models(const settings::Store& store) {
  settings::Settings s = store.get();
  std::string address = s.ollama_url.value_or(std::string(kDefaultOllamaUrl));
  auto names = ollama::models(address);
  if (!names) return std::unexpected(names.error().whole());
  // The list is moved out and wrapped anew, because the reply carries its error as a plain string.
  return std::move(*names);
}

std::expected<std::vector<std::string>, std::string> anthropic_models(
    const settings::Store& store) {
  // The key is worked out anew on each call, so a key just saved counts for the next list.
  auto auth = anthropic_auth(store.get());
  if (!auth) return std::unexpected("Add an Anthropic API key first.");
  auto ids = anthropic::models(*auth);
  if (!ids) return std::unexpected(ids.error().whole());
  return std::move(*ids);
}

}  // namespace quorvane::app
