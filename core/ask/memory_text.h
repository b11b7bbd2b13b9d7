// The body of a saved answer: the question, the answer, the cited notes as wiki links and
// the agent session it was written in. Pure; any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ask/records.h"

namespace quorvane::ask {

// "Asked: {question}\n\n{answer}\n", each trimmed; then, for cited titles, "\nSources:\n" and
// one "- [[{title}]]\n" per title (trimmed, in order, duplicates kept); then, for a session,
// "\n{agent} session: `{id}`\n" and, when it has a resume command, "\nResume it in a
// terminal:\n\n```\n{resume}\n```\n". Session fields are written untrimmed. Never fails.
std::string memory_text(std::string_view question, std::string_view answer,
                        std::span<const std::string> titles, const std::optional<Session>& session);

}  // namespace quorvane::ask
