// NoteView: one note as a caller reads it: its index summary, the file's whole text, whether
// this caller may change it, its tags, and the notes it links to and from. The reply of
// Quorvane::get_note. A plain value; any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/index/note_summary.h"

namespace quorvane {

struct NoteView {
  index::NoteSummary summary;
  // The file's text as read from disk at the time of the call.
  std::string content;
  // Whether the caller who asked may change the note (the write rule of its folder class).
  bool writable = false;
  // In the order the index stored them.
  std::vector<std::string> tags;
  // The notes linking to this one, and those it links to; each by title, itself excluded.
  std::vector<index::NoteSummary> backlinks;
  std::vector<index::NoteSummary> outgoing;

  friend bool operator==(const NoteView&, const NoteView&) = default;
};

// {"summary", "content", "writable", "tags", "backlinks", "outgoing"} in that order.
void to_json(nlohmann::ordered_json& j, const NoteView& v);

}  // namespace quorvane
