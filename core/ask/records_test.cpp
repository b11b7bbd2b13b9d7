/*
 * Pins down the two directions in which records cross a JSON boundary: events written for the page
 * and session arguments read back in. Event tests compare whole strings, so key order, spacing and
 * number form all count. Session tests cover accepted shapes, the exact failure messages, and the
 * second entry point that starts from a parsed value. Cases sit in tables, and each check prints
 * its input on failure where the event text alone would not identify it.
 */
#include "core/ask/records.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quorvane::ask {
namespace {

// Events are compact JSON objects whose first key is "kind", then the kind's fields in order.
TEST(AskEvent, JsonIsByteExact) {
  // The table covers all eight kinds, and session twice, because an absent resume must appear as
  // null instead of vanishing. An empty source list likewise stays an empty array, and whole
  // strengths keep their decimal, as in 1.0.
  const std::pair<Event, std::string_view> cases[] = {
      {Event::discard(), R"({"kind":"discard"})"},
      {Event::done(), R"({"kind":"done"})"},
      {Event::step("Reading Plan"), R"({"kind":"step","label":"Reading Plan"})"},
      {Event::token("a \"b\"\n"), R"({"kind":"token","text":"a \"b\"\n"})"},
      {Event::error("boom"), R"({"kind":"error","message":"boom"})"},
      {Event::session({"Claude Code", "s1", std::nullopt}),
       R"({"kind":"session","agent":"Claude Code","id":"s1","resume":null})"},
      {Event::session({"Claude Code", "s1", "claude --resume s1"}),
       R"({"kind":"session","agent":"Claude Code","id":"s1","resume":"claude --resume s1"})"},
      {Event::sources({{1, "plan", "notes/Plan.md", "Plan"}}),
       R"({"kind":"sources","notes":[{"n":1,"note_id":"plan","path":"notes/Plan.md","title":"Plan"}]})"},
      {Event::sources({}), R"({"kind":"sources","notes":[]})"},
      {Event::lit({{std::nullopt, "plan", 1.0, false}, {"plan", "trip", 0.0, true}}),
       R"({"kind":"lit","trace":[{"from":null,"to":"plan","strength":1.0,"via":false},)"
       R"({"from":"plan","to":"trip","strength":0.0,"via":true}]})"},
  };
  // event_json gives an optional, so an event that could not be written compares unequal here and
  // fails the case.
  for (const auto& [event, json] : cases) EXPECT_EQ(event_json(event), json);
}

TEST(AskEvent, TextThatIsNotUtf8IsNotDelivered) {
  // The byte 0xFF occurs in no valid UTF-8 text, so the dump throws and event_json answers with no
  // value.
  EXPECT_EQ(event_json(Event::token("\xff")), std::nullopt);
}

// A session argument is null, an object with agent and id, or an array of exactly three.
TEST(AskSession, ReadsObjectsArraysAndNull) {
  // The third case puts the keys out of order and adds an unknown one holding an object with its
  // own agent: that nested key must neither be taken as the session's agent nor counted as a
  // duplicate.
  const std::pair<std::string_view, std::optional<Session>> cases[] = {
      {"null", std::nullopt},
      {R"({"agent":"A","id":"s1"})", Session{"A", "s1", std::nullopt}},
      {R"({"id":"s1","x":[1,{"agent":2}],"agent":"A","resume":null})",
       Session{"A", "s1", std::nullopt}},
      {R"({"agent":"A","id":"s1","resume":"r"})", Session{"A", "s1", "r"}},
      {R"(["A","s1",null])", Session{"A", "s1", std::nullopt}},
      {R"(["A","s1","r"])", Session{"A", "s1", "r"}},
  };
  for (const auto& [text, expected] : cases) {
    auto read = read_session(text);
    // Stops the test before the dereference below, since a failed read holds no session.
    ASSERT_TRUE(read) << text << ": " << read.error();
    EXPECT_EQ(*read, expected) << text;
  }
}

TEST(AskSession, FailuresNameWhatIsWrong) {
  // A resume of null still counts as given, so a second one is a duplicate. In array form the
  // optional resume cannot be left out: two elements are too few, and null has to fill the third
  // place.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"agent":"A"})", "missing field `id`"},
      {R"({"id":"s1"})", "missing field `agent`"},
      {R"({"agent":"A","id":"s1","agent":"B"})", "duplicate field `agent`"},
      {R"({"agent":"A","id":"s1","resume":null,"resume":"r"})", "duplicate field `resume`"},
      {R"({"agent":5,"id":"s1"})", "invalid type: integer `5`, expected a string"},
      {R"({"agent":"A","id":"s1","resume":true})",
       "invalid type: boolean `true`, expected a string"},
      {R"(["A","s1"])", "invalid length 2, expected struct Session with 3 elements"},
      {R"([])", "invalid length 0, expected struct Session with 3 elements"},
      {R"(["A","s1",null,4])", "invalid length 4, expected fewer elements in array"},
      {R"(["A",{},null])", "invalid type: map, expected a string"},
      {R"("s1")", "invalid type: string \"s1\", expected struct Session"},
      {R"(1.5)", "invalid type: floating point `1.5`, expected struct Session"},
  };
  for (const auto& [text, message] : cases) {
    auto read = read_session(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
  // Not JSON: the parser's own words, without its tag.
  auto broken = read_session(R"({"agent":"A",)");
  ASSERT_FALSE(broken);
  // The input is 13 characters long, so column 14 is the end of the input, where the parser wanted
  // another key after the comma.
  EXPECT_EQ(broken.error(),
            "parse error at line 1, column 14: syntax error while parsing object key - "
            "unexpected end of input; expected string literal");
}

TEST(AskSession, ParsedValuesReadAlike) {
  // Both inputs also appear in the text tests above, so the two entry points are held to the same
  // session and the same length message.
  auto full = read_session_value(nlohmann::json::parse(R"(["A","s1",null])"));
  ASSERT_TRUE(full);
  EXPECT_EQ(*full, (std::optional<Session>(Session{"A", "s1", std::nullopt})));
  auto short_array = read_session_value(nlohmann::json::parse(R"(["A","s1"])"));
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error(), "invalid length 2, expected struct Session with 3 elements");
}

}  // namespace
}  // namespace quorvane::ask
