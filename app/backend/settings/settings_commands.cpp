// The settings command bodies.
#include "app/backend/settings/settings_commands.h"

#include "core/util/unicode.h"

namespace quorvane::app {
namespace {

std::optional<std::string> trimmed_or_unset(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view t = util::trim(*text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

void apply_general(settings::Settings& s, const settings::General& g) {
  s.shell = trimmed_or_unset(g.shell);
  s.agent_command = trimmed_or_unset(g.agent_command);
  s.ollama_url = trimmed_or_unset(g.ollama_url);
  s.ollama_model = trimmed_or_unset(g.ollama_model);
  s.answer_provider = g.answer_provider;
  s.anthropic_model = trimmed_or_unset(g.anthropic_model);
  s.anthropic_workspace_id = trimmed_or_unset(g.anthropic_workspace_id);
  s.claude_code_command = trimmed_or_unset(g.claude_code_command);
  s.claude_code_model = trimmed_or_unset(g.claude_code_model);
}

AppResult<SettingsView> save_settings(settings::Store& store, const std::filesystem::path& root,
                                      const settings::General& general) {
  QV_TRY(store.update([&](settings::Settings& s) { apply_general(s, general); }));
  return settings_view(store, root);
}

AppResult<SettingsView> save_user_name(settings::Store& store, const std::filesystem::path& root,
                                       std::string_view name) {
  std::optional<std::string> value = trimmed_or_unset(std::string(name));
  QV_TRY(store.update([&](settings::Settings& s) { s.user_name = value; }));
  return settings_view(store, root);
}

AppResult<SettingsView> save_anthropic_key(settings::Store& store,
                                           const std::filesystem::path& root,
                                           std::string_view key) {
  std::optional<std::string> value = trimmed_or_unset(std::string(key));
  QV_TRY(store.update([&](settings::Settings& s) { s.anthropic_api_key = value; }));
  return settings_view(store, root);
}

}  // namespace quorvane::app
