#include "app/backend/settings/settings_json.h"

#include <gtest/gtest.h>

namespace quorvane::app::settings {
namespace {

constexpr std::string_view kDefaultsText = R"({
  "cortex": null,
  "recent_cortexes": [],
  "shell": null,
  "agent_command": null,
  "ollama_url": null,
  "ollama_model": null,
  "answer_provider": "ollama",
  "anthropic_model": null,
  "anthropic_workspace_id": null,
  "claude_code_command": null,
  "claude_code_model": null,
  "user_name": null
})";

// The defaults are written byte for byte: no key line, unset texts as null, no final newline.
TEST(SettingsWriter, DefaultsExactly) { EXPECT_EQ(write_settings(Settings{}), kDefaultsText); }

// A full record is written in the file's layout and reads back equal.
TEST(SettingsWriter, FullRecordRoundTrips) {
  Settings s;
  s.cortex = "/home/ada/Notes";
  s.recent_cortexes = {"/home/ada/Notes", "/srv/\"quoted\"\\dir\n"};
  s.answer_provider = Provider::ClaudeCode;
  s.anthropic_api_key = "sk-ant-\x01é";
  s.user_name = "Ada";
  const std::string text = write_settings(s);
  EXPECT_NE(text.find("  \"recent_cortexes\": [\n    \"/home/ada/Notes\",\n"
                      "    \"/srv/\\\"quoted\\\"\\\\dir\\n\"\n  ],\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("  \"anthropic_api_key\": \"sk-ant-\\u0001é\",\n"), std::string::npos);
  EXPECT_NE(text.find("\"answer_provider\": \"claude_code\""), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"user_name\": \"Ada\"\n}"));
  auto back = read_settings(text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

// Bytes that are not UTF-8 are written as U+FFFD instead of failing.
TEST(SettingsWriter, InvalidUtf8IsReplaced) {
  Settings s;
  s.shell = std::string("zsh\xff");
  EXPECT_NE(write_settings(s).find("\"shell\": \"zsh\xEF\xBF\xBD\""), std::string::npos);
}

// What the file reader accepts and how it reads it.
TEST(SettingsReader, Accepts) {
  Settings anthropic;
  anthropic.answer_provider = Provider::Anthropic;
  Settings positional;
  positional.cortex = "/c";
  positional.recent_cortexes = {"/c"};
  positional.shell = "zsh";
  struct Case {
    std::string_view text;
    Settings want;
  } cases[] = {
      {"{}", Settings{}},
      {" [ ] \n", Settings{}},
      {R"({"future_key": {"nested": [1, {"x": null}]}, "shell": null})", Settings{}},
      {R"({"answer_provider": {"anthropic": null}})", anthropic},
      {R"({"answer_provider": "anthropic"})", anthropic},
      {R"(["/c", ["/c"], "zsh"])", positional},
  };
  for (const auto& c : cases) {
    auto got = read_settings(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// An unknown key is read past and is gone after the next write.
TEST(SettingsReader, UnknownKeyDisappearsOnWrite) {
  auto got = read_settings(R"({"written_by_a_newer_version": 3, "user_name": "Ada"})");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->user_name, "Ada");
  EXPECT_EQ(write_settings(*got).find("written_by_a_newer_version"), std::string::npos);
}

// Every failure names what was wrong and where reading stopped.
TEST(SettingsReader, Rejects) {
  struct Case {
    std::string_view text;
    std::string_view error;
  } cases[] = {
      {R"({"answer_provider": null})", "expected value at line 1 column 24"},
      {R"({"answer_provider": 1})", "expected value at line 1 column 21"},
      {R"({"recent_cortexes": null})",
       "invalid type: null, expected a sequence at line 1 column 24"},
      {R"({"recent_cortexes": ["a", 2]})",
       "invalid type: integer `2`, expected a string at line 1 column 27"},
      {R"({"answer_provider": "Anthropic"})",
       "unknown variant `Anthropic`, expected one of `ollama`, `anthropic`, `claude_code` at line "
       "1 "
       "column 31"},
      {"{\n  \"shell\": \"zsh\",\n  \"shell\": \"bash\"\n}",
       "duplicate field `shell` at line 3 column 9"},
      {R"({"shell": 5})", "invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"shell": ["zsh"]})", "invalid type: sequence, expected a string at line 1 column 11"},
      {R"("settings")",
       "invalid type: string \"settings\", expected struct Settings at line 1 column 10"},
      {R"({"answer_provider": {"anthropic": null, "ollama": null}})",
       "invalid value: map, expected map with a single key at line 1 column 48"},
      {R"({"answer_provider": {"anthropic": 1}})",
       "invalid type: integer `1`, expected unit at line 1 column 35"},
      {"{} x", "trailing characters at line 1 column 4"},
      {R"([null,[],null,null,null,null,"ollama",null,null,null,null,null,null,"extra"])",
       "invalid length 14, expected fewer elements in array at line 1 column 75"},
  };
  for (const auto& c : cases) {
    auto got = read_settings(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

// A syntax error names its place; an error before it in the text is reported first.
TEST(SettingsReader, SyntaxErrors) {
  auto truncated = read_settings("{\"shell\": \"zsh\"");
  ASSERT_FALSE(truncated);
  EXPECT_TRUE(truncated.error().ends_with(" at line 1 column 15")) << truncated.error();
  EXPECT_FALSE(read_settings(""));
  auto dup_first = read_settings(R"({"shell": "a", "shell": "b", oops})");
  ASSERT_FALSE(dup_first);
  EXPECT_TRUE(dup_first.error().starts_with("duplicate field `shell`")) << dup_first.error();
}

// The `general` argument: object, positional array, or neither.
TEST(GeneralReader, Table) {
  General anthropic;
  anthropic.answer_provider = Provider::Anthropic;
  anthropic.shell = "  ";
  struct Case {
    std::string_view text;
    std::optional<General> want;
    std::string_view error;
  } cases[] = {
      {R"({"answer_provider":"ollama"})", General{}, ""},
      {R"({"answer_provider":{"anthropic":null},"shell":"  ","extra":1})", anthropic, ""},
      {R"(["  ",null,null,null,"anthropic",null,null,null,null])", anthropic, ""},
      {R"({"shell":"zsh"})", std::nullopt, "missing field `answer_provider`"},
      {R"([null,null,null,null,"ollama",null,null,null])", std::nullopt,
       "invalid length 8, expected struct General with 9 elements"},
      {R"([null,null,null,null,"ollama",null,null,null,null,null])", std::nullopt,
       "invalid length 10, expected fewer elements in array"},
      {R"({"answer_provider":null})", std::nullopt, "invalid type: null, expected string or map"},
      {R"({"answer_provider":{}})", std::nullopt,
       "invalid value: map, expected map with a single key"},
      {R"({"answer_provider":"Ollama"})", std::nullopt,
       "unknown variant `Ollama`, expected one of `ollama`, `anthropic`, `claude_code`"},
      {R"({"answer_provider":"ollama","shell":true})", std::nullopt,
       "invalid type: boolean `true`, expected a string"},
      {R"("general")", std::nullopt, "invalid type: string \"general\", expected struct General"},
  };
  for (const auto& c : cases) {
    // A parsed value carries no positions.
    auto got = read_general(nlohmann::json::parse(c.text));
    if (c.want) {
      ASSERT_TRUE(got) << c.text << ": " << got.error();
      EXPECT_EQ(*got, *c.want) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error(), c.error) << c.text;
    }
  }
}

// Only the text form can see a repeated key.
TEST(GeneralReader, DuplicateKeyInText) {
  auto got = read_general_text(R"({"answer_provider":"ollama","answer_provider":"anthropic"})");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "duplicate field `answer_provider` at line 1 column 45");
  auto ok = read_general_text(R"({"answer_provider":"anthropic"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->answer_provider, Provider::Anthropic);
}

}  // namespace
}  // namespace quorvane::app::settings
