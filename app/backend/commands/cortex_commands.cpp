// The cortex and cortex-choice command bodies.
#include "app/backend/commands/cortex_commands.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>

#include <fmt/format.h>

#include "app/backend/commands/system_open.h"
#include "core/cortex/cortex.h"
#include "core/index/review.h"
#include "core/util/unicode.h"

namespace quorvane::app {

// An ordered_json object keeps insertion order, so the reply lists `root` before `today`;
// assigning a fresh object first drops whatever `j` held.
void to_json(nlohmann::ordered_json& j, const CortexInfo& info) {
  j = nlohmann::ordered_json::object();
  j["root"] = info.root;
  j["today"] = info.today;
}

void to_json(nlohmann::ordered_json& j, const ObsidianVault& vault) {
  j = nlohmann::ordered_json::object();
  j["name"] = vault.name;
  j["path"] = vault.path;
  // The key is written even when no time is known, with null as its value, so each vault has the
  // same three keys.
  j["last_opened"] = vault.last_opened ? nlohmann::ordered_json(*vault.last_opened) : nullptr;
}

CortexInfo cortex_info(const AppState& state) {
  // Holding the pointer in a local keeps this cortex alive while its root is read, even if a
  // switch replaces it meanwhile.
  auto facade = state.m();
  return CortexInfo{util::lossy(facade->cortex().root().string()), index::today()};
}

AppResult<CortexInfo> switch_cortex(desk::Host& host, AppState& state, std::string_view path) {
  std::string trimmed(util::trim(path));
  std::error_code ec;
  // The error_code overload makes an unreadable path count as no folder instead of throwing.
  if (trimmed.empty() || !std::filesystem::is_directory(trimmed, ec)) {
    return std::unexpected(AppError(fmt::format("{} isn't a folder.", trimmed)));
  }
  std::filesystem::path folder = trimmed;
  // Resolving links here makes the settings record the target rather than the link; if that fails,
  // the trimmed path is used as it is.
  if (auto canonical = quorvane::canonical(folder)) folder = *canonical;

  {
    // Held from the open until the record, so the settings always name the cortex that the
    // last swap put in place.
    std::lock_guard one_switch(state.switch_mutex());
    // The open comes before any change to the state: a failure returns here with the terminals,
    // the answer generation and the old cortex untouched.
    auto opened = open_cortex(host, folder, state.embedder());
    if (!opened) return std::unexpected(std::move(opened).error());
    state.terminals().close_all();
    state.answer_generation().fetch_add(1);
    // The page reloads after a switch and asks the new cortex; the old one, still finishing a
    // pass, must not tell it otherwise.
    if (auto old = state.m()) old->on_indexing({});
    // Commands that took the old facade earlier keep their own reference and finish on it.
    state.replace(std::move(*opened));
    if (auto recorded = state.settings_store().opened(folder); !recorded) {
      std::fprintf(stderr, "quorvane: couldn't save settings: %s\n",
                   recorded.error().outer().c_str());
      std::fflush(stderr);
    }
  }
  return cortex_info(state);
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns each "%" and its two hex digits into one byte, so "%20" gives 2 * 16 + 0 = 32, a space. A
// malformed escape makes the whole result none, and "+" stays a plus. The bytes need not form
// valid UTF-8.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both digits must lie inside the text: in "a%2" the "%" is at 1, and 1 + 2 reaches the size
    // 3, so there is no result.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool is_local_host(std::string_view host) {
  if (host.empty() || host == "localhost") return true;
  // The zeroed buffer and the length one short of it keep the name terminated even when
  // gethostname cuts it off.
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) == 0 && host == name) return true;
  return false;
}

}  // namespace

std::optional<std::string> chosen_folder_path(std::string_view choice) {
  // An absolute path returns before any decoding, so a folder really named "a%20b" keeps its name.
  if (choice.starts_with('/')) return std::string(choice);
  // A URL: a scheme of letters, digits, "+", "-" or "." before the colon.
  auto colon = choice.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::string(choice);
  std::string scheme = util::ascii_lower(choice.substr(0, colon));
  bool url = std::ranges::all_of(scheme, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  // A colon alone does not make a URL: "my notes:old" has a space before it and stays a path.
  if (!url) return std::string(choice);
  if (scheme != "file") return std::nullopt;
  std::string_view rest = choice.substr(colon + 1);
  if (!rest.starts_with("//")) return std::nullopt;
  rest.remove_prefix(2);
  auto slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (!is_local_host(host)) return std::nullopt;
  std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  // The query and fragment are not part of the path.
  path = path.substr(0, path.find_first_of("?#"));
  // Decoding comes after the cut at "?" or "#", so an escaped "%3F" or "%23" remains part of a
  // folder name.
  return percent_decode(path);
}

std::optional<std::string> pick_folder(desk::Host& host, const AppState& state) {
  std::filesystem::path root = state.m()->cortex().root();
  auto choice = host.pick_folder("Choose a cortex folder", root);
  if (!choice) return std::nullopt;
  auto path = chosen_folder_path(*choice);
  if (!path) return std::nullopt;
  // An escape such as "%FF" can decode to bytes that are not UTF-8, which the reply's text cannot
  // carry.
  return util::lossy(*path);
}

AppResult<SettingsView> forget_cortex(AppState& state, std::string_view path) {
  QV_TRY(state.settings_store().forget_cortex(path));
  return settings_view(state.settings_store(), state.m()->cortex().root());
}

std::expected<void, std::string> reveal_cortex(const AppState& state) {
  return open_with_system(state.m()->cortex().root());
}

namespace {

// The last named component of a vault path: trailing "/" and "." steps do not count; the
// root and a path ending in ".." have none.
std::optional<std::string> last_component(std::string_view path) {
  std::optional<std::string> last;
  std::size_t i = 0;
  // At i == size the last part is empty and end + 1 passes the size, which ends the loop. "/a/b/"
  // yields "", "a", "b", "", so "b" remains.
  while (i <= path.size()) {
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") last = std::string(part);
    i = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

}  // namespace

std::vector<ObsidianVault> obsidian_vaults(desk::Host& host) {
  auto app_config = host.app_config_dir();
  if (!app_config) return {};
  // The application's config folder is the user's config folder joined with its identifier.
  std::filesystem::path file = app_config->parent_path() / "obsidian" / "obsidian.json";
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  std::string text = buffer.str();
  if (!util::valid_utf8(text)) return {};
  // With exceptions turned off, malformed text comes back as a discarded value, which the next
  // check turns into an empty list.
  nlohmann::json list = nlohmann::json::parse(text, nullptr, false);
  if (list.is_discarded() || !list.is_object()) return {};
  auto vaults = list.find("vaults");
  if (vaults == list.end() || !vaults->is_object()) return {};

  // nlohmann::json keeps object keys in a std::map of std::string, whose byte order is the
  // code-point order of UTF-8 text.
  std::vector<ObsidianVault> out;
  for (const auto& [id, record] : vaults->items()) {
    (void)id;
    if (!record.is_object()) continue;
    auto path = record.find("path");
    if (path == record.end() || !path->is_string()) continue;
    std::string p = path->get<std::string>();
    std::error_code ec;
    if (!std::filesystem::is_directory(p, ec)) continue;
    auto name = last_component(p);
    if (!name) continue;
    std::optional<std::int64_t> ts;
    if (auto t = record.find("ts"); t != record.end()) {
      // The parser stores non-negative integers as unsigned, so the range is checked here:
      // 9223372036854775808 is one above the int64 maximum and leaves `ts` unset, while the vault
      // stays listed. A negative integer takes the second branch; 1.5 matches neither.
      if (t->is_number_unsigned()) {
        auto n = t->get<std::uint64_t>();
        if (n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          ts = static_cast<std::int64_t>(n);
      } else if (t->is_number_integer()) {
        ts = t->get<std::int64_t>();
      }
    }
    out.push_back({*name, p, ts});
  }
  std::ranges::stable_sort(out, [](const ObsidianVault& a, const ObsidianVault& b) {
    // Two vaults without a time compare as equal, as the ordering requires, and the stable sort
    // then keeps their id order. Times 7, none, 9, 7 come out as 9, 7, 7, none.
    if (!a.last_opened || !b.last_opened) return a.last_opened && !b.last_opened;
    return *a.last_opened > *b.last_opened;
  });
  return out;
}

// This is the counter that switch_cortex also advances, so a cancel and a switch end a running
// answer the same way.
void answer_cancel(AppState& state) { state.answer_generation().fetch_add(1); }

}  // namespace quorvane::app
