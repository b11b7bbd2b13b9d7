// The dictation commands' bodies.
#include "app/backend/dictation/dictation_commands.h"

namespace quorvane::app::dictation {

Status dictation_status(Dictation& dictation) { return dictation.status(); }

AppResult<void> dictation_download(Dictation& dictation, desk::Channel progress) {
  return dictation.download([progress](std::uint64_t received, std::uint64_t total) {
    return progress.send(nlohmann::json::array({received, total}));
  });
}

bool send_event(const desk::Channel& events, const Event& event) {
  return events.send(to_json(event));
}

AppResult<void> dictation_start(Dictation& dictation, desk::Channel events) {
  // The channel may be used from any thread; both session threads send on their copies.
  return dictation.start(
      [events](const Event& event) { return send_event(events, event); });
}

void dictation_stop(Dictation& dictation) { dictation.stop(); }

}  // namespace quorvane::app::dictation
