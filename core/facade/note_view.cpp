// The JSON form of NoteView.
#include "core/facade/note_view.h"

#include <nlohmann/json.hpp>

namespace quorvane {

// Fills the reply key by key; ordered_json keeps insertion order, so the order of these
// assignments is the output order.
void to_json(nlohmann::ordered_json& j, const NoteView& v) {
  j = nlohmann::ordered_json::object();
  j["summary"] = v.summary;
  j["content"] = v.content;
  j["writable"] = v.writable;
  j["tags"] = v.tags;
  j["backlinks"] = v.backlinks;
  j["outgoing"] = v.outgoing;
}

}  // namespace quorvane
