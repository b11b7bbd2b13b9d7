#include "app/backend/dictation/event.h"

#include <gtest/gtest.h>

namespace quorvane::app::dictation {
namespace {

// Each event is one compact object, "kind" first; levels are the shortest text of the float.
TEST(DictationEvent, JsonForms) {
  struct Case {
    Event event;
    std::string json;
  };
  const Case cases[] = {
      {Event::level(0.25f), R"({"kind":"level","value":0.25})"},
      {Event::level(35.0f / 45.0f), R"({"kind":"level","value":0.7777778})"},
      {Event::level(0.1f), R"({"kind":"level","value":0.1})"},
      {Event::text("Hello there.", "how are"),
       R"({"kind":"text","committed":"Hello there.","partial":"how are"})"},
      {Event::text("", ""), R"({"kind":"text","committed":"","partial":""})"},
      {Event::error("couldn't load the speech model: bad"),
       R"({"kind":"error","message":"couldn't load the speech model: bad"})"},
      {Event::end(), R"({"kind":"end"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_json(c.event).dump(), c.json);
  // Whole-number levels read back as the same numbers.
  EXPECT_EQ(to_json(Event::level(0)).at("value").get<double>(), 0.0);
  EXPECT_EQ(to_json(Event::level(1)).at("value").get<double>(), 1.0);
}

TEST(DictationStatus, JsonForm) {
  Status s;
  EXPECT_EQ(to_json(s).dump(),
            R"({"available":true,"reason":null,"model_installed":false,"model_bytes":190098681})");
  s.model_installed = true;
  EXPECT_EQ(to_json(s).at("model_installed"), true);
}

}  // namespace
}  // namespace quorvane::app::dictation
