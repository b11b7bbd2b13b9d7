// JSON forms of the ask engine's records.
#include "core/ask/records.h"

#include <nlohmann/json.hpp>

namespace quorvane::ask {
namespace {

// Gathers the call operators of several lambdas into one object, so that std::visit picks a lambda
// by the type the variant holds. With no catch-all among them, a kind added to the variant without
// its own lambda fails to compile.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Lets Overload{...} deduce its template arguments from the lambdas, whose types have no names to
// write.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

std::string_view Event::kind() const {
  // The views point at string literals, so they stay valid after the event is gone.
  return std::visit(Overload{[](const Step&) { return std::string_view("step"); },
                             [](const Lit&) { return std::string_view("lit"); },
                             [](const Token&) { return std::string_view("token"); },
                             [](const Discard&) { return std::string_view("discard"); },
                             [](const Sources&) { return std::string_view("sources"); },
                             [](const Session&) { return std::string_view("session"); },
                             [](const Done&) { return std::string_view("done"); },
                             [](const Error&) { return std::string_view("error"); }},
                    value);
}

void to_json(nlohmann::ordered_json& j, const Source& s) {
  j = nlohmann::ordered_json::object();
  j["n"] = s.n;
  j["note_id"] = s.note_id;
  j["path"] = s.path;
  j["title"] = s.title;
}

void to_json(nlohmann::ordered_json& j, const Session& s) {
  j = nlohmann::ordered_json::object();
  j["agent"] = s.agent;
  j["id"] = s.id;
  // Both arms must have one type, hence the explicit wrapping. Writing null keeps the key present
  // when there is no resume command.
  j["resume"] = s.resume ? nlohmann::ordered_json(*s.resume) : nlohmann::ordered_json(nullptr);
}

void to_json(nlohmann::ordered_json& j, const Event& e) {
  // "kind" goes in first so that it leads the object; ordered_json keeps insertion order.
  j = nlohmann::ordered_json::object();
  j["kind"] = e.kind();
  std::visit(Overload{[&](const Event::Step& s) { j["label"] = s.label; },
                      [&](const Event::Lit& l) { j["trace"] = l.trace; },
                      [&](const Event::Token& t) { j["text"] = t.text; },
                      [](const Event::Discard&) {},
                      [&](const Event::Sources& s) { j["notes"] = s.notes; },
                      [&](const Session& s) {
                        // The session is converted on its own first, then its members are copied
                        // up into j, so agent, id and resume stand beside kind instead of inside a
                        // nested object.
                        nlohmann::ordered_json fields = s;
                        for (auto& [key, value] : fields.items()) j[key] = value;
                      },
                      [](const Event::Done&) {},
                      [&](const Event::Error& er) { j["message"] = er.message; }},
             e.value);
}

std::optional<std::string> event_json(const Event& e) {
  try {
    const nlohmann::ordered_json j = e;
    // An indent of -1 puts everything on one line. The strict handler throws on invalid UTF-8
    // instead of replacing or dropping bytes, and the catch below turns that into an empty result.
    return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::ordered_json::exception&) {
    return std::nullopt;  // text that is not UTF-8: the event cannot be delivered
  }
}

}  // namespace quorvane::ask
