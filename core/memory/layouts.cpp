// The texts of decision and fact notes, deprecations, memory appends and verification logs.
// Front matter goes through note::set_fields on an empty text, so values that plain YAML
// would misread are quoted exactly as everywhere else in the cortex.
#include "core/memory/layouts.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "core/cortex/names.h"
#include "core/index/review.h"
#include "core/note/edit.h"
#include "core/util/unicode.h"

namespace quorvane::memory {

// Starting from a fresh object discards whatever j held, and ordered_json keeps insertion order,
// so the keys are written in the order assigned here.
void to_json(nlohmann::ordered_json& j, const Briefing& b) {
  j = nlohmann::ordered_json::object();
  j["facts"] = b.facts;
  j["decisions"] = b.decisions;
  j["recent_memories"] = b.recent_memories;
  j["facts_due"] = b.facts_due;
}

// An absent agent means a human. A present one is prefixed, so "x" gives "agent:x", and an empty
// but present string still counts as an agent.
std::string author(const std::optional<std::string>& agent) {
  return agent ? "agent:" + *agent : std::string("human");
}

// Drops the folders and one ".md" ending in any letter case: "decisions/0007-use-x.MD" gives
// "0007-use-x". Other extensions stay.
std::string note_stem(std::string_view path) {
  const auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The size test must come first: on a shorter name the unsigned subtraction would wrap and
  // substr would throw.
  if (name.size() >= 3 && util::ascii_lower(name.substr(name.size() - 3)) == ".md") {
    name.remove_suffix(3);
  }
  return std::string(name);
}

// Four digits is a minimum width, not a limit: 7 becomes "0007", while 12345 keeps all five
// digits.
std::string decision_path(std::uint32_t number, std::string_view title) {
  return fmt::format("decisions/{:04}-{}.md", number, slug(title));
}

// The title is trimmed once, up front, so the front matter and the heading carry the same text.
std::string decision_note(const Stamp& stamp, const NewDecision& decision,
                          const std::optional<Replaced>& supersedes) {
  const std::string_view title = util::trim(decision.title);
  note::Fields fields = {
      {"id", stamp.id},
      {"title", std::string(title)},
      {"status", "accepted"},
      {"date", stamp.today},
      {"created", stamp.now},
      {"updated", stamp.now},
      {"source", "agent:" + stamp.agent},
  };
  // Has to happen before set_fields, which turns the list into front matter; the replaced note's
  // id goes here, while its link goes at the end of the body.
  if (supersedes) fields.emplace_back("supersedes", supersedes->id);
  std::string text = note::set_fields("", fields);
  text += fmt::format("\n# {}\n\n## Context\n\n{}\n\n## Decision\n\n{}\n\n## Consequences\n\n{}\n",
                      title, util::trim(decision.context), util::trim(decision.decision),
                      util::trim(decision.consequences));
  // Missing and blank alternatives are treated alike, so no empty section is written.
  if (decision.alternatives && !util::trim(*decision.alternatives).empty()) {
    text += fmt::format("\n## Alternatives considered\n\n{}\n", util::trim(*decision.alternatives));
  }
  if (supersedes) text += fmt::format("\nSupersedes [[{}]].\n", note_stem(supersedes->path));
  return text;
}

// Unlike in decision_note, the title is used exactly as passed; only the claim and the source
// reference are trimmed. A new fact counts as verified on the day it is written, by the agent that
// wrote it.
std::string fact_note(const Stamp& stamp, std::string_view title, const NewFact& fact,
                      const std::optional<Replaced>& supersedes) {
  const std::string by = "agent:" + stamp.agent;
  note::Fields fields = {
      {"id", stamp.id},
      {"title", std::string(title)},
      {"status", "valid"},
      {"source_ref", std::string(util::trim(fact.source_ref))},
      {"verified", stamp.today},
      {"verified_by", by},
      {"review_every", "180d"},
      {"valid_from", stamp.today},
      {"created", stamp.now},
      {"updated", stamp.now},
      {"source", by},
  };
  if (supersedes) fields.emplace_back("supersedes", supersedes->id);
  std::string text = note::set_fields("", fields);
  text += fmt::format("\n# {}\n\n{}\n", title, util::trim(fact.claim));
  if (supersedes) text += fmt::format("\nCorrects [[{}]].\n", note_stem(supersedes->path));
  return text;
}

// Trimming the end first leaves exactly one blank line before the heading, however the note ended.
// Each call adds another section.
std::string with_deprecated_section(std::string_view text, std::string_view today,
                                    const std::optional<std::string>& agent,
                                    std::string_view reason) {
  return fmt::format("{}\n\n## Deprecated\n\n{}{}{}{}{}\n", util::trim_end(text), today, kSeparator,
                     author(agent), kSeparator, util::trim(reason));
}

// Existing text is kept byte for byte; a line feed is added only if the last line lacks one, so
// "a" and "a\n" give the same result.
std::string with_append_block(std::string_view text, std::string_view now,
                              const std::optional<std::string>& agent, std::string_view content) {
  std::string out(text);
  if (out.empty() || out.back() != '\n') out += '\n';
  out += fmt::format("\n### {}{}{}\n\n{}\n", now, kSeparator, author(agent), util::trim(content));
  return out;
}

std::string append_log_on(std::string_view text, std::string_view today, std::string_view entry,
                          const std::optional<std::string>& agent) {
  std::string out(util::trim_end(text));
  // The whole heading line, so "## Verification log (old)" or the heading as the note's very
  // last line (no line feed after it once trimmed) does not count as the section.
  if (out.find("\n## Verification log\n") == std::string::npos) out += "\n\n## Verification log\n";
  // Right after a new heading this leaves a blank line before the first entry. On later calls the
  // trimmed text ends with the previous entry, so the same line feed puts the new one directly
  // below it.
  out += fmt::format("\n- {}{}{}{}{}\n", today, kSeparator, author(agent), kSeparator, entry);
  return out;
}

// Supplies the current date; append_log_on takes it as an argument, so its result depends on its
// arguments alone.
std::string append_log(std::string_view text, std::string_view entry,
                       const std::optional<std::string>& agent) {
  return append_log_on(text, index::today(), entry, agent);
}

}  // namespace quorvane::memory
