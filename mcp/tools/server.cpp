// The tool table, the call glue and the handlers that read and search notes.
#include "mcp/tools/server.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "mcp/entry.h"

namespace quorvane::mcp {

// The adjacent literals join into one line, so each piece but the last has to end in a space. The
// text names tools and the supersedes argument, and those must match the names in tool_router and
// the records.
const std::string_view kInstructions =
    "Quorvane is the user's long-term memory, shared between the user and agents. You manage "
    "three folders for the user: memory/ (things worth remembering), decisions/ (ADRs) and "
    "facts/ (stable facts, one per note). The user sees them read-only in the app and relies on "
    "you to keep them right. Call wake_up at the start of a session for current facts, "
    "decisions, recent memories and facts due for a recheck, unless a Quorvane briefing was "
    "already given at session start. Use search_memory before answering questions about the "
    "user, their projects or past decisions. Save anything worth remembering with write_memory, "
    "keeping the original wording. Record key decisions with record_decision and stable facts "
    "with add_fact, always with a source. Facts and decisions are never edited: when one "
    "changes, supersede it (record_decision or add_fact with supersedes); when one no longer "
    "applies and nothing replaces it, retire the fact (retire_fact) or deprecate the decision "
    "(deprecate_decision). When a fact is due or in doubt, check it and call revalidate_fact. "
    "The user's other folders are their own notes: read them freely but never change them.";

namespace {

// Put before the reader's own text, as in "failed to deserialize parameters: missing field `id`".
constexpr std::string_view kDeserializeFailure = "failed to deserialize parameters: ";

// Builds the shape clients expect, for example
// {"content":[{"type":"text","text":"..."}],"isError":false}. The array is made explicitly so that
// the single item stays inside a list.
Json tool_result(std::string text, bool is_error) {
  Json item = {{"type", "text"}, {"text", std::move(text)}};
  return Json{{"content", Json::array({std::move(item)})}, {"isError", is_error}};
}

// Looks into strings and, by recursion, into arrays. Objects need no search: it runs after the
// reader, which refuses an object where text is expected.
bool holds_nul(const Json& value) {
  if (value.is_string()) return value.get_ref<const std::string&>().find('\0') != std::string::npos;
  if (value.is_array())
    return std::any_of(value.begin(), value.end(), [](const Json& v) { return holds_nul(v); });
  return false;
}

// The first of the record's fields whose text holds a NUL character. Such a character would be
// written into the note and from there into every briefing and search result; no client means
// it, so the call is refused before anything is written.
std::optional<std::string_view> field_with_nul(std::span<const tools::Field> fields,
                                               const Json& arguments) {
  // Null arguments are valid for a record without required fields and hold no text to check.
  if (!arguments.is_object()) return std::nullopt;
  // Goes by the record's list and not by the client's members, so unknown members are ignored, as
  // the reader does. If both content and title of a memory hold a NUL, content is named because it
  // is listed first.
  for (const tools::Field& field : fields) {
    auto it = arguments.find(field.key);
    if (it != arguments.end() && holds_nul(*it)) return field.key;
  }
  return std::nullopt;
}

// The call glue of a tool: reads its record, then runs its handler.
template <class Params, rpc::CallResult<Json> (Server::*Handler)(Params)>
Server::Tool make_tool(std::string_view name, std::string_view description) {
  // One schema per instantiation, built on first use; that initialization is thread-safe. The Tool
  // keeps only the pointer, which stays valid after the table holding it is gone.
  static const Json schema = tools::input_schema(Params::kFields);
  // The lambda captures nothing: record and handler are fixed by the template and the server comes
  // in as an argument, so the table belongs to no particular Server.
  return Server::Tool{
      name, description, &schema,
      [](Server& server, const Json& arguments) -> rpc::CallResult<Json> {
        // Has to come first: the NUL check and from both rely on arguments whose kinds have been
        // verified.
        auto values = tools::read_arguments(Params::kFields, arguments);
        if (!values) {
          // Arguments of the wrong form are a protocol error, unlike failures of the operation
          // itself, which come back as a tool result.
          return std::unexpected(rpc::CallError{
              rpc::kInvalidParams, std::string(kDeserializeFailure) + values.error(), {}});
        }
        // The arguments are well formed at this point, so the refusal is a tool result with
        // isError true, and the handler does not run.
        if (auto key = field_with_nul(Params::kFields, arguments))
          return respond_error(Error::invalid(fmt::format("`{}` holds a NUL character", *key)));
        return (server.*Handler)(Params::from(*values));
      }};
}

}  // namespace

rpc::ServerInfo Server::get_info() {
  // The views are copied into strings, so the returned info owns its text.
  return rpc::ServerInfo{std::string(kServerName), std::string(kServerVersion),
                         std::string(kInstructions)};
}

rpc::CallResult<Json> respond_json(const Json& value) {
  // The writer throws on text that is not valid UTF-8. Catching it here turns one bad note into an
  // error for that call instead of an exception passing through the handlers.
  try {
    return tool_result(value.dump(2), false);
  } catch (const Json::exception& e) {
    return std::unexpected(rpc::CallError{rpc::kInternalError, e.what(), {}});
  }
}

rpc::CallResult<Json> respond_error(const Error& error) {
  // For the protocol this is a successful call; only the isError flag tells the client that the
  // operation failed.
  return tool_result(error.message(), true);
}

// Each entry ties a record to a handler taking that same record, so a mismatched pair does not
// compile. A new tool needs a record, a handler and an entry here. Names and descriptions are
// literals, which keeps the views in Tool valid.
std::vector<Server::Tool> Server::tool_router() {
  using namespace tools;
  return {
      make_tool<WakeUpParams, &Server::wake_up>(
          "wake_up",
          "Briefing for the start of a session: current facts, accepted decisions, the most "
          "recent memories and facts due for a recheck. Call this first."),
      make_tool<SearchParams, &Server::search_memory>(
          "search_memory",
          "Search the whole cortex: memory/, decisions/, facts/ and the user's own notes. "
          "Returns the best matching notes with the matching passage, heading path and status. "
          "Current facts and accepted decisions rank higher; retired facts are hidden unless "
          "include_history is true."),
      make_tool<GetNoteParams, &Server::get_note>(
          "get_note",
          "Read a full note (Markdown with frontmatter) plus the notes it links to and the notes "
          "linking to it."),
      make_tool<WriteMemoryParams, &Server::write_memory>(
          "write_memory",
          "Save a new memory to memory/. Use for things learned, events, preferences and how-tos "
          "worth remembering across sessions."),
      make_tool<AppendParams, &Server::append_to_note>(
          "append_to_note",
          "Append a timestamped entry to an existing note in memory/ (for example a running "
          "project log)."),
      make_tool<RecordDecisionParams, &Server::record_decision>(
          "record_decision",
          "Record a key decision as a numbered ADR in decisions/. To change a past decision, "
          "record the new one with supersedes set to the old one's id."),
      make_tool<AddFactParams, &Server::add_fact>(
          "add_fact",
          "Add a stable fact to facts/ (one claim per note, with its source). To correct a fact, "
          "add the new one with supersedes set to the old fact's id; the old one is retired and "
          "kept for history."),
      make_tool<RevalidateParams, &Server::revalidate_fact>(
          "revalidate_fact",
          "Record the result of checking a fact against its source. still_true=true renews it "
          "for another review period; false with a correction supersedes it; false without one "
          "retires it."),
      make_tool<RetireParams, &Server::retire_fact>(
          "retire_fact",
          "Retire a fact that no longer holds and has no replacement. The note is kept for "
          "history."),
      make_tool<DeprecateParams, &Server::deprecate_decision>(
          "deprecate_decision",
          "Deprecate a decision that no longer applies and has no replacement (to replace one, "
          "record the new decision with supersedes). The note is kept, with the reason."),
      make_tool<RecentParams, &Server::list_recent>(
          "list_recent",
          "List the most recently updated notes, optionally in one folder (memory, decisions, "
          "facts or user)."),
      make_tool<RelatedParams, &Server::related>(
          "related", "Notes connected to a note by links, in both directions."),
  };
}

Json Server::list_tools() {
  std::vector<Tool> table = tool_router();
  // Sorts its own copy, so clients get a list that does not depend on the order of registration:
  // add_fact comes first and write_memory last.
  std::sort(table.begin(), table.end(),
            [](const Tool& a, const Tool& b) { return a.name < b.name; });
  Json list = Json::array();
  for (const Tool& t : table) {
    // The schema is copied into the list; the shared static one stays unchanged.
    list.push_back(
        Json{{"name", t.name}, {"description", t.description}, {"inputSchema", *t.input_schema}});
  }
  return list;
}

// The loop keeps the temporary table alive until the handler has returned, so the matched entry
// remains valid during the call. Names are compared exactly, including case.
rpc::CallResult<Json> Server::call_tool(std::string_view name, const Json& arguments) {
  for (const Tool& t : tool_router()) {
    if (t.name == name) return t.call(*this, arguments);
  }
  return std::unexpected(rpc::CallError{rpc::kInvalidParams, "tool not found", {}});
}

// Counts beyond what the platform can hold are as good as its largest.
static std::size_t count_value(std::uint64_t k) {
  // The minimum is taken in 64 bits, before narrowing. With a 32-bit size_t, 4294967296 becomes
  // 4294967295, where a bare cast would give 0; with a 64-bit one nothing changes.
  return static_cast<std::size_t>(std::min<std::uint64_t>(k, SIZE_MAX));
}

rpc::CallResult<Json> Server::wake_up(tools::WakeUpParams p) {
  // An unset k gives 10, 0 is raised to 1 and 500 is cut to 50.
  return respond(vault_->wake_up(count_value(std::clamp<std::uint64_t>(p.k.value_or(10), 1, 50))));
}

rpc::CallResult<Json> Server::search_memory(tools::SearchParams p) {
  index::SearchQuery query;
  // The record was passed by value, so its strings can be moved out instead of copied.
  query.text = std::move(p.query);
  query.folder = std::move(p.folder);
  // The search clamps the limit to 1..100 itself.
  query.limit = count_value(p.k.value_or(10));
  // An unset value gives 0.0, which applies no cutoff; 1.7 becomes 1.0 and -0.2 becomes 0.0.
  query.min_relevance = std::clamp(p.min_relevance.value_or(0.0), 0.0, 1.0);
  query.include_history = p.include_history.value_or(false);
  // Fixed here, as SearchParams has no field through which a client could set it.
  query.expand = false;
  return respond(vault_->search(agent_, query));
}

rpc::CallResult<Json> Server::get_note(tools::GetNoteParams p) {
  return respond(vault_->get_note(agent_, p.id));
}

rpc::CallResult<Json> Server::write_memory(tools::WriteMemoryParams p) {
  NewMemory memory;
  memory.content = std::move(p.content);
  memory.title = std::move(p.title);
  memory.kind = std::move(p.kind);
  // Moving the optional first lets value_or move the vector out instead of copying it. Absent tags
  // and an empty list end up the same.
  memory.tags = std::move(p.tags).value_or(std::vector<std::string>{});
  memory.related = std::move(p.links).value_or(std::vector<std::string>{});
  // Stays optional, so the facade can tell an unset importance from a given one.
  memory.importance = p.importance;
  memory.folder = std::move(p.project);
  return respond(vault_->write_memory(agent_, std::move(memory)));
}

rpc::CallResult<Json> Server::related(tools::RelatedParams p) {
  // Uses the full note lookup and keeps only the link parts, so an id that fails in get_note fails
  // here with the same error.
  auto view = vault_->get_note(agent_, p.id);
  // The generic respond would render the whole view, so the failure is handled by hand before view
  // is dereferenced.
  if (!view) return respond_error(view.error());
  // The note itself appears only as its summary. The members are written in this order because the
  // JSON type keeps insertion order.
  return respond_json(Json{{"note", Json(view->summary)},
                           {"links_to", Json(view->outgoing)},
                           {"linked_from", Json(view->backlinks)}});
}

rpc::CallResult<Json> Server::append_to_note(tools::AppendParams p) {
  return respond(vault_->append_to_note(agent_, p.id, p.content));
}

rpc::CallResult<Json> Server::record_decision(tools::RecordDecisionParams p) {
  // Filled by position, so the order has to follow NewDecision's own; the four texts share a type
  // and a swap would go unnoticed by the compiler.
  NewDecision decision{std::move(p.title),        std::move(p.context),
                       std::move(p.decision),     std::move(p.consequences),
                       std::move(p.alternatives), std::move(p.supersedes)};
  return respond(vault_->record_decision(agent_, decision));
}

rpc::CallResult<Json> Server::add_fact(tools::AddFactParams p) {
  // Also by position: title, supersedes and topic are all optional strings, and exchanging two of
  // them would still compile.
  NewFact fact{std::move(p.claim), std::move(p.source_ref), std::move(p.title),
               std::move(p.supersedes), std::move(p.topic)};
  return respond(vault_->add_fact(agent_, fact));
}

rpc::CallResult<Json> Server::revalidate_fact(tools::RevalidateParams p) {
  // Carries the verdict and the evidence but not the id, which goes to the facade separately.
  // Whether the fact is renewed, superseded or retired is not decided here: still_true and the
  // correction are passed on as they came.
  Revalidation check{p.still_true, std::move(p.evidence), std::move(p.correction),
                     std::move(p.correction_source)};
  return respond(vault_->revalidate_fact(agent_, p.id, check));
}

rpc::CallResult<Json> Server::retire_fact(tools::RetireParams p) {
  return respond(vault_->retire_fact(agent_, p.id, p.reason));
}

rpc::CallResult<Json> Server::deprecate_decision(tools::DeprecateParams p) {
  return respond(vault_->deprecate_decision(agent_, p.id, p.reason));
}

rpc::CallResult<Json> Server::list_recent(tools::RecentParams p) {
  std::optional<Folder> folder;
  // An empty string counts as no folder, so clients that send "" for an unused field get the
  // unrestricted list.
  if (p.folder && !p.folder->empty()) {
    folder = folder_parse(*p.folder);
    // An unknown name is reported instead of being dropped, because an unset folder would list
    // notes from everywhere and hide the typing error.
    if (!folder) return respond_error(Error::invalid("unknown folder " + *p.folder));
  }
  // Unlike wake_up, no range is applied at this point: an unset k gives 10, and a given one is
  // only fitted to the platform's size type.
  return respond(vault_->recent(folder, count_value(p.k.value_or(10))));
}

}  // namespace quorvane::mcp
