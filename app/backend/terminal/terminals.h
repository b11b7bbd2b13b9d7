// Terminal sessions: shells running on pseudo-terminals, their output streamed as raw
// chunks, their end reported once with an exit code, an optional start command typed once
// the shell has gone quiet.
//
// `Terminals` is the registry of the whole program: a session map and the last id, both
// shared, so every copy of a Terminals reaches the same sessions (the typist holds one).
// Each session has its own threads: the output reader, the exit waiter, the input drainer and,
// with a start command, the typist. Any thread may call any member; none blocks on a
// terminal: input the terminal does not take at once is queued for the session's drainer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/backend/error/app_error.h"
#include "app/backend/settings/store.h"
#include "app/backend/terminal/shell.h"

namespace quorvane::app::terminal {

// Receives one output chunk of 1 to 16,384 bytes; false ends the session's reader.
using OutputSink = std::function<bool(std::span<const std::uint8_t>)>;
// Receives the exit value once: the exit code (128 plus the signal number for a child ended
// by a signal), or none when waiting for the child failed.
using ExitSink = std::function<void(std::optional<std::uint32_t>)>;

// The reply of `terminal_open`.
struct Opened {
  std::uint32_t id;
  Shell shell;
};
// {"id", "shell"}, in this order.
nlohmann::ordered_json to_json(const Opened& opened);
// The same, in the form that nlohmann's conversions find.
inline void to_json(nlohmann::ordered_json& j, const Opened& opened) { j = to_json(opened); }

class Terminals {
 public:
  // An empty registry: no sessions, last id 0.
  Terminals();

  // Starts `shell` on a new terminal of rows × cols (each at least 1) in `cwd` with TERM,
  // COLORTERM, TERM_PROGRAM and CHERE_INVOKING set, and registers it under the next id. When
  // `start` is not blank it is typed, followed by a carriage return, once the shell's output
  // has been quiet for more than 150 ms, or after 5 s. On failure nothing is registered and
  // no id is used; the error is the failing step's text.
  [[nodiscard]] AppResult<std::uint32_t> open(const Shell& shell, const std::filesystem::path& cwd,
                                              std::uint16_t cols, std::uint16_t rows,
                                              const std::optional<std::string>& start,
                                              OutputSink output, ExitSink exit);

  // Writes `bytes` to the session's terminal, behind any input still queued for it. Never
  // blocks: what the terminal does not take now is queued and written as it drains. Fails
  // with "terminal {id} is closed" once the session has ended, and with the text of a write
  // failure met now or while draining earlier input (reported once).
  [[nodiscard]] AppResult<void> write(std::uint32_t id, std::string_view bytes) const;

  // Resizes the session's terminal (each dimension at least 1); an unknown id is no failure.
  [[nodiscard]] AppResult<void> resize(std::uint32_t id, std::uint16_t cols,
                                       std::uint16_t rows) const;

  // Ends the session's shell (SIGKILL) after hanging up every other process of its terminal
  // session (SIGHUP, then SIGCONT for stopped jobs), as closing a terminal does: the shell's
  // background jobs end with it, unless they ignore hangups by choice. Its exit waiter then
  // removes the session and reports the exit. An unknown id is ignored.
  void close(std::uint32_t id) const;
  // Ends every session's shell, as close does.
  void close_all() const;

  struct Map;
  struct LastId;

 private:
  std::shared_ptr<Map> sessions_;
  std::shared_ptr<LastId> last_id_;
};

// The command bodies. Failures are replied as the error's outermost message.

// `run` exactly "claude" becomes the trimmed `agent_command` setting ("claude" when unset or
// blank); the shell comes from the `shell` setting; the session runs in `cortex_root`.
[[nodiscard]] AppResult<Opened> terminal_open(Terminals& terminals, const settings::Store& store,
                                              const std::filesystem::path& cortex_root,
                                              std::uint16_t cols, std::uint16_t rows,
                                              std::optional<std::string> run, OutputSink output,
                                              ExitSink exit);

}  // namespace quorvane::app::terminal
