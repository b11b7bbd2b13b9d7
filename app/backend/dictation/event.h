// The records that dictation sends to the page: the session events of the events channel, the
// reply of `dictation_status`, and the download progress pair, with their JSON forms. Plain
// values; any thread may use them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace quorvane::app::dictation {

// The expected size of the speech model file: what status reports and the download's total
// when the server announces no length.
inline constexpr std::uint64_t kModelBytes = 190098681;

// One message of a session's events channel.
struct Event {
  enum class Kind { Level, Text, Error, End };

  Kind kind = Kind::End;
  float value = 0;        // Level: the microphone level of the last pass, 0..1
  std::string committed;  // Text: the text that no longer changes
  std::string partial;    // Text: the current recognition of the audio after it
  std::string message;    // Error

  static Event level(float value);
  static Event text(std::string committed, std::string partial);
  static Event error(std::string message);
  static Event end();

  friend bool operator==(const Event&, const Event&) = default;
};

// {"kind":"level","value":0.25}, {"kind":"text","committed":…,"partial":…},
// {"kind":"error","message":…} or {"kind":"end"}: "kind" first, then the kind's fields. The
// level is the shortest decimal that reads back as the same 32-bit float (0.7777778, not
// 0.7777777910232544).
nlohmann::ordered_json to_json(const Event& event);

// Where a session's events go: the page's channel, shared by the session's two threads (so it
// must be callable from any thread). Returns false when the message could not be delivered;
// senders ignore that.
using EventSink = std::function<bool(const Event&)>;

// Where a download's progress goes: [received, total]. Returns false when undelivered.
using ProgressSink = std::function<bool(std::uint64_t received, std::uint64_t total)>;

// The reply of `dictation_status`.
struct Status {
  bool available = true;
  bool model_installed = false;
  std::uint64_t model_bytes = kModelBytes;
};

// {"available":true,"reason":null,"model_installed":…,"model_bytes":190098681}.
nlohmann::ordered_json to_json(const Status& status);
// The same, as the command replies write records.
inline void to_json(nlohmann::ordered_json& j, const Status& status) { j = to_json(status); }

}  // namespace quorvane::app::dictation
