/*
 * Keeps each chat as one JSON file whose name is the chat's id, and turns calls on ids into file
 * operations below a cortex root. Loading, saving and deleting first pass the id through file(),
 * which checks it before a path is built, so a refused id leaves the disk untouched. Listing
 * instead walks the folder and takes ids from the file names, so it can show a file whose name the
 * other calls refuse. Deleting is a rename into the trash, after an earlier chat of the same name
 * there has been moved aside.
 */
#include "app/backend/commands/chats.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "app/backend/commands/prefs.h"
#include "app/backend/commands/system_open.h"
#include "core/util/unicode.h"

namespace quorvane::app::chats {
namespace {

// The id becomes a file name, so the set leaves out "/" and ".": an id can neither leave the chat
// folder nor be "..". The ranges are compared directly, which keeps the rule independent of the
// locale.
bool valid_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::ranges::all_of(id, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '-';
  });
}

std::filesystem::path folder(const std::filesystem::path& root) {
  return root / ".quorvane" / "chats";
}

// An integer member that fits a signed 64-bit value; 0 otherwise (fractions, exponents,
// strings, numbers above the range, absent).
std::int64_t integer_member(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return 0;
  // nlohmann's is_number_integer() is also true for unsigned values, and its parser stores
  // non-negative integers as unsigned. Those must go to the range check below:
  // 18446744073709551615 gives 0 there instead of wrapping to -1.
  if (it->is_number_integer() && !it->is_number_unsigned()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    return v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? static_cast<std::int64_t>(v)
               : 0;
  }
  return 0;
}

// Wrong or absent members keep their defaults, so a document such as [1] still gets an entry, with
// its id and nothing else.
Summary summary_of(std::string id, const nlohmann::json& doc) {
  Summary s;
  s.id = std::move(id);
  if (!doc.is_object()) return s;
  if (auto t = doc.find("title"); t != doc.end() && t->is_string()) s.title = t->get<std::string>();
  s.created = integer_member(doc, "created");
  s.updated = integer_member(doc, "updated");
  if (auto t = doc.find("turns"); t != doc.end() && t->is_array()) s.turns = t->size();
  return s;
}

AppError system_error(const std::error_code& ec) { return AppError(os_error_text(ec.value())); }
AppError errno_error(int e) { return AppError(os_error_text(e)); }

}  // namespace

void to_json(nlohmann::ordered_json& j, const Summary& s) {
  j = nlohmann::ordered_json{{"id", s.id},
                             {"title", s.title},
                             {"created", s.created},
                             {"updated", s.updated},
                             {"turns", s.turns}};
}

AppResult<std::filesystem::path> file(const std::filesystem::path& root, std::string_view id) {
  if (!valid_id(id)) return std::unexpected(AppError(fmt::format("{} isn't a chat id", id)));
  return folder(root) / (std::string(id) + ".json");
}

std::vector<Summary> list(const std::filesystem::path& root) {
  std::vector<Summary> out;
  std::error_code ec;
  // The error_code form does not throw, so a cortex without a chat folder simply gives an empty
  // list.
  std::filesystem::directory_iterator it(folder(root), ec);
  if (ec) return out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::filesystem::path& path = it->path();
    // extension() sees only the last suffix: "a.json.tmp" has ".tmp", which keeps the temporary
    // file of a save out of the list.
    if (path.extension() != ".json") continue;
    auto text = prefs::read_text(path);
    AppResult<nlohmann::json> doc =
        text ? prefs::parse(*text) : AppResult<nlohmann::json>(std::unexpected(text.error()));
    if (!doc) {
      std::fprintf(stderr, "quorvane: ignoring chat %s\n", path.c_str());
      continue;
    }
    // The id comes from the file name; an `id` member inside the document is not consulted.
    out.push_back(summary_of(util::lossy(path.stem().native()), *doc));
  }
  std::ranges::stable_sort(out, std::ranges::greater{}, &Summary::updated);
  return out;
}

AppResult<nlohmann::json> load(const std::filesystem::path& root, std::string_view id) {
  auto path = file(root, id);
  if (!path) return std::unexpected(std::move(path).error());
  auto text = prefs::read_text(*path);
  if (!text) return std::unexpected(std::move(text).error().context(fmt::format("No chat {}", id)));
  return prefs::parse(*text);
}

AppResult<void> save(const std::filesystem::path& root, std::string_view id,
                     const nlohmann::json& chat) {
  auto path = file(root, id);
  if (!path) return std::unexpected(std::move(path).error());
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(system_error(ec));
  return prefs::write_json(*path, chat);
}

AppResult<void> remove(const std::filesystem::path& root, std::string_view id) {
  auto path = file(root, id);
  if (!path) return std::unexpected(std::move(path).error());
  const std::filesystem::path trash = root / ".trash" / ".quorvane-chats";
  std::error_code ec;
  // This runs before the chat is known to exist, so deleting an unknown id still creates the trash
  // folder.
  std::filesystem::create_directories(trash, ec);
  if (ec) return std::unexpected(system_error(ec));
  const std::filesystem::path target = trash / (std::string(id) + ".json");

  // A chat deleted earlier under this id moves aside first, but only when there is a chat to
  // take its place: a failing delete leaves the trash as it was.
  struct stat st{};
  // lstat looks at a link itself, so even a dangling link counts as present, matching rename,
  // which moves the link and not its target.
  if (::lstat(path->c_str(), &st) == 0 && ::lstat(target.c_str(), &st) == 0) {
    // With c.json and "c (1).json" in the trash, n = 1 fails with EEXIST and the old c.json
    // becomes "c (2).json". RENAME_NOREPLACE tests and moves in one step, so an existing file is
    // never overwritten. The space and parentheses are not valid in an id, so these names cannot
    // collide with another chat's.
    for (unsigned n = 1;; ++n) {
      const std::filesystem::path aside = trash / fmt::format("{} ({}).json", id, n);
      if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
        break;
      if (errno != EEXIST) return std::unexpected(errno_error(errno));
    }
  }
  // For a chat that does not exist the block above is skipped, and this rename supplies the error.
  if (::rename(path->c_str(), target.c_str()) != 0) return std::unexpected(errno_error(errno));
  return {};
}

}  // namespace quorvane::app::chats
