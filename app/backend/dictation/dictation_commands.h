// The bodies of the four dictation commands over the page's channels: `dictation_status` and
// `dictation_stop` (main thread), `dictation_download` and `dictation_start` (tasks, which
// they block for the whole download, and until the microphone is open). Their errors are
// replied with the whole chain.
#pragma once

#include "app/backend/desk/command.h"
#include "app/backend/dictation/dictation.h"

namespace quorvane::app::dictation {

Status dictation_status(Dictation& dictation);

// Sends [received, total] on `progress`; undelivered messages are ignored.
[[nodiscard]] AppResult<void> dictation_download(Dictation& dictation, desk::Channel progress);

// The session's events go to `events` as JSON objects (send_event), from the session's own
// threads.
[[nodiscard]] AppResult<void> dictation_start(Dictation& dictation, desk::Channel events);

// One session event on `events`, its keys in the record's order ("kind" first); false when the
// page has gone.
bool send_event(const desk::Channel& events, const Event& event);

void dictation_stop(Dictation& dictation);

}  // namespace quorvane::app::dictation
