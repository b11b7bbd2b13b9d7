// Settings edits. The document is an ordered JSON object, so keys keep the file's order at
// every level; the edits below touch only the server's own hook entries and its permission
// rule, and every other value is written back as it was read.
#include "mcp/claude/settings_edit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/util/ulid.h"
#include "core/util/unicode.h"

namespace quorvane::mcp::claude {
namespace {

std::string os_message(int errno_value) {
  char buf[256];
  return strerror_r(errno_value, buf, sizeof buf);
}

// The hook event arrays of an object "hooks", with the server's entries removed and the
// groups and events they leave empty dropped.
void drop_own_entries(Document& hooks) {
  for (auto& [event, groups] : hooks.items()) {
    (void)event;
    if (!groups.is_array()) continue;
    for (auto& group : groups) {
      if (!group.is_object()) continue;
      auto entries = group.find("hooks");
      if (entries == group.end() || !entries->is_array()) continue;
      Document kept = Document::array();
      for (auto& entry : *entries) {
        if (!is_own_entry(entry)) kept.push_back(std::move(entry));
      }
      *entries = std::move(kept);
    }
    Document kept_groups = Document::array();
    for (auto& group : groups) {
      const bool emptied = group.is_object() && group.contains("hooks") &&
                           group["hooks"].is_array() && group["hooks"].empty();
      if (!emptied) kept_groups.push_back(std::move(group));
    }
    groups = std::move(kept_groups);
  }
  // Events left with an empty array go; the others keep their order. Erasing from an
  // ordered object shifts the later keys up one place, which is the order we want here.
  std::vector<std::string> empty_events;
  for (auto& [event, groups] : hooks.items()) {
    if (groups.is_array() && groups.empty()) empty_events.push_back(event);
  }
  for (const auto& event : empty_events) hooks.erase(event);
}

}  // namespace

bool is_own_entry(const Document& entry) {
  if (!entry.is_object()) return false;
  auto command = entry.find("command");
  if (command == entry.end() || !command->is_string()) return false;
  const auto& text = command->get_ref<const std::string&>();
  return text.find("quorvane-mcp") != std::string::npos && text.find(" hook ") != std::string::npos;
}

void erase_into_slot(Document& doc, std::string_view key) {
  auto found = doc.find(key);
  if (found == doc.end()) return;
  // The ordered object keeps its pairs with const keys, so the slot can't be reassigned in
  // place: rebuild it with the last pair moved into the erased key's position.
  const std::string last_key = std::prev(doc.end()).key();
  if (last_key == key) {
    doc.erase(found);
    return;
  }
  Document rebuilt = Document::object();
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (it.key() == last_key) continue;
    if (it.key() == key) {
      rebuilt[last_key] = std::move(doc[last_key]);
    } else {
      rebuilt[it.key()] = std::move(it.value());
    }
  }
  doc = std::move(rebuilt);
}

void unset_hooks(Document& doc, PermissionRule rule) {
  auto hooks = doc.find("hooks");
  if (hooks != doc.end() && hooks->is_object()) {
    drop_own_entries(*hooks);
    if (hooks->empty()) erase_into_slot(doc, "hooks");
  }
  if (rule == PermissionRule::Remove) {
    auto permissions = doc.find("permissions");
    if (permissions != doc.end() && permissions->is_object()) {
      auto allow = permissions->find("allow");
      if (allow != permissions->end() && allow->is_array()) {
        Document kept = Document::array();
        for (auto& rule_value : *allow) {
          if (!(rule_value.is_string() &&
                rule_value.get_ref<const std::string&>() == kPermissionRule)) {
            kept.push_back(std::move(rule_value));
          }
        }
        *allow = std::move(kept);
      }
    }
  }
}

void add_hook(Document& doc, std::string_view event, std::string_view line, int timeout_secs) {
  if (!doc.contains("hooks")) doc["hooks"] = Document::object();
  Document& hooks = doc["hooks"];
  if (!hooks.is_object()) return;
  const std::string event_key(event);
  if (!hooks.contains(event_key)) hooks[event_key] = Document::array();
  Document& groups = hooks[event_key];
  if (!groups.is_array()) return;
  Document entry = Document::object();
  entry["type"] = "command";
  entry["command"] = std::string(line);
  entry["timeout"] = timeout_secs;
  Document group = Document::object();
  group["hooks"] = Document::array({std::move(entry)});
  groups.push_back(std::move(group));
}

void connect_edit(Document& doc, std::string_view session_start_line, std::string_view stop_line) {
  unset_hooks(doc, PermissionRule::Keep);
  add_hook(doc, "SessionStart", session_start_line, 30);
  add_hook(doc, "Stop", stop_line, 10);
  if (!doc.contains("permissions")) doc["permissions"] = Document::object();
  Document& permissions = doc["permissions"];
  if (!permissions.is_object()) return;
  if (!permissions.contains("allow")) permissions["allow"] = Document::array();
  Document& allow = permissions["allow"];
  if (!allow.is_array()) return;
  for (const auto& value : allow) {
    if (value.is_string() && value.get_ref<const std::string&>() == kPermissionRule) return;
  }
  allow.push_back(std::string(kPermissionRule));
}

void remove_edit(Document& doc) { unset_hooks(doc, PermissionRule::Remove); }

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
  namespace fs = std::filesystem;
  // Follow a chain of links to the file that really holds the text, so the rename below
  // replaces that file and the links keep pointing at it. A dangling link resolves to the
  // missing target, which is then created.
  fs::path real = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(real.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::error_code ec;
    fs::path target = fs::read_symlink(real, ec);
    if (ec) return std::unexpected(ec.message());
    real = target.is_absolute() ? target : real.parent_path() / target;
  }
  struct stat old_st;
  const bool had_file = ::stat(real.c_str(), &old_st) == 0;

  const fs::path folder = real.has_parent_path() ? real.parent_path() : fs::path(".");
  const fs::path temp =
      folder / fmt::format(".{}.{}.tmp", real.filename().string(), util::new_ulid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return std::unexpected(os_message(errno));
  auto fail = [&](int err) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(os_message(err));
  };
  if (had_file && ::fchmod(fd, old_st.st_mode & 07777) != 0) return fail(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail(errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_message(err));
  }
  if (::rename(temp.c_str(), real.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    return std::unexpected(os_message(err));
  }
  // Make the rename itself durable; the new text is already in place, so a failing folder
  // sync is not worth failing the run for.
  const int dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    (void)::fsync(dir_fd);  // best effort, see above
    ::close(dir_fd);
  }
  return {};
}

Outcome<void> edit_settings(const std::filesystem::path& path,
                            const std::function<void(Document&)>& edit) {
  const std::string shown = util::lossy(path.string());
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err != ENOENT) {
      return std::unexpected(under(fmt::format("reading {}", shown), failure(os_message(err))));
    }
  } else {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return std::unexpected(under(fmt::format("reading {}", shown), failure(os_message(err))));
      }
      if (n == 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    if (!util::valid_utf8(text)) {
      return std::unexpected(
          under(fmt::format("reading {}", shown), failure("stream did not contain valid UTF-8")));
    }
  }

  Document doc = Document::object();
  if (!util::trim(text).empty()) {
    const auto invalid = [&](std::string why) {
      return std::unexpected(
          under(fmt::format("{} isn't valid JSON; fix it and run setup again", shown),
                failure(std::move(why))));
    };
    try {
      doc = Document::parse(text);
    } catch (const Document::exception& e) {
      // The library's text starts with its own exception tag; the rest reads well alone.
      std::string why = e.what();
      if (auto at = why.find("] "); why.starts_with("[json.exception") && at != std::string::npos) {
        why.erase(0, at + 2);
      }
      return invalid(std::move(why));
    }
    if (!doc.is_object()) {
      return invalid(fmt::format("expected an object at the top level, found {}", doc.type_name()));
    }
  }

  edit(doc);

  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      return std::unexpected(failure(ec.message()));
    }
  }
  std::string out;
  try {
    out = doc.dump(2, ' ', false, Document::error_handler_t::replace);
  } catch (const Document::exception& e) {
    return std::unexpected(under(fmt::format("writing {}", shown), failure(e.what())));
  }
  out.push_back('\n');
  if (auto written = replace_file(path, out); !written) {
    return std::unexpected(under(fmt::format("writing {}", shown), failure(written.error())));
  }
  return {};
}

}  // namespace quorvane::mcp::claude
