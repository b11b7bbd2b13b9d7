// The desktop settings records: `Settings`, kept in memory by the store and in settings.json;
// `Provider`, the answer writer the user chose; and `General`, the nine general settings the
// page sends to `save_settings`. Plain values; any thread may copy them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::app::settings {

// In declaration order; the order is part of the type's contract.
enum class Provider : std::uint8_t { Ollama, Anthropic, ClaudeCode };

// "ollama", "anthropic" or "claude_code": the name in settings.json and in the view.
std::string_view provider_name(Provider p);
// The provider of that exact name (case matters), or none.
std::optional<Provider> provider_from_name(std::string_view name);

// Fields in the order of the keys in settings.json. Unset texts are none; the defaults are
// this record as default-constructed.
struct Settings {
  std::optional<std::string> cortex;
  std::vector<std::string> recent_cortexes;
  std::optional<std::string> shell;
  std::optional<std::string> agent_command;
  std::optional<std::string> ollama_url;
  std::optional<std::string> ollama_model;
  Provider answer_provider = Provider::Ollama;
  std::optional<std::string> anthropic_api_key;
  std::optional<std::string> anthropic_model;
  std::optional<std::string> anthropic_workspace_id;
  std::optional<std::string> claude_code_command;
  std::optional<std::string> claude_code_model;
  std::optional<std::string> user_name;

  friend bool operator==(const Settings&, const Settings&) = default;
};

// The texts exactly as the page sent them; the store trims them when it applies them.
// Fields in the order of the positional form.
struct General {
  std::optional<std::string> shell;
  std::optional<std::string> agent_command;
  std::optional<std::string> ollama_url;
  std::optional<std::string> ollama_model;
  Provider answer_provider = Provider::Ollama;
  std::optional<std::string> anthropic_model;
  std::optional<std::string> anthropic_workspace_id;
  std::optional<std::string> claude_code_command;
  std::optional<std::string> claude_code_model;

  friend bool operator==(const General&, const General&) = default;
};

}  // namespace quorvane::app::settings
