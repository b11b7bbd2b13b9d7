// The Claude Code answer writer: hands one question to the outside `claude` program, which
// runs its own agent loop against the memory server its MCP configuration names, and turns the JSON
// lines it prints into the ask engine's events (steps, lit notes, tokens, discards, sources and
// the agent session).
//
// Threads: `answer` runs on the ask's worker and blocks it for the whole run; it starts one
// detached thread that reads the child's standard error. `emit` and `still_wanted` are called
// on the calling thread only. The other functions are plain and may run anywhere.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/backend/claude_code/find.h"
#include "app/backend/error/app_error.h"
#include "app/backend/process/process.h"
#include "core/ask/records.h"
#include "core/ask/seen.h"
#include "core/facade/quorvane.h"
#include "core/index/note_summary.h"

namespace quorvane::app::claude_code {

// Set in the environment of every `claude` the writer starts; `quorvane-mcp hook` does nothing
// when it is set, so a user-scope connection adds no briefing or stop reminder to an answer.
inline constexpr std::string_view kAskRunVariable = "QUORVANE_ASK_RUN";

// The inputs of one run, filled by the ask command.
struct Setup {
  // The `claude` program as `find` located it.
  std::filesystem::path program;
  // The memory server Claude Code is to start: the placed copy, else the shipped program.
  std::filesystem::path server;
  // The run folder: the child's working folder and the folder of the MCP configurations.
  std::filesystem::path dir;
  // The open cortex's root folder.
  std::filesystem::path root;
  // The stored model setting, untrimmed; none or blank for Claude Code's own choice.
  std::optional<std::string> model;
};

// Answers whether the ask still wants its answer; asked at least every 250 ms while the run
// waits for the child. Empty: always wanted.
using StillWanted = std::function<bool()>;

// A finished run: the answer and the agent session it was written in, when one was seen.
struct Finished {
  ask::Answer answer;
  std::optional<std::string> session_id;

  friend bool operator==(const Finished&, const Finished&) = default;
};

// Finished, stopped (the sink refused an event or the ask was no longer wanted; nothing more
// was sent and the child was killed) or failed (the error's whole chain is meant for the user).
using Outcome = std::variant<Finished, ask::Stopped, AppError>;

// One complete Claude Code run for one question, optionally resuming an agent session (an
// empty id is passed on as it is). Writes the MCP configuration into the run folder as
// "mcp-{hash of its content}.json" (atomically: other runs may start at the same time), starts `claude` there with the question, trimmed, on its
// standard input, and streams what it reports through `emit`. A successful run ends with
// "sources", "lit" and, when the output named a session, "session". Never sends "done" or
// "error". Failures: "Couldn't run {program}" (caused by the system's error), the system's
// error for the run folder, the configuration or the question, "Claude Code's output was cut off",
// "Claude Code: {message}" for a failed result or the last line of standard error when no
// result came, "Claude Code stopped without answering ({exit status})". The answer's text is
// the result's (else the last assistant message's): when the tokens streamed since the last
// discard differ from it, a "discard" and the whole text as one token come before "sources".
// Blocks until the child has ended or been killed; neither it nor anything it started in its
// process group outlives the call.
Outcome answer(const Setup& setup, Quorvane& vault, std::string_view question,
               const std::optional<std::string>& resume, const ask::Sink& emit,
               const StillWanted& still_wanted = {});

// The `claude` child of a run, shared by the run and its KillOnDrop guard.
struct SharedChild {
  explicit SharedChild(process::Child c) : child(std::move(c)) {}
  std::mutex mutex;
  process::Child child;  // GUARDED_BY(mutex)
};

// Kills the child when dropped unless it was already reaped: SIGKILL to its process group
// (`claude` leads one of its own, so a launcher script's `claude` and the memory server go
// too), then up to 25 non-blocking waits 20 ms apart. Never blocks on the child beyond that.
class KillOnDrop {
 public:
  // Also makes the child one that end_all_runs ends, until dropped.
  explicit KillOnDrop(std::shared_ptr<SharedChild> child);
  KillOnDrop(const KillOnDrop&) = delete;
  KillOnDrop& operator=(const KillOnDrop&) = delete;
  ~KillOnDrop();

 private:
  std::shared_ptr<SharedChild> child_;
};

// Kills the `claude` of every run under way, with all it started, without waiting: for the
// program's exit, which does not wait for the asks' workers to drop their guards. Each run then
// ends as one whose output ended early. Any thread.
void end_all_runs();

// The state of one run while its output is read, one line at a time.
class Run {
 public:
  // How the `result` line ended the run.
  struct Result {
    bool succeeded = false;
    // The answer text on success, the failure message otherwise.
    std::string text;
  };

  // Reads one output line (valid UTF-8, without its line end) and returns the events it
  // produces, in order. A line that is not JSON or has no known type produces nothing.
  std::vector<ask::Event> read_line(Quorvane& vault, std::string_view line);

  // The answer text: the result's text trimmed, else (a successful result without text) the
  // text of the last assistant message, trimmed.
  std::string answer_text() const;
  // What makes the page's text, the tokens since the last discard, equal `answer`: nothing
  // when it already is (but for white space around it), else a "discard" (when text was
  // streamed) and the answer as one token. Claude Code repeats a request whose stream broke
  // off without streaming it again, so its tokens can stop short of the answer it gives.
  std::vector<ask::Event> settle(std::string_view answer);

  const std::optional<Result>& result() const { return result_; }
  const std::optional<std::string>& session_id() const { return session_id_; }
  ask::Seen& seen() { return seen_; }

 private:
  void system_line(const nlohmann::json& value, std::vector<ask::Event>& events);
  void tool_call(Quorvane& vault, const nlohmann::json& use, std::vector<ask::Event>& events);
  void tool_result(Quorvane& vault, const nlohmann::json& result,
                   std::vector<ask::Event>& events);

  // Tool-use id of each call seen to the tool's short name.
  std::map<std::string, std::string> tool_names_;
  ask::Seen seen_;
  std::optional<std::string> session_id_;
  std::optional<Result> result_;
  // The text of the tokens sent since the last discard.
  std::string streamed_;
  // The id and the text items, so far, of the latest assistant message (Claude Code may
  // print one message as several lines).
  std::string message_id_;
  std::string message_text_;
};

// The line that resumes the agent session in a terminal: "{program} --resume {id}
// --mcp-config "{configuration}"", plus " --model {model}" for a model that is not blank. The
// program is its bare name when `find` locates it again from that name, else its path in
// double quotes. Paths are double-quoted with ", $, ` and \ escaped; an id or model holding
// anything but letters, digits and "._:/=+@,-" (or nothing at all) is single-quoted.
std::string resume_command(const Setup& setup, const std::filesystem::path& mcp_json,
                           std::string_view session_id);

// The notes a search_memory result names: the content as a string or as the joined "text"
// items of an array, parsed as a JSON array of hits whose "note_id" values are looked up, each
// distinct id once, in order. Anything else gives no notes. Never fails.
std::vector<index::NoteSummary> search_notes(const nlohmann::json& content, Quorvane& vault);

// The last line of the text that is not blank, untrimmed; the whole text when there is none.
std::string last_line(std::string_view text);

}  // namespace quorvane::app::claude_code
