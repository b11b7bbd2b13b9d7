/*
 * Builds the body of a saved answer by appending to one string in a fixed order: question, answer,
 * then the optional source list and session block.
 */
#include "core/ask/memory_text.h"

#include "core/util/unicode.h"

namespace quorvane::ask {

std::string memory_text(std::string_view question, std::string_view answer,
                        std::span<const std::string> titles,
                        const std::optional<Session>& session) {
  std::string out = "Asked: ";
  out += util::trim(question);
  out += "\n\n";
  out += util::trim(answer);
  out += '\n';
  if (!titles.empty()) {
    out += "\nSources:\n";
    for (const std::string& title : titles) {
      out += "- [[";
      out += util::trim(title);
      out += "]]\n";
    }
  }
  // Like the source list, this block starts with its own line feed, so a blank line sets it off
  // whether or not there were sources.
  if (session) {
    out += '\n';
    out += session->agent;
    out += " session: `";
    out += session->id;
    out += "`\n";
    if (session->resume) {
      out += "\nResume it in a terminal:\n\n```\n";
      out += *session->resume;
      out += "\n```\n";
    }
  }
  return out;
}

}  // namespace quorvane::ask
