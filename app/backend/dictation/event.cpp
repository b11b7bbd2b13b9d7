// JSON forms of the dictation records.
#include "app/backend/dictation/event.h"

#include <cstdlib>

#include <fmt/format.h>

namespace quorvane::app::dictation {

Event Event::level(float value) {
  Event e;
  e.kind = Kind::Level;
  e.value = value;
  return e;
}

Event Event::text(std::string committed, std::string partial) {
  Event e;
  e.kind = Kind::Text;
  e.committed = std::move(committed);
  e.partial = std::move(partial);
  return e;
}

Event Event::error(std::string message) {
  Event e;
  e.kind = Kind::Error;
  e.message = std::move(message);
  return e;
}

Event Event::end() { return Event{}; }

nlohmann::ordered_json to_json(const Event& event) {
  nlohmann::ordered_json j;
  switch (event.kind) {
    case Event::Kind::Level: {
      j["kind"] = "level";
      // {fmt} writes a float as the shortest text that reads back as the same float; the JSON
      // writer then prints the double nearest that text, which is that same text again.
      const std::string shortest = fmt::format("{}", event.value);
      j["value"] = std::strtod(shortest.c_str(), nullptr);
      break;
    }
    case Event::Kind::Text:
      j["kind"] = "text";
      j["committed"] = event.committed;
      j["partial"] = event.partial;
      break;
    case Event::Kind::Error:
      j["kind"] = "error";
      j["message"] = event.message;
      break;
    case Event::Kind::End:
      j["kind"] = "end";
      break;
  }
  return j;
}

nlohmann::ordered_json to_json(const Status& status) {
  nlohmann::ordered_json j;
  j["available"] = status.available;
  j["reason"] = nullptr;
  j["model_installed"] = status.model_installed;
  j["model_bytes"] = status.model_bytes;
  return j;
}

}  // namespace quorvane::app::dictation
