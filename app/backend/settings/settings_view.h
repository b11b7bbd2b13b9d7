// SettingsView: the desktop settings as the page sees them, built afresh for every reply from
// a copy of the store's settings, the open cortex's root, the environment and the file
// system. The key itself is never part of it. Any thread may build one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/settings/settings.h"
#include "app/backend/settings/store.h"
#include "app/backend/terminal/shell.h"

namespace quorvane::app {

// Where the Anthropic API key would come from: "settings", "env" or "none".
enum class KeySource { Settings, Env, None };
std::string_view key_source_name(KeySource source);

// Fields in the order of the reply's keys; unset texts are "".
struct SettingsView {
  std::string cortex;
  std::vector<std::string> recent_cortexes;
  std::string shell;
  terminal::Shell default_shell;
  std::string agent_command;
  std::string ollama_url;
  std::string default_ollama_url;
  std::string ollama_model;
  settings::Provider answer_provider = settings::Provider::Ollama;
  KeySource anthropic_key = KeySource::None;
  std::string anthropic_model;
  std::string default_anthropic_model;
  std::string anthropic_workspace_id;
  std::vector<std::string> known_anthropic_models;
  std::string claude_code_command;
  bool claude_code_found = false;
  std::string claude_code_model;
  bool answers_on = false;
  std::string user_name;

  friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

// The 19 keys in order.
nlohmann::ordered_json to_json(const SettingsView& view);
// The same, in the form that nlohmann's conversions find.
inline void to_json(nlohmann::ordered_json& j, const SettingsView& view) { j = to_json(view); }

// The view of the store's settings with `cortex_root`, the open cortex's root. Takes the
// store's mutex only to copy the settings. Never fails.
SettingsView settings_view(const settings::Store& store, const std::filesystem::path& cortex_root);

}  // namespace quorvane::app
