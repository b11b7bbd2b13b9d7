// The command dispatcher: every call the page makes into the program's own code arrives here,
// is matched by its exact name against the fixed table of 60 commands, has its arguments read
// in the table's order (the first that cannot be read rejects the call), and runs its body,
// on the main thread inside the dispatch (`Runs::Main`) or as a task of the host's pool
// (`Runs::Task`), answering the call exactly once.
//
// Threads: dispatch is called by the framework on the main thread; task rows run on pool
// workers. The dispatcher keeps no state of its own.
#pragma once

#include <array>
#include <string_view>

#include "app/backend/commands/args.h"
#include "app/backend/desk/command.h"
#include "app/backend/desk/host.h"
#include "app/backend/state/app_state.h"

namespace quorvane::app::commands {

enum class Runs { Main, Task };

// What a row's handler works with: the host (the application handle), the registered
// application state, the argument reader and the call itself (its headers and raw payload).
struct Call {
  desk::Host& host;
  AppState* state;  // null only for the rows that do not use it, before setup
  Args args;
  const desk::CommandCall& call;
  std::string_view name;

  AppState& app() const { return *state; }
};

// A row of the table. `run` reads the arguments left to right and then calls the body,
// turning its outcome into the reply (see reply.h).
struct Command {
  std::string_view name;
  Runs runs;
  desk::Reply (*run)(Call&);
};

inline constexpr std::size_t kCommandCount = 60;

// The table in registration order.
const std::array<Command, kCommandCount>& command_table();

// The row named exactly `name` (byte for byte), or null.
const Command* find_command(std::string_view name);

class Dispatcher {
 public:
  // The framework's command handler: answers `call.reply` once, now for a main row, later
  // from a task for a task row; an unknown name with "Command {name} not found".
  static void dispatch(desk::Host& host, desk::CommandCall call);
};

}  // namespace quorvane::app::commands
