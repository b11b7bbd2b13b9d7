// Terminals: the registry of the page's terminal sessions. The setup step makes it empty; a
// switch of cortex and the exit event close every session. The map and the last session id
// each sit behind a mutex of their own and are shared, so a session's reader thread can
// remove its entry when the child exits. Any thread may call any member.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace quorvane::app {

// One running terminal session. FIXME: sessions do not exist yet; the terminal commands
// reject every call until they do, so the map stays empty.
struct TerminalSession {};

class Terminals {
 public:
  Terminals() = default;
  Terminals(const Terminals&) = delete;
  Terminals& operator=(const Terminals&) = delete;

  // Asks every session's child process to end and ignores failures; the sessions leave the
  // map when their exit is seen. Never blocks on a child.
  void close_all();

  struct Sessions {
    std::mutex mutex;
    std::unordered_map<std::uint32_t, TerminalSession> map;  // GUARDED_BY(mutex)
  };
  struct LastId {
    std::mutex mutex;
    std::uint32_t value = 0;  // GUARDED_BY(mutex)
  };

  const std::shared_ptr<Sessions> sessions = std::make_shared<Sessions>();
  const std::shared_ptr<LastId> last_id = std::make_shared<LastId>();
};

}  // namespace quorvane::app
