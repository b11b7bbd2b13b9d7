// The dictation service.
#include "app/backend/dictation/dictation.h"

namespace quorvane::app {

void Dictation::warm() {}

}  // namespace quorvane::app
