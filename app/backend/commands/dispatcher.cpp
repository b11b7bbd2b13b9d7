// The command table and the dispatch of one call.
//
// HOW TO WIRE A BODY
// Each row's handler reads its arguments with QV_ARG, in the table's order, and ends with
// one line that calls the body and turns its outcome into the reply:
//
//   return core_reply(note_commands::read_note(c.app(), path));    // core Error → message
//   return outer_reply(save_user_name(...));                       // AppError → outermost
//   return whole_reply(prefs_save(...));                           // AppError → whole chain
//   return own_reply(reveal_path(...));                            // std::string as it is
//
// A body is a free function taking what it needs (`AppState&`, the host `c.host`, the read
// arguments) and returning std::expected<T, E>: T is void (null reply), a record with
// `to_json(nlohmann::ordered_json&, const T&)`, a list of them, std::optional (none is null)
// or desk::Bytes (a raw reply). Keep the rows in this order and their `Runs` as they are:
// the page relies on both.
#include "app/backend/commands/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/backend/commands/ask_commands.h"
#include "app/backend/commands/ask_records.h"
#include "app/backend/commands/chats.h"
#include "app/backend/commands/asset_commands.h"
#include "app/backend/commands/cortex_commands.h"
#include "app/backend/commands/folder_commands.h"
#include "app/backend/commands/index_commands.h"
#include "app/backend/commands/note_commands.h"
#include "app/backend/commands/prefs.h"
#include "app/backend/commands/reply.h"
#include "app/backend/commands/trash_commands.h"
#include "app/backend/dictation/dictation_commands.h"
#include "app/backend/providers/model_commands.h"
#include "app/backend/settings/settings_commands.h"
#include "app/backend/settings/settings_json.h"
#include "app/backend/settings/settings_view.h"
#include "app/backend/sidecar/sidecar.h"
#include "app/backend/terminal/terminal_shell.h"
#include "app/backend/update/updates.h"

// Reads one argument or rejects the call with the reader's text.
#define QV_ARG(expr)                                                   \
  __extension__({                                                      \
    auto qv_arg_result = (expr);                                       \
    if (!qv_arg_result) [[unlikely]]                                   \
      return desk::Reply::of_error(std::move(qv_arg_result).error()); \
    *std::move(qv_arg_result);                                         \
  })

namespace quorvane::app::commands {
namespace {

// Goes through c.app(), which dereferences the state pointer, so a row that uses this must be one
// for which needs_state() holds. The path is asked for on each call and returned by value, so the
// body works on its own copy.
std::filesystem::path cortex_root(const Call& c) { return c.app().m()->cortex().root(); }

// The update state and facility that start-up registers before any command can run; a call
// without them is refused as the framework refuses state that is not managed.
template <class T>
std::expected<std::shared_ptr<T>, std::string> managed(const Call& c, std::string_view what) {
  // The lookup goes by type alone; `what` serves only the refusal text. The shared_ptr handed back
  // keeps the object alive while the body works on it, whatever happens to the registration
  // meanwhile. The error is a std::string like that of the argument readers, so QV_ARG can unwrap
  // this result too.
  auto registered = c.host.state().get<T>();
  if (!registered) return std::unexpected(fmt::format("state not managed for field `{}`", what));
  return registered;
}

// A fourth way to turn an AppError into text, beside outer_reply and whole_reply: the wording is
// left to update::err. Success takes the same path through reply_with as elsewhere.
template <class T>
desk::Reply update_reply(AppResult<T> outcome) {
  return reply_with(std::move(outcome), [](const AppError& e) { return update::err(e); });
}

// The readers stand at namespace scope because the handlers in the table capture nothing and can
// reach only names like these. They come before the table that uses them.
const RecordReader<settings::General> kGeneral = [](const nlohmann::json& v) {
  return settings::read_general(v);
};
// Reads a single turn; record_list applies it to the elements of `history`. A turn that holds only
// `question` rejects the call with "missing field `answer`".
const RecordReader<HistoryTurn> kHistoryTurn = read_history_turn;
const RecordReader<ask::Session> kSession =
    [](const nlohmann::json& v) -> std::expected<ask::Session, std::string> {
  // Null never reaches here: an absent or null session is none.
  auto read = ask::read_session_value(v);
  if (!read) return std::unexpected(std::move(read).error());
  // Two layers come off here: the first star opens the std::expected checked above, the second the
  // possibly empty session inside it. The second has no check of its own, so this reader fits
  // optional_record, which deals with null first, and must not be given to a reader that passes
  // null on.
  return **read;
};

using R = desk::Reply;

// Handlers must be lambdas without captures, since Command::run is a plain function pointer.
// kCommandCount has to change together with the rows: one row too many does not compile, but one
// too few does, and leaves a last entry with an empty name and a null `run` that a call named ""
// would find.
const std::array<Command, kCommandCount> kTable{{
    {"cortex_info", Runs::Main, [](Call& c) -> R { return value_reply(cortex_info(c.app())); }},
    {"tree", Runs::Main, [](Call& c) -> R { return value_reply(tree(*c.app().m())); }},
    {"read_note", Runs::Main,
     [](Call& c) -> R {
       // On failure QV_ARG returns from this lambda, not just from the expression. With {"path":
       // null} the handler ends here with "invalid args `path` for command `read_note`: invalid
       // type: null, expected a string", and read_note is not called.
       auto path = QV_ARG(c.args.text("path"));
       return core_reply(read_note(*c.app().m(), path));
     }},
    {"save_note", Runs::Main,
     [](Call& c) -> R {
       // The order of the reads decides which error the page sees: an empty object lacks both
       // keys, yet only `path` is named. Swapping these lines would change that text.
       auto path = QV_ARG(c.args.text("path"));
       auto content = QV_ARG(c.args.text("content"));
       return core_reply(save_note(*c.app().m(), path, content));
     }},
    {"create_note", Runs::Main,
     [](Call& c) -> R {
       auto dir = QV_ARG(c.args.text("dir"));
       auto title = QV_ARG(c.args.text("title"));
       // Null and an absent key both pass as no body, while a value of the wrong kind, such as 3,
       // still rejects the call.
       auto body = QV_ARG(c.args.optional_text("body"));
       return core_reply(create_note(*c.app().m(), dir, title, body));
     }},
    {"rename_to_title", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return core_reply(rename_to_title(*c.app().m(), path));
     }},
    {"delete_note", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return core_reply(delete_note(*c.app().m(), path));
     }},
    {"create_folder", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return core_reply(create_folder(*c.app().m(), path));
     }},
    {"rename_note", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       auto title = QV_ARG(c.args.text("title"));
       return core_reply(rename_note(*c.app().m(), path, title));
     }},
    {"rename_folder", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       auto name = QV_ARG(c.args.text("name"));
       return core_reply(rename_folder(*c.app().m(), path, name));
     }},
    {"delete_folder", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return core_reply(delete_folder(*c.app().m(), path));
     }},
    {"move_path", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       auto to = QV_ARG(c.args.text("to"));
       return core_reply(move_path(*c.app().m(), path, to));
     }},
    {"undo_move", Runs::Main,
     [](Call& c) -> R {
       // The whole unsigned 64-bit range is accepted, up to 18446744073709551615. -1, 1.5 and the
       // string "1" are rejected before the body runs.
       auto id = QV_ARG(c.args.u64("id"));
       return core_reply(undo_move(*c.app().m(), id));
     }},
    {"trash_list", Runs::Main,
     [](Call& c) -> R { return value_reply(trash_list(*c.app().m())); }},
    {"trash_restore", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return core_reply(trash_restore(*c.app().m(), path));
     }},
    {"trash_delete", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return core_reply(trash_delete(*c.app().m(), path));
     }},
    {"trash_empty", Runs::Main,
     [](Call& c) -> R { return core_reply(trash_empty(*c.app().m())); }},
    {"reveal_path", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return own_reply(reveal_path(c.app().m(), path));
     }},
    {"search", Runs::Main,
     [](Call& c) -> R {
       auto query = QV_ARG(c.args.text("query"));
       // Null or absent means no count was given and is left to the body; a negative one such as
       // -3 is rejected here.
       auto k = QV_ARG(c.args.optional_count("k"));
       return core_reply(search(*c.app().m(), query, k));
     }},
    {"ask", Runs::Task,
     [](Call& c) -> R {
       // The values read here are locals of a handler that runs on a pool worker, so they can be
       // moved into the body. The references to the state stay good for the whole answer because
       // the task started in dispatch holds a shared_ptr to it.
       auto question = QV_ARG(c.args.text("question"));
       auto history = QV_ARG(c.args.record_list("history", kHistoryTurn));
       auto resume = QV_ARG(c.args.optional_text("resume"));
       auto events = QV_ARG(c.args.channel("events"));
       return own_reply(ask(c.host, c.app(), std::move(question), std::move(history),
                            std::move(resume), std::move(events)));
     }},
    {"chats_list", Runs::Main,
     [](Call& c) -> R { return value_reply(chats::list(cortex_root(c))); }},
    {"chat_load", Runs::Main,
     [](Call& c) -> R {
       auto id = QV_ARG(c.args.text("id"));
       return whole_reply(chats::load(cortex_root(c), id));
     }},
    {"chat_save", Runs::Main,
     [](Call& c) -> R {
       auto id = QV_ARG(c.args.text("id"));
       // Taken as JSON without a record reader, so this row does not check the shape of the chat.
       auto chat = QV_ARG(c.args.value("chat"));
       return whole_reply(chats::save(cortex_root(c), id, chat));
     }},
    {"chat_delete", Runs::Main,
     [](Call& c) -> R {
       auto id = QV_ARG(c.args.text("id"));
       return whole_reply(chats::remove(cortex_root(c), id));
     }},
    {"prefs_load", Runs::Main,
     [](Call& c) -> R {
       auto name = QV_ARG(c.args.text("name"));
       return whole_reply(prefs::load(cortex_root(c), name));
     }},
    {"prefs_save", Runs::Main,
     [](Call& c) -> R {
       auto name = QV_ARG(c.args.text("name"));
       auto value = QV_ARG(c.args.value("value"));
       return whole_reply(prefs::save(cortex_root(c), name, value));
     }},
    {"answer_cancel", Runs::Main,
     [](Call& c) -> R {
       // Being a main row, this can be served while an `ask` is still busy on a pool worker. It
       // moves the answer generation on by one, from 0 to 1 on the first call, and replies null
       // without waiting for the answer to end.
       answer_cancel(c.app());
       return null_reply();
     }},
    {"ollama_models", Runs::Task,
     [](Call& c) -> R { return own_reply(ollama_models(c.app().settings_store())); }},
    {"anthropic_models", Runs::Task,
     [](Call& c) -> R { return own_reply(anthropic_models(c.app().settings_store())); }},
    {"save_anthropic_key", Runs::Main,
     [](Call& c) -> R {
       auto key = QV_ARG(c.args.text("key"));
       return outer_reply(save_anthropic_key(c.app().settings_store(), cortex_root(c), key));
     }},
    {"save_answer", Runs::Main,
     [](Call& c) -> R {
       auto question = QV_ARG(c.args.text("question"));
       auto answer = QV_ARG(c.args.text("answer"));
       // One element that is not text rejects the whole list: ["x", 1] never reaches the body.
       auto sources = QV_ARG(c.args.text_list("sources"));
       // Null or absent gives no session without running kSession. Anything else must read as a
       // session: ["a", "b"] is refused with "invalid length 2, expected struct Session with 3
       // elements".
       auto session = QV_ARG(c.args.optional_record("session", kSession));
       return core_reply(save_answer(*c.app().m(), question, answer, sources, session));
     }},
    {"graph", Runs::Main, [](Call& c) -> R { return core_reply(graph(*c.app().m())); }},
    // The file's bytes are the raw payload and its name the header `x-file-name`; the body
    // reads both from c.call and rejects what does not fit with texts of its own.
    {"import_asset", Runs::Main,
     [](Call& c) -> R {
       auto file = imported_file(c.call);
       if (!file) return desk::Reply::of_error(std::move(file).error());
       return core_reply(import_asset(*c.app().m(), *file));
     }},
    {"read_asset", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return core_reply(read_asset(*c.app().m(), path));
     }},
    {"open_asset", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return own_reply(open_asset(c.app().m(), path));
     }},
    {"tags", Runs::Main, [](Call& c) -> R { return core_reply(tags(*c.app().m())); }},
    {"facts_due", Runs::Main, [](Call& c) -> R { return core_reply(facts_due(*c.app().m())); }},
    {"terminal_open", Runs::Main,
     [](Call& c) -> R {
       // The size must fit 16 bits: 65535 is read, 65536 is rejected instead of wrapping round to
       // 0.
       auto cols = QV_ARG(c.args.u16("cols"));
       auto rows = QV_ARG(c.args.u16("rows"));
       auto run = QV_ARG(c.args.optional_text("run"));
       auto output = QV_ARG(c.args.channel("output"));
       // Both channels are read before the terminal is opened, so a call with a bad `exit` leaves
       // no terminal behind.
       auto exit = QV_ARG(c.args.channel("exit"));
       // The two callbacks capture their channels by value because the locals end with this
       // handler, while the terminal may still produce output or exit later. Capturing by
       // reference would leave them dangling.
       return outer_reply(terminal::terminal_open(
           c.app().terminals(), c.app().settings_store(), cortex_root(c), cols, rows,
           std::move(run),
           [output](std::span<const std::uint8_t> chunk) {
             // The span only views the caller's buffer, so the bytes are copied into a desk::Bytes
             // for sending. The result of the send goes back to the terminal code, unlike that of
             // the exit message, which is dropped.
             return output.send(desk::Bytes(chunk.begin(), chunk.end()));
           },
           [exit](std::optional<std::uint32_t> code) {
             (void)exit.send(code ? nlohmann::json(*code) : nlohmann::json(nullptr));  // The page may be gone.
           }));
     }},
    {"terminal_write", Runs::Main,
     [](Call& c) -> R {
       auto id = QV_ARG(c.args.u32("id"));
       auto data = QV_ARG(c.args.text("data"));
       return outer_reply(c.app().terminals().write(id, data));
     }},
    {"terminal_resize", Runs::Main,
     [](Call& c) -> R {
       auto id = QV_ARG(c.args.u32("id"));
       auto cols = QV_ARG(c.args.u16("cols"));
       auto rows = QV_ARG(c.args.u16("rows"));
       return outer_reply(c.app().terminals().resize(id, cols, rows));
     }},
    {"terminal_close", Runs::Main,
     [](Call& c) -> R {
       auto id = QV_ARG(c.args.u32("id"));
       // The reply is null whatever close finds under this id, so the page gets no word on whether
       // a terminal was there.
       c.app().terminals().close(id);
       return null_reply();
     }},
    {"terminal_shell", Runs::Main,
     [](Call& c) -> R {
       return value_reply(terminal::terminal_shell(c.app().settings_store()));
     }},
    {"settings", Runs::Main,
     [](Call& c) -> R {
       return value_reply(settings_view(c.app().settings_store(), cortex_root(c)));
     }},
    {"save_settings", Runs::Main,
     [](Call& c) -> R {
       // `general` must be a record that kGeneral can read; a plain 1 is rejected here and nothing
       // is stored. On success the reply is the settings view, with the values as stored: " m "
       // for `ollama_model` comes back as "m".
       auto general = QV_ARG(c.args.record("general", kGeneral));
       return outer_reply(save_settings(c.app().settings_store(), cortex_root(c), general));
     }},
    {"pick_folder", Runs::Task,
     [](Call& c) -> R { return value_reply(pick_folder(c.host, c.app())); }},
    {"switch_cortex", Runs::Task,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return outer_reply(switch_cortex(c.host, c.app(), path));
     }},
    {"forget_cortex", Runs::Main,
     [](Call& c) -> R {
       auto path = QV_ARG(c.args.text("path"));
       return outer_reply(forget_cortex(c.app(), path));
     }},
    {"save_user_name", Runs::Main,
     [](Call& c) -> R {
       // The name is passed on untrimmed; the body cleans it, so "  Ada \n" appears as "Ada" in
       // the view that is replied.
       auto name = QV_ARG(c.args.text("name"));
       return outer_reply(save_user_name(c.app().settings_store(), cortex_root(c), name));
     }},
    {"obsidian_vaults", Runs::Main,
     [](Call& c) -> R { return value_reply(obsidian_vaults(c.host)); }},
    {"reveal_cortex", Runs::Main, [](Call& c) -> R { return own_reply(reveal_cortex(c.app())); }},
    {"connect_claude_code", Runs::Task,
     [](Call& c) -> R {
       // False connects the open cortex and true undoes it, by passing --remove to the setup
       // program. Waiting for that program is why the row is a task. Its error text reaches the
       // page without an added chain.
       auto remove = QV_ARG(c.args.boolean("remove"));
       return own_reply(sidecar::connect_claude_code(cortex_root(c), remove));
     }},
    {"dictation_status", Runs::Main,
     [](Call& c) -> R { return value_reply(dictation::dictation_status(c.app().dictation())); }},
    {"search_model_download", Runs::Task,
     [](Call& c) -> R {
       return value_reply(search_model_download(c.app().embedder().get()));
     }},
    {"index_status", Runs::Main,
     [](Call& c) -> R { return value_reply(index_status(*c.app().m())); }},
    {"dictation_download", Runs::Task,
     [](Call& c) -> R {
       // Progress goes out on this channel while the body runs, and the null reply follows once
       // the download is done. A failure is sent with its causes, beginning for instance "couldn't
       // reach the model server: ".
       auto progress = QV_ARG(c.args.channel("progress"));
       return whole_reply(dictation::dictation_download(c.app().dictation(), progress));
     }},
    {"dictation_start", Runs::Task,
     [](Call& c) -> R {
       // Read before the body looks for a model, so a call without `events` is told of the missing
       // key even when no model is installed.
       auto events = QV_ARG(c.args.channel("events"));
       return whole_reply(dictation::dictation_start(c.app().dictation(), events));
     }},
    {"dictation_stop", Runs::Main,
     [](Call& c) -> R {
       // Stopping with no session running, or twice in a row, is no error and replies null as
       // well.
       dictation::dictation_stop(c.app().dictation());
       return null_reply();
     }},
    {"update_install", Runs::Main,
     [](Call& c) -> R {
       // The update rows take their state from the host and not from c.app(), since needs_state()
       // lets them run while the application state is still null.
       auto updates = QV_ARG(managed<update::Updates>(c, "updates"));
       // On success the program restarts; the reply goes nowhere.
       return update_reply(update::update_install(*updates, c.host));
     }},
    {"update_download", Runs::Task,
     [](Call& c) -> R {
       // Read ahead of the update state, so a missing channel is reported first even when that
       // state is not registered.
       auto on_progress = QV_ARG(c.args.channel("onProgress"));
       auto updates = QV_ARG(managed<update::Updates>(c, "updates"));
       // The lambda holds on_progress by reference, which is sound only as long as update_download
       // calls it before returning. Should progress ever be reported later, the channel must be
       // captured by value. An unknown total is sent as null, so the key is there in every
       // message.
       return update_reply(update::update_download(*updates, [&](const update::Progress& p) {
         // {"received", "total"}: sorted keys keep the record's order.
         return on_progress.send(nlohmann::json{
             {"received", p.received},
             {"total", p.total ? nlohmann::json(*p.total) : nlohmann::json(nullptr)}});
       }));
     }},
    {"update_check", Runs::Task,
     [](Call& c) -> R {
       // Here `channel` is a plain text argument handed to update_check, not a message channel to
       // the page as in the rows above, hence the text reader.
       auto channel = QV_ARG(c.args.text("channel"));
       auto facility = QV_ARG(managed<update::Facility>(c, "updater"));
       auto updates = QV_ARG(managed<update::Updates>(c, "updates"));
       return update_reply(update::update_check(*facility, *updates, channel));
     }},
}};

// Rows that work without the application state (they take the host or the update state).
bool needs_state(std::string_view name) {
  // Kept by hand beside the table. A name may stand here only if its handler never calls c.app()
  // or cortex_root(), as both would dereference a null pointer before setup. A new row that is
  // left out merely gets refused until the state exists.
  return name != "obsidian_vaults" && name != "update_install" && name != "update_download" &&
         name != "update_check";
}

// Shared by both ways of running a row, so main rows and tasks get the same state check and the
// same argument errors. The reply is returned, not sent: answering is left to dispatch.
desk::Reply run_row(const Command& row, desk::Host& host, AppState* state,
                    const desk::CommandCall& call) {
  // Comes before any argument is read, so an early `read_note` gets this text even when its `path`
  // is missing as well.
  if (state == nullptr && needs_state(row.name)) {
    // The framework serves no call before setup has registered the state.
    return desk::Reply::of_error("the application is still starting");
  }
  // The Call holds references to the host and to `call`, so it is good only during this run; a
  // handler must not keep it for a callback that comes later. Args gets the row's name for use in
  // its rejection texts.
  Call c{host, state, Args(call, row.name), call, row.name};
  return row.run(c);
}

}  // namespace

const std::array<Command, kCommandCount>& command_table() { return kTable; }

// A linear search comparing whole names, so "Save_note" and "save_note " find nothing. The pointer
// leads into the constant table and stays valid for the life of the program, which lets a task
// hold on to it.
const Command* find_command(std::string_view name) {
  auto it = std::ranges::find(kTable, name, &Command::name);
  return it == kTable.end() ? nullptr : &*it;
}

void Dispatcher::dispatch(desk::Host& host, desk::CommandCall call) {
  const Command* row = find_command(call.name);
  if (row == nullptr) {
    call.reply.error(fmt::format("Command {} not found", call.name));
    return;
  }
  // This copy keeps the state alive until the row has run, even if it is unregistered meanwhile.
  // It may be null before setup; run_row decides whether the row can do without it.
  std::shared_ptr<AppState> state = host.state().get<AppState>();
  // Main rows are answered before dispatch returns, so a slow body here holds up the main thread.
  if (row->runs == Runs::Main) {
    call.reply.answer(run_row(*row, host, state.get(), call));
    return;
  }
  // Counted before the task is handed over, so one still waiting in the pool already shows in
  // running_tasks(). Counting inside the task would leave a gap in which the number is too low.
  // Without a state there is no counter, and the same test guards the decrease below.
  if (state) state->running_tasks().fetch_add(1);
  // The task outlives this function, so it owns what it needs: the call is moved in and the state
  // is shared. The row is a pointer into the constant table. Only the host is held by reference
  // and must therefore outlive its tasks.
  host.spawn([row, &host, state, call = std::move(call)] {
    desk::Reply reply = run_row(*row, host, state.get(), call);
    // The answer goes out before the count drops, so a task no longer counted has already replied.
    // Reversing the two steps would let a count of zero be seen while a reply is still due.
    call.reply.answer(std::move(reply));
    if (state) state->running_tasks().fetch_sub(1);
  });
}

}  // namespace quorvane::app::commands
