// The note tools of the agent loop.
#include "core/ask/internal/note_tools.h"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/ask/search.h"
#include "core/index/passage.h"
#include "core/note/front_matter.h"
#include "core/util/unicode.h"

namespace quorvane::ask::internal {
namespace {

constexpr double kToolMinRelevance = 0.3;
constexpr std::size_t kSnippetChars = 300;
constexpr std::size_t kBodyChars = 4000;

// A snippet on one line: the full-text match markers (U+0002, U+0003) removed, white-space
// runs collapsed to one space, trimmed, then cut.
std::string snippet_line(std::string_view snippet) {
  std::string out;
  bool pending_space = false;
  std::size_t i = 0;
  while (i < snippet.size()) {
    const std::size_t at = i;
    const char32_t c = util::next_char(snippet, i);
    if (c == U'\u0002' || c == U'\u0003') continue;
    if (util::is_whitespace(c)) {
      // White space is only noted here and written before the next visible character, so trailing
      // runs are never written, and runs before any output are dropped. Markers leave the flag
      // alone, so a space on both sides of a marker still gives one space.
      pending_space = !out.empty();
      continue;
    }
    if (pending_space) out.push_back(' ');
    pending_space = false;
    out.append(snippet.substr(at, i - at));
  }
  // Cutting last keeps markers and repeated spaces from using up the limit.
  return index::cut(out, kSnippetChars);
}

// Lists the hits in the given order, numbered from 1. A status appears only when it is set and is
// neither accepted nor valid, and a heading path only when it differs from the title, so a plain
// hit reads "1. Plan (notes/Plan.md)" above its snippet.
std::string search_text(std::span<const index::SearchHit> hits) {
  std::string out;
  for (std::size_t i = 0; i < hits.size(); ++i) {
    const auto& h = hits[i];
    std::string status;
    if (h.status && *h.status != "accepted" && *h.status != "valid")
      status = fmt::format(" [{}]", *h.status);
    std::string heading;
    if (h.heading_path != h.title) heading = fmt::format(" \u203a {}", h.heading_path);
    out += fmt::format("{}. {}{} ({}){}\n   {}\n", i + 1, h.title, status, h.path, heading,
                       snippet_line(h.snippet));
  }
  return out;
}

// The label is made before the query is checked, so an empty query still gives a step to show; it
// returns without searching or touching the ledger.
ToolRun run_search(Quorvane& q, const Caller& caller, const ToolCall& call, Seen& seen) {
  const std::string query = argument(call.input, "query");
  ToolRun run{fmt::format("Searching \u201c{}\u201d", query), {}};
  if (query.empty()) {
    run.text = "Give a query to search for.";
    return run;
  }
  const auto hits = search(q, caller, query, kToolMinRelevance);
  std::vector<index::NoteSummary> notes;
  for (const auto& h : hits) {
    // The ledger takes note summaries, so each hit is looked up again. A hit whose lookup fails
    // stays in the result text but not in the ledger, and later notes move up: if the second of
    // three fails, the third is entered at position 1 with weight 0.45 * 0.93 = 0.4185.
    if (auto found = q.find_note(caller, h.note_id); found && *found) notes.push_back(**found);
  }
  seen.searched(notes);
  run.text = hits.empty() ? "No notes match. Try other words." : search_text(hits);
  return run;
}

std::string joined_titles(const std::vector<index::NoteSummary>& notes) {
  if (notes.empty()) return "none";
  std::string out;
  for (const auto& n : notes) {
    if (!out.empty()) out += "; ";
    out += n.title;
  }
  return out;
}

// Serves both read_note and links, which differ only in the label and text they return: either way
// the note is looked up by the same argument and entered as opened with weight 1.0.
ToolRun run_note(Quorvane& q, const Caller& caller, const ToolCall& call, Seen& seen,
                 bool read) {
  const std::string name = argument(call.input, "note");
  auto view = q.get_note(caller, name);
  if (!view) {
    // Not found, an attachment, a read error: the model is sent to search instead.
    return {fmt::format("Looking for \u201c{}\u201d", name),
            fmt::format("There is no note called \u201c{}\u201d. Search for it.", name)};
  }
  const auto& s = view->summary;
  seen.opened(s);
  const std::string links = fmt::format("Links to: {}\nLinked from: {}",
                                        joined_titles(view->outgoing),
                                        joined_titles(view->backlinks));
  if (!read) {
    return {fmt::format("Following links from {}", s.title),
            fmt::format("{} ({})\n{}", s.title, s.path, links)};
  }
  std::string header = fmt::format("# {}\nPath: {}", s.title, s.path);
  if (s.status) header += fmt::format("\nStatus: {}", *s.status);
  if (s.updated) header += fmt::format("\nUpdated: {}", *s.updated);
  if (!view->tags.empty()) header += fmt::format("\nTags: {}", fmt::join(view->tags, ", "));
  // Only the body is cut, after the front matter is split off and the ends trimmed, so the header
  // and the link lines still reach the model when the note is long.
  const std::string body =
      index::cut(util::trim(note::split(view->content).body), kBodyChars);
  return {fmt::format("Reading {}", s.title), fmt::format("{}\n\n{}\n\n{}", header, body, links)};
}

}  // namespace

std::string argument(const nlohmann::json& input, std::string_view name) {
  // A view into input, copied only on return. It stays empty when no string is found, which
  // run_search answers by asking for a query.
  std::string_view value;
  if (input.is_object()) {
    // A member of the right name that is not a string does not end the lookup: asked for query,
    // {"limit": 5, "query": 7, "text": "trip"} gives trip.
    if (auto it = input.find(name); it != input.end() && it->is_string()) {
      value = it->get_ref<const std::string&>();
    } else {
      // nlohmann::json keeps object keys sorted, so this is the first in sorted key order.
      for (const auto& member : input) {
        if (member.is_string()) {
          value = member.get_ref<const std::string&>();
          break;
        }
      }
    }
  } else if (input.is_string()) {
    value = input.get_ref<const std::string&>();
  }
  return std::string(util::trim(value));
}

ToolRun run_tool(Quorvane& q, const Caller& caller, const ToolCall& call, Seen& seen) {
  if (call.name == "search") return run_search(q, caller, call, seen);
  if (call.name == "read_note") return run_note(q, caller, call, seen, true);
  if (call.name == "links") return run_note(q, caller, call, seen, false);
  // An unknown name leaves the ledger untouched and comes back as text the model can react to.
  return {fmt::format("Tried \u201c{}\u201d", call.name),
          fmt::format("There is no tool called \u201c{}\u201d.", call.name)};
}

}  // namespace quorvane::ask::internal
