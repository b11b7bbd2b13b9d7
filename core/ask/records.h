// The records of the ask engine: the events streamed to the page while a question is
// answered, the cited sources, the agent session of an answer written by an outside agent,
// the finished answer and the three outcomes of an engine operation. Plain values; any
// thread may use them, one thread at a time.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/trace/trace.h"

namespace quorvane::ask {

// One cited note of an answer.
struct Source {
  // The citation number, from 1, in the order of first citation.
  std::size_t n = 0;
  std::string note_id;
  std::string path;
  // The note's own title, however the citation wrote its name.
  std::string title;

  friend bool operator==(const Source&, const Source&) = default;
};

// The agent session in which an answer was written (answers by an outside agent only).
struct Session {
  // The agent's display name.
  std::string agent;
  std::string id;
  // A command line that resumes the session.
  std::optional<std::string> resume;

  friend bool operator==(const Session&, const Session&) = default;
};

// One record of the stream the page reads during an ask: a closed set of eight kinds. The
// engine sends step, lit, token, discard and sources; an outside agent's writer also
// session; only the ask command sends done or error, as the last record.
struct Event {
  // One line of progress.
  struct Step {
    std::string label;
  };
  // The notes to light on the graph: always the whole current trace.
  struct Lit {
    std::vector<trace::TraceStep> trace;
  };
  // A piece of answer text, appended to what was shown.
  struct Token {
    std::string text;
  };
  // Drop the answer text shown so far (the model went on to call tools).
  struct Discard {};
  struct Sources {
    std::vector<Source> notes;
  };
  struct Done {};
  struct Error {
    std::string message;
  };

  std::variant<Step, Lit, Token, Discard, Sources, Session, Done, Error> value;

  static Event step(std::string label) { return {Step{std::move(label)}}; }
  static Event lit(std::vector<trace::TraceStep> trace) { return {Lit{std::move(trace)}}; }
  static Event token(std::string text) { return {Token{std::move(text)}}; }
  static Event discard() { return {Discard{}}; }
  static Event sources(std::vector<Source> notes) { return {Sources{std::move(notes)}}; }
  static Event session(Session s) { return {std::move(s)}; }
  static Event done() { return {Done{}}; }
  static Event error(std::string message) { return {Error{std::move(message)}}; }

  // "step", "lit", "token", "discard", "sources", "session", "done" or "error".
  std::string_view kind() const;
};

// The event sink of every engine operation that sends events: true when the event was
// delivered and the answer goes on, false to stop. After a false answer the operation sends
// nothing more and reports Stopped. Called on the thread that runs the operation.
using Sink = std::function<bool(Event)>;

// A finished answer: its text, trimmed at both ends, and its sources numbered from 1.
struct Answer {
  std::string text;
  std::vector<Source> sources;

  friend bool operator==(const Answer&, const Answer&) = default;
};

// The sink answered false; nothing more was sent.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};
// The answer failed; the message is meant for the user.
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};

// What an engine operation ends with: answered, stopped or failed.
using Outcome = std::variant<Answer, Stopped, Failed>;

// JSON forms, keys in the order the page reads them. An event is one object whose first key
// is "kind", followed by its fields: step {label}, lit {trace}, token {text}, sources
// {notes}, session {agent, id, resume}, error {message}; discard and done have only "kind".
// A source is {n, note_id, path, title}; a session's absent resume is null.
void to_json(nlohmann::ordered_json& j, const Source& s);
void to_json(nlohmann::ordered_json& j, const Session& s);
void to_json(nlohmann::ordered_json& j, const Event& e);

// The event as one compact JSON text, as the page's channel carries it. None when it cannot
// be written (text that is not UTF-8): such an event counts as undelivered.
std::optional<std::string> event_json(const Event& e);

// Reads the `session` argument of saving an answer from its JSON text: null is no session;
// an object needs string members "agent" and "id" and may hold "resume" (absent, null or a
// string), other keys ignored; an array holds exactly agent, id and resume. Failures read
// "missing field `id`", "duplicate field `agent`", "invalid type: integer `5`, expected a
// string", "invalid length 2, expected struct Session with 3 elements", "invalid length 4,
// expected fewer elements in array", "invalid type: boolean `true`, expected struct Session",
// or the parser's own words for text that is not JSON. A key given twice is caught because
// the text is read as a stream, never as a tree.
std::expected<std::optional<Session>, std::string> read_session(std::string_view json_text);
// The same from an already parsed value, which can no longer show a repeated key.
std::expected<std::optional<Session>, std::string> read_session_value(
    const nlohmann::json& value);

}  // namespace quorvane::ask
