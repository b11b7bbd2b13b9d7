/*
 * Runs the edits that add this program's hooks and permission rule to a settings file, and take
 * them out again, against real files in temporary folders and against parsed documents. In the
 * file tests a starting text is written, edit_settings is driven through edit_file with one of the
 * two edits, and the result is read back and compared as text, key order or parsed values. Inputs
 * that fail must leave the old text on disk.
 */
#include "mcp/claude/settings_edit.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mcp/claude/testing/test_env.h"

namespace quorvane::mcp::claude {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Both lines hold the program name and " hook ", the marks by which is_own_entry knows an entry,
// so a second connect can find what the first one wrote.
constexpr std::string_view kStart =
    "/opt/q/quorvane-mcp hook session-start --cortex /n --agent claude-code";
constexpr std::string_view kStop = "/opt/q/quorvane-mcp hook stop";

auto connect = [](Document& doc) { connect_edit(doc, kStart, kStop); };

Outcome<void> edit_file(const fs::path& p, const std::function<void(Document&)>& edit) {
  return edit_settings(p, edit);
}

// Top-level keys in document order, so that a comparison covers a key's position as well as its
// presence. The text must be a JSON object.
std::vector<std::string> keys_of(const fs::path& p) {
  std::vector<std::string> keys;
  const Document doc = Document::parse(read_file(p));
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  return keys;
}

// Other tools' hooks keep their places, including a foreign entry that shared a group with
// one of ours; repeated connects leave exactly one group of ours per event, after theirs, and
// the permission rule once.
TEST(EditSettings, ConnectsTwiceBesideOtherToolsHooks) {
  TempDir dir;
  const auto path = dir / "settings.json";
  // Our old entry sits under SessionStart although it runs "hook stop", and its path differs from
  // kStop's: ownership goes by the command's text, not by the event or the exact path. Its group
  // survives with matcher "x" because "lint --fix" is still in it.
  write_file(path, R"({
  "hooks": {
    "SessionStart": [
      {"hooks": [{"type": "command", "command": "other-tool start"}]},
      {"matcher": "x", "hooks": [
        {"type": "command", "command": "/old/place/quorvane-mcp hook stop", "timeout": 10},
        {"type": "command", "command": "lint --fix"}]}
    ],
    "PreToolUse": [{"hooks": [{"type": "command", "command": "guard"}]}]
  },
  "permissions": {"allow": ["Bash-ls"]}
})");
  ASSERT_TRUE(edit_file(path, connect));
  // The second run meets what the first one added. If it didn't recognise its own group,
  // SessionStart would end with four groups instead of three.
  ASSERT_TRUE(edit_file(path, connect));
  EXPECT_EQ(read_file(path), R"({
  "hooks": {
    "SessionStart": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "other-tool start"
          }
        ]
      },
      {
        "matcher": "x",
        "hooks": [
          {
            "type": "command",
            "command": "lint --fix"
          }
        ]
      },
      {
        "hooks": [
          {
            "type": "command",
            "command": "/opt/q/quorvane-mcp hook session-start --cortex /n --agent claude-code",
            "timeout": 30
          }
        ]
      }
    ],
    "PreToolUse": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "guard"
          }
        ]
      }
    ],
    "Stop": [
      {
        "hooks": [
          {
            "type": "command",
            "command": "/opt/q/quorvane-mcp hook stop",
            "timeout": 10
          }
        ]
      }
    ]
  },
  "permissions": {
    "allow": [
      "Bash-ls",
      "mcp__quorvane"
    ]
  }
}
)");
  // A disconnect takes ours out again and leaves "permissions" and "allow" in place.
  ASSERT_TRUE(edit_file(path, remove_edit));
  const auto doc = Document::parse(read_file(path));
  EXPECT_FALSE(doc["hooks"].contains("Stop"));
  EXPECT_EQ(doc["hooks"]["SessionStart"].size(), 2u);
  EXPECT_EQ(doc["permissions"]["allow"], Document::array({"Bash-ls"}));
}

// An emptied "hooks" leaves its slot to the document's last key; a connect appends it again.
TEST(EditSettings, EmptiedHooksGiveTheirSlotToTheLastKey) {
  // Both events hold only entries of ours, one under a full path and one under the bare program
  // name, so "hooks" itself ends up empty.
  const std::string ours =
      R"({"SessionStart": [{"hooks": [{"type": "command", "command": "/x/quorvane-mcp hook session-start --cortex /c"}]}], "Stop": [{"hooks": [{"type": "command", "command": "quorvane-mcp hook stop"}]}]})";
  struct Case {
    std::string text;
    bool connect;
    std::vector<std::string> keys;
  };
  // The last key moves into the freed slot and the others stay: a, hooks, b, c becomes a, c, b.
  // With "hooks" already last, nothing moves. In the connecting case "model" takes the first slot,
  // then the new "hooks" and "permissions" are appended.
  const Case cases[] = {
      {R"({"hooks": )" + ours + R"(, "model": "m"})", true, {"model", "hooks", "permissions"}},
      {R"({"hooks": )" + ours + R"(, "model": "m"})", false, {"model"}},
      {R"({"hooks": )" + ours + R"(, "a": 1, "b": 2})", false, {"b", "a"}},
      {R"({"a": 1, "hooks": )" + ours + R"(, "b": 2, "c": 3})", false, {"a", "c", "b"}},
      {R"({"a": 1, "hooks": )" + ours + R"(})", false, {"a"}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, c.text);
    ASSERT_TRUE(c.connect ? edit_file(path, connect) : edit_file(path, remove_edit)) << c.text;
    EXPECT_EQ(keys_of(path), c.keys) << c.text;
  }
}

// Values of unexpected kinds are left alone and never fail the run.
TEST(EditSettings, LeavesValuesOfOtherKindsAlone) {
  struct Case {
    std::string text;
    std::string expected;  // compact form after a connect
  };
  // An unexpected kind blocks just its own part. With "hooks" a string, no hook is added but the
  // permission rule still is; with "Stop" the number 5, SessionStart still gets its group. An
  // array with odd items keeps them and gets our group at its end. A rule already listed twice
  // stays twice.
  const Case cases[] = {
      {R"({"hooks": "off"})", R"({"hooks":"off","permissions":{"allow":["mcp__quorvane"]}})"},
      {R"({"hooks": {"Stop": 5}, "permissions": 1})",
       R"({"hooks":{"Stop":5,"SessionStart":[{"hooks":[{"type":"command","command":"/opt/q/quorvane-mcp hook session-start --cortex /n --agent claude-code","timeout":30}]}]},"permissions":1})"},
      {R"({"hooks": {"Stop": [7, {"hooks": "x"}, {"other": 1}]}, "permissions": {"allow": {"a": 1}}})",
       R"({"hooks":{"Stop":[7,{"hooks":"x"},{"other":1},{"hooks":[{"type":"command","command":"/opt/q/quorvane-mcp hook stop","timeout":10}]}],"SessionStart":[{"hooks":[{"type":"command","command":"/opt/q/quorvane-mcp hook session-start --cortex /n --agent claude-code","timeout":30}]}]},"permissions":{"allow":{"a":1}}})"},
      {R"({"permissions": {"allow": ["mcp__quorvane", "mcp__quorvane"]}, "hooks": {}})",
       R"({"permissions":{"allow":["mcp__quorvane","mcp__quorvane"]},"hooks":{"SessionStart":[{"hooks":[{"type":"command","command":"/opt/q/quorvane-mcp hook session-start --cortex /n --agent claude-code","timeout":30}]}],"Stop":[{"hooks":[{"type":"command","command":"/opt/q/quorvane-mcp hook stop","timeout":10}]}]}})"},
  };
  for (const auto& c : cases) {
    Document doc = Document::parse(c.text);
    connect(doc);
    EXPECT_EQ(doc.dump(), c.expected) << c.text;
  }
}

// Ownership is the program name and " hook " in a string command, nothing else.
TEST(EditSettings, FindsOwnEntriesByProgramNameAndHookWord) {
  // The second command has a closing quote between the name and " hook ", so the two have to be
  // looked for separately. The next two commands have one mark each. The last two cases have both,
  // but not in a string under "command".
  const std::pair<std::string, bool> cases[] = {
      {R"({"command": "/any/where/quorvane-mcp hook stop"})", true},
      {R"({"command": "\"/a b/quorvane-mcp\" hook session-start --cortex x"})", true},
      {R"({"command": "/bin/quorvane-mcp --cortex x"})", false},
      {R"({"command": "other hook stop"})", false},
      {R"({"command": ["quorvane-mcp", " hook "]})", false},
      {R"("quorvane-mcp hook stop")", false},
  };
  for (const auto& [text, own] : cases) EXPECT_EQ(is_own_entry(Document::parse(text)), own) << text;
}

// Blank text counts as an object without keys instead of failing as invalid JSON, and the file is
// written even when the edit changes nothing.
TEST(EditSettings, EmptyOrMissingFilesAreEmptyObjects) {
  TempDir dir;
  write_file(dir / "blank.json", " \n\t ");
  ASSERT_TRUE(edit_file(dir / "blank.json", remove_edit));
  EXPECT_EQ(read_file(dir / "blank.json"), "{}\n");
  // A disconnect without any file creates it, with its folder.
  const auto missing = dir / "new" / "settings.json";
  ASSERT_TRUE(edit_file(missing, remove_edit));
  EXPECT_EQ(read_file(missing), "{}\n");
  // An empty file gets the connect's pretty text.
  write_file(dir / "empty.json", "");
  ASSERT_TRUE(edit_file(dir / "empty.json", connect));
  EXPECT_TRUE(
      read_file(dir / "empty.json").starts_with("{\n  \"hooks\": {\n    \"SessionStart\": [\n"));
}

// Text that isn't one JSON object, or isn't UTF-8, fails before anything is written.
TEST(EditSettings, RefusesTextThatIsNotOneObject) {
  struct Case {
    std::string text;
    std::string message;  // "<path>" stands for the file's path
  };
  // Broken JSON and valid JSON of another kind share one message. The byte 0xff can't occur in
  // UTF-8, so that text already fails at the reading step.
  const Case cases[] = {
      {"[1, 2]", "<path> isn't valid JSON; fix it and run setup again"},
      {"{\"a\": 1,}", "<path> isn't valid JSON; fix it and run setup again"},
      {"{\"a\": 1} {}", "<path> isn't valid JSON; fix it and run setup again"},
      {"\"text\"", "<path> isn't valid JSON; fix it and run setup again"},
      {"{\"a\": \"\xff\"}", "reading <path>"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto path = dir / "settings.json";
    write_file(path, c.text);
    auto result = edit_file(path, connect);
    ASSERT_FALSE(result) << c.text;
    std::string expected = c.message;
    expected.replace(expected.find("<path>"), 6, path.string());
    EXPECT_EQ(result.error().message, expected);
    EXPECT_EQ(result.error().causes.size(), 1u);
    EXPECT_EQ(read_file(path), c.text);
  }
}

// There is nothing of ours to take out, yet the file is parsed and written anew, so anything the
// round trip altered would show. "é" must come out as itself, while U+0001 has to stay escaped, as
// JSON forbids it raw in a string.
TEST(EditSettings, KeepsKeyOrderValuesAndTextOfUntouchedParts) {
  TempDir dir;
  const auto path = dir / "settings.json";
  write_file(path, R"({"z": 1.5, "a": {"y": null, "b": [true, "é\u0001"]}, "m": -3})");
  ASSERT_TRUE(edit_file(path, remove_edit));
  EXPECT_EQ(read_file(path),
            "{\n  \"z\": 1.5,\n  \"a\": {\n    \"y\": null,\n    \"b\": [\n      true,\n"
            "      \"é\\u0001\"\n    ]\n  },\n  \"m\": -3\n}\n");
}

// A symlinked settings file stays a link; the file it points at gets the new text and keeps
// its permission bits.
TEST(EditSettings, WritesThroughALinkAndKeepsPermissions) {
  TempDir dir;
  const auto target = dir / "dotfiles" / "claude.json";
  write_file(target, "{\"model\": \"m\"}");
  ::chmod(target.c_str(), 0640);
  const auto link = dir / "claude" / "settings.json";
  fs::create_directories(link.parent_path());
  fs::create_symlink("../dotfiles/claude.json", link);
  ASSERT_TRUE(edit_file(link, connect));
  // Renaming a new file onto the link's own path would replace the link and leave the target with
  // its old text; these checks would catch that.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), "../dotfiles/claude.json");
  EXPECT_TRUE(read_file(target).starts_with("{\n  \"model\": \"m\",\n  \"hooks\""));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // A freshly created replacement would have its own mode, so 0640 has to be carried over. The
  // mask drops the file type bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
            1);
}

// Makes creating files in the folder fail for real: the immutable flag when the process may set
// it (root ignores permission bits), else a read-only folder. Returns whether it worked.
bool freeze_folder(const fs::path& folder, bool on) {
  if (::geteuid() == 0) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first so that the change touches the immutable bit alone. Either
    // ioctl can fail, for example on a file system without these flags, and the caller then gets
    // false.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
  }
  return ::chmod(folder.c_str(), on ? 0500 : 0700) == 0;
}

TEST(EditSettings, AFailedWriteLeavesTheOldFileWhole) {
  TempDir dir;
  const auto folder = dir / "claude";
  const auto path = folder / "settings.json";
  const std::string old = "{\"model\": \"m\"}";
  write_file(path, old);
  if (!freeze_folder(folder, true)) GTEST_SKIP() << "cannot make a folder unwritable here";
  auto result = edit_file(path, connect);
  // Thawed before the first assertion, as a failing ASSERT_FALSE returns at once and would leave a
  // folder whose contents can't be removed.
  freeze_folder(folder, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "writing " + path.string());
  EXPECT_EQ(result.error().causes.size(), 1u);
  EXPECT_EQ(read_file(path), old);
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace quorvane::mcp::claude
