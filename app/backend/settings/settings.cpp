// Provider names.
#include "app/backend/settings/settings.h"

namespace quorvane::app::settings {

std::string_view provider_name(Provider p) {
  switch (p) {
    case Provider::Ollama:
      return "ollama";
    case Provider::Anthropic:
      return "anthropic";
    case Provider::ClaudeCode:
      return "claude_code";
  }
  return "ollama";
}

std::optional<Provider> provider_from_name(std::string_view name) {
  for (Provider p : {Provider::Ollama, Provider::Anthropic, Provider::ClaudeCode})
    if (provider_name(p) == name) return p;
  return std::nullopt;
}

}  // namespace quorvane::app::settings
