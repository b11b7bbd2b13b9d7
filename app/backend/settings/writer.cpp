// The answer-writer choice and the credential lookups.
#include "app/backend/settings/writer.h"

#include <cstdlib>

#include "app/backend/claude_code/find.h"
#include "core/util/unicode.h"

namespace quorvane::app {
namespace {

// Blank text counts as absent: "  k " gives "k", while "   " gives none.
std::optional<std::string> trimmed_non_empty(std::string_view text) {
  std::string_view t = util::trim(text);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

// Unset and non-UTF-8 values both give none, but a variable set to nothing gives an empty string,
// so callers trim it themselves.
std::optional<std::string> env_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !util::valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> anthropic_key(const settings::Settings& s) {
  // A stored key wins by being present, not by being usable: a setting of "  " hides the
  // environment variable and ends as none.
  std::optional<std::string> raw =
      s.anthropic_api_key ? s.anthropic_api_key : env_text("ANTHROPIC_API_KEY");
  if (!raw) return std::nullopt;
  return trimmed_non_empty(*raw);
}

std::optional<Auth> anthropic_auth(const settings::Settings& s) {
  auto key = anthropic_key(s);
  if (!key) return std::nullopt;
  // Same precedence as the key, but a blank workspace only leaves the field empty, whereas a
  // missing key gives no Auth at all.
  std::optional<std::string> raw =
      s.anthropic_workspace_id ? s.anthropic_workspace_id : env_text("ANTHROPIC_WORKSPACE_ID");
  std::optional<std::string> workspace;
  if (raw) workspace = trimmed_non_empty(*raw);
  return Auth{std::move(*key), std::move(workspace)};
}

std::optional<Writer> Writer::from(const settings::Settings& s) {
  switch (s.answer_provider) {
    case settings::Provider::Ollama:
      // The URL has a default but the model has none, so without a model there is no writer.
      if (!s.ollama_model) return std::nullopt;
      return Writer{Ollama{s.ollama_url.value_or(std::string(kDefaultOllamaUrl)), *s.ollama_model}};
    case settings::Provider::Anthropic: {
      auto auth = anthropic_auth(s);
      if (!auth) return std::nullopt;
      return Writer{Anthropic{std::move(*auth),
                              s.anthropic_model.value_or(std::string(kDefaultAnthropicModel))}};
    }
    case settings::Provider::ClaudeCode: {
      auto path = claude_code::find(s.claude_code_command.value_or("claude"));
      if (!path) return std::nullopt;
      return Writer{ClaudeCode{std::move(*path), s.claude_code_model}};
    }
  }
  // Every case above returns, so only a provider value outside them gets here.
  return std::nullopt;
}

}  // namespace quorvane::app
