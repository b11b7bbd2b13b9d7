// Updates: the self-update state, registered empty before the setup step: no update found,
// no update downloaded. Any thread may use it.
#pragma once

namespace quorvane::app {

// FIXME: self-update is not built in yet; the update commands reject every call, so the
// state has nothing to hold.
struct Updates {};

}  // namespace quorvane::app
