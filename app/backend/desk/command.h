// The command bridge's C++ side: one call of the page (CommandCall), its reply handle
// (Responder) and the page's per-call channels (Channel). All three may be used from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace quorvane::desk {

class Host;

// Raw bytes of a request or reply body, or of a channel message.
using Bytes = std::vector<std::uint8_t>;

// A request body or a channel message: a JSON value or raw bytes. A channel message that is a
// record goes as ordered JSON, so its keys reach the page in the order they were written
// (a plain JSON value's objects come out sorted); request bodies are never ordered.
using Payload = std::variant<nlohmann::json, Bytes, nlohmann::ordered_json>;

// What a call is answered with: a JSON value, raw bytes, or an error text (the page's call
// is rejected with that string). The JSON keeps its objects' key order, so records reach the
// page with their keys in the order they were written.
struct Reply {
  enum class Kind { Json, Bytes, Error };
  Kind kind = Kind::Json;
  nlohmann::ordered_json json;
  Bytes bytes;
  std::string error;

  static Reply of_json(nlohmann::ordered_json value) {
    return {Kind::Json, std::move(value), {}, {}};
  }
  static Reply of_bytes(Bytes value) { return {Kind::Bytes, nullptr, std::move(value), {}}; }
  static Reply of_error(std::string text) { return {Kind::Error, nullptr, {}, std::move(text)}; }
};

// The reply handle of one call. Copies share one call: the first answer is delivered, later
// ones are ignored. When the last copy goes without an answer, the call is rejected with
// "the command ended without a reply", so the page never waits forever.
class Responder {
 public:
  using Sink = std::function<void(Reply)>;

  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  // Each returns false when the call was already answered.
  bool json(nlohmann::ordered_json value) const {
    return answer(Reply::of_json(std::move(value)));
  }
  bool bytes(Bytes value) const { return answer(Reply::of_bytes(std::move(value))); }
  bool error(std::string text) const { return answer(Reply::of_error(std::move(text))); }
  bool answer(Reply reply) const {
    if (!state_ || state_->answered.exchange(true)) return false;
    state_->sink(std::move(reply));
    return true;
  }
  bool answered() const { return !state_ || state_->answered.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    ~State() {
      if (!answered.exchange(true)) sink(Reply::of_error("the command ended without a reply"));
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    Sink sink;
    std::atomic<bool> answered = false;
  };
  std::shared_ptr<State> state_;
};

// A channel the page created for a call and passed in the arguments as {"__channel": id}.
// Messages arrive in sending order. Once the page that created it has gone (reloaded or
// closed), send() returns false and delivers nothing: long-running senders stop on that.
class Channel {
 public:
  Channel(Host& host, std::uint64_t id, std::uint64_t generation)
      : host_(&host), id_(id), generation_(generation) {}

  std::uint64_t id() const { return id_; }
  std::uint64_t generation() const { return generation_; }

  bool send(nlohmann::json message) const;
  bool send(nlohmann::ordered_json message) const;
  bool send(Bytes message) const;

 private:
  Host* host_;
  std::uint64_t id_;
  std::uint64_t generation_;
};

// One call of the page.
struct CommandCall {
  // The command's name as the page sent it (percent-decoding undone).
  std::string name;
  // The JSON body, or the raw bytes when the page sent a Uint8Array.
  Payload payload;
  // The request's headers in request order, names as sent.
  std::vector<std::pair<std::string, std::string>> headers;
  Responder reply;
  // The page that made the call, as its channels need it.
  Host* host = nullptr;
  std::uint64_t generation = 0;

  // The channel `value` names ({"__channel": id} with an unsigned integer id), or nullopt.
  std::optional<Channel> channel(const nlohmann::json& value) const;
  // The first header of that name, compared without regard to ASCII case.
  std::optional<std::string> header(std::string_view name) const;
};

// The program's command handler: answers `call.reply` exactly once, now (commands that run
// on the main thread) or later from a task (Host::spawn).
using CommandHandler = std::function<void(Host&, CommandCall)>;

}  // namespace quorvane::desk
