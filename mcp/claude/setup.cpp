// setup claude-code: reading the words, the connect and disconnect runs, and the texts they
// print. The order of a connect matters: the registration comes first, so a failing `claude`
// leaves the settings file and the skill as they were.
#include "mcp/claude/setup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "core/util/unicode.h"
#include "mcp/claude/claude_run.h"
#include "mcp/claude/settings_edit.h"
#include "mcp/entry.h"

namespace quorvane::mcp::claude {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kUsage =
    "usage: quorvane-mcp setup claude-code --cortex <path> [--scope user|local] [--remove]\n"
    "\n"
    "Connects Claude Code to a cortex: registers the MCP server, adds hooks that\n"
    "load the briefing at session start and remind the agent to save its work,\n"
    "the /quorvane-save skill, and permission for the quorvane tools.\n"
    "  --scope user   every project on this machine (default)\n"
    "  --scope local  only the project in the current directory\n"
    "  --remove       undo it";

// Written whole to SKILL.md on each connect that gets that far, so changes made by hand in the
// installed file are lost. The name in its front matter repeats kSkillName, which also names the
// folder and the slash command in the report; change them together.
constexpr std::string_view kSkill =
    "---\n"
    "name: quorvane-save\n"
    "description: Save what this session learned to Quorvane, the user's long-term memory. Use "
    "when the user asks to save, remember or wrap up, or before a session ends or is cleared.\n"
    "---\n"
    "\n"
    "# Save this session to Quorvane\n"
    "\n"
    "Review this session and save to Quorvane (the `quorvane` MCP server) what a future session "
    "would need and can't get from the code or git history.\n"
    "\n"
    "1. **Search first** with `search_memory`, so that you extend or supersede existing notes "
    "instead of writing duplicates.\n"
    "2. **Save:**\n"
    "   - Key decisions, with their context, the alternatives and the reasons: "
    "`record_decision`. Change an earlier decision by recording the new one with `supersedes`; "
    "drop one that nothing replaces with `deprecate_decision` and the reason.\n"
    "   - Insights, gotchas, non-obvious causes of bugs, how-tos, events and the user's "
    "preferences: `write_memory` with a `kind` (`insight`, `howto`, `event`, `preference`). "
    "Keep the user's wording where it matters. Add to an existing memory with "
    "`append_to_note`.\n"
    "   - Stable facts about the project, the toolchain or the user, one claim each, with a "
    "source (a file path, commit, URL or \"user said on <date>\"): `add_fact`. Correct a fact "
    "by adding the new one with `supersedes`.\n"
    "   - A fact you found out of date, or confirmed: `revalidate_fact`.\n"
    "3. **Skip** what the code, git history or project documents already say, and details that "
    "only mattered to this conversation.\n"
    "\n"
    "Finish with a short list of what you saved, or say that nothing was worth keeping.\n";

// Serves both as the client word that setup accepts and as the --agent value in the registration
// and the session-start hook.
constexpr std::string_view kClient = "claude-code";
constexpr std::string_view kSkillName = "quorvane-save";

std::string shown(const fs::path& p) { return util::lossy(p.string()); }

// cortex has no value until the environment or --cortex gives one, and connect alone insists on
// it, so --remove works without a cortex.
struct Words {
  std::optional<std::string> cortex;
  Scope scope = Scope::User;
  bool remove = false;
  bool help = false;
};

Outcome<Words> read_words(std::span<const std::string> words) {
  Words w;
  // Read before the words, so that a --cortex among them overrides it.
  if (const char* env = std::getenv("QUORVANE_CORTEX")) w.cortex = env;
  if (words.empty()) return std::unexpected(failure(std::string(kUsage)));
  std::optional<std::string> client;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    // Returns at once: words after the help option aren't looked at and no client is needed, but a
    // mistake in an earlier word has already failed.
    if (word == "-h" || word == "--help") {
      w.help = true;
      return w;
    }
    if (word == "--scope") {
      if (i + 1 >= words.size() || (words[i + 1] != "user" && words[i + 1] != "local")) {
        return std::unexpected(failure("--scope is user or local"));
      }
      w.scope = words[++i] == "user" ? Scope::User : Scope::Local;
    } else if (word == "--cortex") {
      if (i + 1 >= words.size()) return std::unexpected(failure("--cortex needs a path"));
      w.cortex = words[++i];
    } else if (word == "--remove") {
      w.remove = true;
    } else if (client.has_value() || word.starts_with('-')) {
      // The client may stand before, between or after the options, but once; a second bare word
      // lands here, as does an unknown option.
      return std::unexpected(failure(fmt::format("unknown argument {}\n\n{}", word, kUsage)));
    } else {
      client = word;
    }
  }
  if (!client) return std::unexpected(failure(std::string(kUsage)));
  if (*client != kClient) {
    return std::unexpected(
        failure(fmt::format("unknown client {}; supported: {}", *client, kClient)));
  }
  return w;
}

// Asks Linux for the running binary instead of using argv[0], which may be a bare name found on
// PATH; the hooks and the registration need the full path.
Outcome<fs::path> own_path() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(under("finding quorvane-mcp's own path", failure(ec.message())));
  return p;
}

void print(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Checks its input first, then changes things in the order registration, settings, skill, and
// returns at the first failure. Steps already done aren't undone, so after a failed skill write
// the hooks are in place. The report is printed last, so a failure prints nothing.
Outcome<void> connect(const Words& w, const fs::path& program, const fs::path& settings,
                      const fs::path& skill_dir) {
  if (!w.cortex) return std::unexpected(failure("pass --cortex <path> or set QUORVANE_CORTEX"));
  const fs::path expanded = QV_TRY(expand_home(fs::path(*w.cortex)));
  // The registration and the hook line are used later from other folders, where a relative path
  // such as "notes" would mean something else.
  const fs::path cortex = QV_TRY(absolute_by_text(expanded));
  std::error_code ec;
  if (!fs::is_directory(cortex, ec)) {
    return std::unexpected(failure(fmt::format("{} is not a folder", shown(cortex))));
  }

  const std::string scope(scope_word(w.scope));
  claude_mcp_remove(scope);
  // These words reach claude without a shell, so the paths go in unquoted; quotes from shell_word
  // would become part of them. What follows "--" is the server's command line, not options of
  // claude.
  const std::string add_words[] = {"mcp",         "add",     "quorvane",          "--scope",
                                   scope,         "--",      shown(program),      "--cortex",
                                   shown(cortex), "--agent", std::string(kClient)};
  bool registered = false;
  // A run that ends badly stops the connect and passes on the program's stderr. A claude that
  // wasn't found lets it go on with registered false, and the report then gives a command to
  // paste. Other failures to run it stop the connect.
  auto ran = run_claude(add_words);
  if (ran) {
    if (!ran->success) {
      return std::unexpected(
          failure(fmt::format("`claude mcp add` failed: {}", util::trim(util::lossy(ran->err)))));
    }
    registered = true;
  } else if (!ran.error().not_found) {
    return std::unexpected(under("running claude", failure(ran.error().message)));
  }

  // Hook commands are shell text, unlike the words above, so both paths are quoted. Program
  // /opt/q/quorvane-mcp and cortex /n give "/opt/q/quorvane-mcp hook session-start --cortex /n
  // --agent claude-code". The " hook " after the program name marks the entry as ours; without it
  // a later run couldn't find it to replace or remove.
  const std::string hook_prefix = fmt::format("{} hook", shell_word(program));
  const std::string start_line = fmt::format("{} session-start --cortex {} --agent {}", hook_prefix,
                                             shell_word(cortex), kClient);
  const std::string stop_line = fmt::format("{} stop", hook_prefix);
  QV_TRY(edit_settings(settings, [&](Document& doc) { connect_edit(doc, start_line, stop_line); }));

  fs::create_directories(skill_dir, ec);
  if (ec) return std::unexpected(failure(ec.message()));
  if (auto written = replace_file(skill_dir / "SKILL.md", kSkill); !written) {
    return std::unexpected(failure(written.error()));
  }

  std::string report =
      fmt::format("Connected Claude Code ({} scope) to {}\n", scope, shown(cortex));
  if (registered) {
    report += fmt::format("  MCP server   quorvane -> {}\n", shown(program));
  } else {
    report += "  MCP server   `claude` wasn't found on PATH; register it yourself:\n";
    // Meant for pasting into a shell, hence shell_word here, while the rest of the report uses
    // shown.
    report += fmt::format(
        "               claude mcp add quorvane --scope {} -- {} --cortex {} --agent {}\n", scope,
        shell_word(program), shell_word(cortex), kClient);
  }
  report +=
      fmt::format("  hooks        briefing at session start, save reminder after edits ({})\n",
                  shown(settings));
  report += fmt::format("  skill        /{}\n", kSkillName);
  report += fmt::format("  permission   {} tools run without asking\n", kPermissionRule);
  report += "Start a new Claude Code session to use it.\n";
  if (in_build_target(program)) {
    report +=
        "  note         this quorvane-mcp lies in a build's target folder; rebuilding fails while "
        "Claude Code runs it. Copy it elsewhere (for example onto your PATH) and run setup from "
        "there.\n";
  }
  print(report);
  return {};
}

// Needs neither a cortex nor the program's path. A settings file that can't be edited stops it
// before the skill is touched, and a skill folder that doesn't exist is skipped without an error.
Outcome<void> disconnect(Scope scope, const fs::path& settings, const fs::path& skill_dir) {
  claude_mcp_remove(scope_word(scope));
  QV_TRY(edit_settings(settings, remove_edit));
  std::error_code ec;
  if (fs::exists(fs::status(skill_dir, ec))) {
    // A link in the skill's place goes itself; the folder it points at is not ours to empty.
    if (fs::is_symlink(fs::symlink_status(skill_dir, ec))) {
      fs::remove(skill_dir, ec);
    } else {
      fs::remove_all(skill_dir, ec);
    }
    if (ec) {
      return std::unexpected(
          under(fmt::format("removing {}", shown(skill_dir)), failure(ec.message())));
    }
  }
  print(fmt::format("Disconnected Claude Code ({} scope) from Quorvane.\n", scope_word(scope)));
  return {};
}

}  // namespace

std::string_view scope_word(Scope scope) { return scope == Scope::User ? "user" : "local"; }

std::string_view settings_file_name(Scope scope) {
  return scope == Scope::User ? "settings.json" : "settings.local.json";
}

std::string_view setup_usage() { return kUsage; }

std::string_view skill_text() { return kSkill; }

Outcome<fs::path> claude_dir(Scope scope) {
  if (scope == Scope::User) {
    if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR")) return fs::path(dir);
    return QV_TRY(expand_home("~")) / ".claude";
  }
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return std::unexpected(failure(ec.message()));
  return cwd / ".claude";
}

// Help returns before any path is looked up. The program's own path is found for a disconnect too,
// though connect alone uses it, so a failure there stops both.
Outcome<void> setup(std::span<const std::string> words) {
  const Words w = QV_TRY(read_words(words));
  if (w.help) {
    print(fmt::format("{}\n", kUsage));
    return {};
  }
  const fs::path program = QV_TRY(own_path());
  const fs::path settings = QV_TRY(claude_dir(w.scope)) / settings_file_name(w.scope);
  const fs::path skill_dir = QV_TRY(claude_dir(w.scope)) / "skills" / kSkillName;
  if (w.remove) return disconnect(w.scope, settings, skill_dir);
  return connect(w, program, settings, skill_dir);
}

std::string shell_word(const fs::path& path) {
  const std::string text = util::lossy(path.string());
  bool bare = true;
  for (const char c : text) {
    // Spelled out as ranges instead of isalnum, so the locale has no say and the bytes of a
    // non-ASCII letter fall outside and get quoted.
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '.' || c == '_' || c == '-' || c == ':' || c == '~';
    if (!plain) {
      bare = false;
      break;
    }
  }
  if (bare) return text;
  std::string word = "'";
  for (const char c : text) {
    if (c == '\'') {
      // No escape works inside single quotes, so the quote is closed, an escaped one added and a
      // new one opened: /it's becomes '/it'\''s'.
      word += "'\\''";
    } else {
      word += c;
    }
  }
  word += '\'';
  return word;
}

bool in_build_target(const fs::path& path) {
  bool after_target = false;
  for (const auto& part : path) {
    const std::string name = part.string();
    if (after_target && (name == "debug" || name == "release")) return true;
    // Set anew for each component, so the flag speaks for the one just before: target/x/release
    // gives false, target/target/release gives true.
    after_target = name == "target";
  }
  return false;
}

Outcome<fs::path> absolute_by_text(const fs::path& path) {
  const std::string text = path.string();
  if (text.empty()) return std::unexpected(failure("cannot make an empty path absolute"));
  std::string base;
  // For an absolute path rest keeps its leading slashes; they yield empty parts, which the loop
  // drops, since base already stands for them.
  std::string_view rest = text;
  if (text.starts_with('/')) {
    // POSIX leaves a path that starts with exactly two slashes to the system; keep them.
    base = text.starts_with("//") && !text.starts_with("///") ? "//" : "/";
  } else {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec) return std::unexpected(failure(ec.message()));
    base = cwd.string();
  }
  std::string out = base;
  std::size_t start = 0;
  // Walks the parts between slashes; the step past the last end finishes the loop. From /work,
  // ./a//b/./c/ becomes /work/a/b/c. A ".." stays, because cancelling it against the part before
  // would give another folder where that part is a link.
  while (start <= rest.size()) {
    std::size_t end = rest.find('/', start);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view part = rest.substr(start, end - start);
    if (!part.empty() && part != ".") {
      // The base may already end in a slash, as "/" does; adding one more would turn /x into //x.
      if (!out.ends_with('/')) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return fs::path(out);
}

}  // namespace quorvane::mcp::claude
