// Moves with link rewriting and the one-step undo, through the facade, on real files and a
// real index.
#include <fcntl.h>
#include <sqlite3.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <chrono>
#include <map>
#include <random>
#include <thread>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/facade/internal/facade_internals.h"
#include "core/facade/internal/temp_cortex.h"
#include "core/facade/internal/test_hooks.h"
#include "core/facade/quorvane.h"
#include "core/index/digest.h"
#include "core/note/grammar.h"
#include "core/note/scan.h"
#include "core/util/unicode.h"

namespace quorvane {
namespace {

namespace fs = std::filesystem;

class Moves : public internal::TempCortexTest {
 protected:
  void TearDown() override {
    for (const fs::path& p : unwritable_) make_writable(p);
    internal::TempCortexTest::TearDown();
  }

  // Every file of the cortex outside its data folder, by path, with its bytes.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> files;
    for (auto it = fs::recursive_directory_iterator(root());
         it != fs::recursive_directory_iterator(); ++it) {
      const std::string rel = fs::relative(it->path(), root()).generic_string();
      if (rel == ".quorvane") {
        it.disable_recursion_pending();
        continue;
      }
      // A failed atomic write leaves its hidden temporary file behind by design.
      const std::string name = it->path().filename().string();
      if (name.starts_with('.') && name.ends_with(".tmp")) continue;
      files[rel] = it->is_regular_file() ? get(rel).value_or("") : std::string("<folder>");
    }
    return files;
  }

  // Every file outside hidden folders, hidden files excluded.
  std::vector<std::string> visible_files() const {
    std::vector<std::string> files;
    for (const auto& [rel, bytes] : snapshot()) {
      if (bytes != "<folder>" && !rel.starts_with('.') && rel.find("/.") == std::string::npos) {
        files.push_back(rel);
      }
    }
    return files;
  }

  // Makes writing the note fail for real: an immutable file when the process may set the
  // flag (root), else a read-only folder around it (the note must sit alone in its folder).
  bool make_unwritable(const std::string& rel) {
    const fs::path p = root() / rel;
    if (::geteuid() == 0) {
      const int fd = ::open(p.c_str(), O_RDONLY);
      if (fd < 0) return false;
      int flags = 0;
      const bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                      (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
      ::close(fd);
      if (ok) unwritable_.push_back(p);
      return ok;
    }
    std::error_code ec;
    fs::permissions(p.parent_path(), fs::perms::owner_read | fs::perms::owner_exec, ec);
    if (!ec) unwritable_.push_back(p);
    return !ec;
  }

  static void make_writable(const fs::path& p) {
    if (::geteuid() == 0) {
      const int fd = ::open(p.c_str(), O_RDONLY);
      if (fd < 0) return;
      int flags = 0;
      if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        (void)::ioctl(fd, FS_IOC_SETFLAGS, &flags);  // best effort in a test's cleanup
      }
      ::close(fd);
      return;
    }
    std::error_code ec;
    fs::permissions(p.parent_path(), fs::perms::owner_all, ec);
  }

  void release_unwritable() {
    for (const fs::path& p : unwritable_) make_writable(p);
    unwritable_.clear();
  }

  std::vector<fs::path> unwritable_;
};

// ---- Resolving links the way a reader of the cortex would, to compare targets.

std::string lower(std::string_view s) { return util::to_lower(s); }

bool has_extension(std::string_view target) {
  const std::string_view part = target.substr(target.rfind('/') + 1);
  const std::size_t dot = part.rfind('.');
  return dot != std::string_view::npos && dot != 0 && dot + 1 < part.size();
}

// The file a link target names among `files`, or "?" when none or several.
std::string resolve_wiki(std::string_view target, const std::vector<std::string>& files) {
  std::vector<std::string> hits;
  if (target.find('/') == std::string_view::npos) {
    for (const std::string& f : files) {
      if (note::link_key(f) == note::link_key(target)) hits.push_back(f);
    }
  } else {
    while (target.starts_with('/')) target.remove_prefix(1);
    std::string candidate = lower(target);
    if (!has_extension(candidate)) candidate += ".md";
    for (const std::string& f : files) {
      const std::string l = lower(f);
      if (l == candidate || l.ends_with("/" + candidate)) hits.push_back(f);
    }
  }
  return hits.size() == 1 ? hits[0] : "?";
}

std::string resolve_md(std::string_view destination, std::string_view note_path) {
  while (destination.starts_with('<')) destination.remove_prefix(1);
  while (destination.ends_with('>')) destination.remove_suffix(1);
  destination = destination.substr(0, destination.find_first_of("?#"));
  if (destination.empty() || note::grammar::scheme().find(destination)) return "external";
  const std::string decoded = note::percent_decode(destination);
  const std::size_t slash = note_path.rfind('/');
  const std::string_view folder =
      slash == std::string_view::npos ? std::string_view{} : note_path.substr(0, slash);
  const auto resolved = decoded.starts_with('/') ? note::normalize("", decoded.substr(1))
                                                 : note::normalize(folder, decoded);
  return resolved.value_or("?");
}

// The targets of every link of every note outside code, in text order. `files` are every
// file of the cortex, hidden ones excluded.
std::map<std::string, std::vector<std::string>> link_targets(
    const CortexView& cortex, const std::vector<std::string>& files) {
  std::map<std::string, std::vector<std::string>> out;
  for (const std::string& note_path : cortex.markdown_files()) {
    const std::string text = note::strip_code(*cortex.read(note_path));
    std::vector<std::string>& targets = out[note_path];
    for (const auto& m : note::grammar::wikilink().find_all(text)) {
      targets.push_back(resolve_wiki(util::trim(m.str(1)), files));
    }
    for (const auto& m : note::grammar::md_link().find_all(text)) {
      targets.push_back(resolve_md(m.str(1), note_path));
    }
  }
  return out;
}

std::string json(const Moved& m) { return nlohmann::ordered_json(m).dump(); }

// ---- The refusals of move_path, each before anything changes.

TEST_F(Moves, MovePathRefusals) {
  put("notes/a.md", "# a\n");
  put("notes/pic.png", "png");
  put("memory/m.md", "# m\n");
  put("other/a.md", "# other a\n");
  put("a.md", "# top a\n");
  put("work/sub/w.md", "# w\n");
  reopen();
  struct Case {
    Caller caller;
    std::string path;
    std::string destination;
    std::string error;
  };
  const std::string agents_only =
      "access denied: memory/ is managed by your agents; ask an agent to change it";
  const std::vector<Case> cases = {
      {kAgent, "notes/a.md", "other",
       "access denied: agents can only write to memory/, decisions/ and facts/; the user's own "
       "folders are read-only"},
      {kUser, "memory/m.md", "notes", agents_only},
      {kUser, "notes/a.md", "memory", agents_only},
      {kUser, "notes/missing.md", "other", "note not found: notes/missing.md"},
      {kUser, "notes/pic.png", "other", "invalid path: notes/pic.png is not a note"},
      {kUser, "../x.md", "other", "invalid path: ../x.md"},
      {kUser, "notes/a.md", "nowhere", "note not found: nowhere"},
      {kUser, "work", "work/sub", "invalid input: a folder can't go inside itself"},
      {kUser, "/work/", "work", "invalid input: a folder can't go inside itself"},
      {kUser, "notes/a.md", "other", "invalid input: a.md already exists in other"},
      {kUser, "notes/a.md", "/", "invalid input: a.md already exists in the cortex"},
  };
  const auto before = snapshot();
  for (const Case& c : cases) {
    auto moved = q().move_path(c.caller, c.path, c.destination);
    ASSERT_FALSE(moved) << c.path << " -> " << c.destination;
    EXPECT_EQ(moved.error().message(), c.error) << c.path << " -> " << c.destination;
  }
  EXPECT_EQ(snapshot(), before);

  // The prefix test is on whole path parts.
  put("work2/.keep", "");
  auto moved = q().move_path(kUser, "work", "work2");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "work2/work");
  EXPECT_TRUE(exists("work2/work/sub/w.md"));
  EXPECT_TRUE(indexed("work2/work/sub/w.md"));
  EXPECT_FALSE(indexed("work/sub/w.md"));
}

// The links of other notes follow the moved note; the moved note's own relative links are
// recomputed but it is not listed among the updated notes; code is left alone.
TEST_F(Moves, MovingANoteRewritesLinksToIt) {
  put("projects/plan.md", "# Plan\nsee [b](budget.md) and [[plan]]\n");
  put("projects/budget.md", "# Budget\n");
  put("notes/a.md",
      "[[projects/plan]] [p](../projects/plan.md#goals) [[plan]]\n"
      "`[[projects/plan]]`\n```\n[p](../projects/plan.md)\n```\n");
  put("notes/b.md", "nothing here\n");
  fs::create_directories(root() / "archive");
  reopen();

  auto moved = q().move_path(kUser, "projects/plan.md", "archive/");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(json(*moved), R"({"path":"archive/plan.md","updated":["notes/a.md"],"undo":1})");
  EXPECT_EQ(get("notes/a.md"),
            "[[archive/plan]] [p](../archive/plan.md#goals) [[plan]]\n"
            "`[[projects/plan]]`\n```\n[p](../projects/plan.md)\n```\n");
  EXPECT_EQ(get("archive/plan.md"), "# Plan\nsee [b](../projects/budget.md) and [[plan]]\n");
  EXPECT_EQ(get("notes/b.md"), "nothing here\n");
  EXPECT_TRUE(indexed("archive/plan.md"));
  EXPECT_FALSE(indexed("projects/plan.md"));

  // To the root, and then onto its own place: the latter changes nothing and keeps the
  // record of the former.
  auto to_root = q().move_path(kUser, "archive/plan.md", "");
  ASSERT_TRUE(to_root) << to_root.error().message();
  EXPECT_EQ(to_root->path, "plan.md");
  EXPECT_EQ(to_root->undo, 2u);
  auto in_place = q().move_path(kUser, "plan.md", "/");
  ASSERT_TRUE(in_place);
  EXPECT_EQ(json(*in_place), R"({"path":"plan.md","updated":[],"undo":null})");
  auto undone = q().undo_move(kUser, 2);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(json(*undone), R"({"path":"archive/plan.md","updated":["notes/a.md"],"undo":null})");
  EXPECT_EQ(get("notes/a.md"),
            "[[archive/plan]] [p](../archive/plan.md#goals) [[plan]]\n"
            "`[[projects/plan]]`\n```\n[p](../projects/plan.md)\n```\n");
}

// A rename changes the names that links use: every spelling of the old name follows, unless
// another note still answers to it.
TEST_F(Moves, RenameRewritesLinksByName) {
  put("notes/Old Name.md", "# Old Name\n");
  put("notes/a.md", "[[Old Name#Goals|the goals]] and [[old name]] and [x](Old%20Name.md)\n");
  reopen();
  auto moved = internal::FacadeInternals::relocate(q(), "notes/Old Name.md", "notes/New Name.md", std::nullopt, std::nullopt);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(get("notes/a.md"),
            "[[New Name#Goals|the goals]] and [[New Name]] and [x](New%20Name.md)\n");

  // A retitled note also takes the links to its old title; the undo writes back the text
  // it had before the retitling.
  put("notes/b.md", "[[Project Alpha]] [[New Name]]\n");
  ASSERT_TRUE(internal::FacadeInternals::reindex(q(), "notes/b.md"));
  put("notes/New Name.md", "# Final Name\n");
  auto retitled =
      internal::FacadeInternals::relocate(q(), "notes/New Name.md", "notes/Final Name.md", "Project Alpha", "# New Name\n");
  ASSERT_TRUE(retitled) << retitled.error().message();
  EXPECT_EQ(get("notes/b.md"), "[[Final Name]] [[Final Name]]\n");
  ASSERT_TRUE(q().undo_move(kUser, *retitled->undo));
  EXPECT_EQ(get("notes/New Name.md"), "# New Name\n");
  EXPECT_EQ(get("notes/b.md"), "[[Project Alpha]] [[New Name]]\n");

  // Another note named like the old name keeps the name links.
  put("other/New Name.md", "# the other one\n");
  ASSERT_TRUE(internal::FacadeInternals::reindex(q(), "other/New Name.md"));
  auto again = internal::FacadeInternals::relocate(q(), "notes/New Name.md", "notes/Third.md", std::nullopt, std::nullopt);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(get("notes/b.md"), "[[Project Alpha]] [[New Name]]\n");
}

// Only the last move can be undone, once; an undo leaves edits made after the move alone.
TEST_F(Moves, UndoRules) {
  put("projects/plan.md", "# Plan\n");
  put("notes/a.md", "[p](../projects/plan.md)\n");
  put("notes/b.md", "[[projects/plan]]\n");
  fs::create_directories(root() / "archive");
  reopen();

  auto first = q().move_path(kUser, "projects", "archive");
  ASSERT_TRUE(first) << first.error().message();
  std::vector<std::string> updated = first->updated;
  std::sort(updated.begin(), updated.end());
  EXPECT_EQ(updated, (std::vector<std::string>{"notes/a.md", "notes/b.md"}));
  auto second = q().move_path(kUser, "notes/b.md", "archive");
  ASSERT_TRUE(second) << second.error().message();
  auto stale = q().undo_move(kUser, *first->undo);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "invalid input: that can no longer be undone");
  ASSERT_TRUE(q().undo_move(kUser, *second->undo));
  auto twice = q().undo_move(kUser, *second->undo);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message(), "invalid input: that can no longer be undone");

  // An edit after the move survives the undo.
  auto third = q().move_path(kUser, "archive/projects", "/");
  ASSERT_TRUE(third) << third.error().message();
  EXPECT_EQ(get("notes/a.md"), "[p](../projects/plan.md)\n");
  put("notes/a.md", "[p](../projects/plan.md) edited\n");
  auto undone = q().undo_move(kUser, *third->undo);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->updated, std::vector<std::string>{"notes/b.md"});
  EXPECT_EQ(get("notes/a.md"), "[p](../projects/plan.md) edited\n");
  EXPECT_EQ(get("notes/b.md"), "[[archive/projects/plan]]\n");
  EXPECT_TRUE(indexed("archive/projects/plan.md"));

  // The old place taken again refuses the undo, which is then used up.
  auto fourth = q().move_path(kUser, "notes/b.md", "/");
  ASSERT_TRUE(fourth);
  put("notes/b.md", "# a new note\n");
  auto blocked = q().undo_move(kUser, *fourth->undo);
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error().message(), "invalid input: notes/b.md exists again");
  EXPECT_FALSE(q().undo_move(kUser, *fourth->undo));
}

// The whole cortex after a folder move: every link still names what it named before, and the
// undo gives back the cortex byte for byte.
TEST_F(Moves, FolderRoundTripKeepsEveryLinkAndUndoesExactly) {
  put("projects/plan.md",
      "---\nrelated: \"[[projects/sub/budget]]\"\n---\n# Plan\n[[Goals]] [b](sub/budget.md) "
      "[n](../notes/n1.md) ![c](img/chart%20one.png) [[notes/n2]] [r](/notes/n3.md)\n"
      "[self](./plan.md#top) [up](../index.md)\n");
  put("projects/Goals.md", "# Goals\n[p](plan.md) [[projects/plan|the plan]]\n");
  put("projects/sub/budget.md",
      "[p](../plan.md) [[projects/plan#Top|plan]] [g](./../Goals.md) [[sub/deep/x]]\n");
  put("projects/sub/deep/x.md", "[i](../../../index.md) [b](<../budget.md>)\n");
  put("projects/img/chart one.png", "png");
  put("index.md",
      "[p](projects/plan.md) [[projects/sub/deep/x]] [[x]] ![c](<projects/img/chart one.png>)\n");
  for (int i = 1; i <= 24; ++i) {
    const std::string next = fmt::format("n{}.md", i % 24 + 1);
    std::string text = fmt::format("# Note {}\n[next]({}) [[Goals]] [[plan]]\n", i, next);
    switch (i % 6) {
      case 0:
        text += "[p](../projects/plan.md#sec) [[projects/plan]]\n";
        break;
      case 1:
        text += "[b](<../projects/sub/budget.md>) [[projects/sub/budget.md|b]]\n";
        break;
      case 2:
        text += "![c](../projects/img/chart%20one.png) ![[projects/img/chart one.png]]\n";
        break;
      case 3:
        text += "[r](/projects/Goals.md) [[/projects/sub/deep/x]]\n";
        break;
      case 4:
        text += "`[[projects/plan]]`\n```\n[x](../projects/plan.md)\n```\n";
        break;
      case 5:
        text += "[web](https://example.org/projects/plan.md) [m](mailto:a@b.c)\n";
        break;
    }
    put(fmt::format("notes/n{}.md", i), text);
  }
  fs::create_directories(root() / "archive/2024");
  reopen();

  const auto start = snapshot();
  const auto before = link_targets(q().cortex(), visible_files());
  auto moved = q().move_path(kUser, "projects", "archive/2024");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "archive/2024/projects");
  EXPECT_FALSE(moved->updated.empty());

  auto after = link_targets(q().cortex(), visible_files());
  auto follow = [](const std::string& p) {
    return p.starts_with("projects/") ? "archive/2024/" + p : p;
  };
  for (const auto& [note_path, targets] : before) {
    std::vector<std::string> expected;
    for (const std::string& t : targets) expected.push_back(follow(t));
    EXPECT_EQ(after[follow(note_path)], expected) << note_path;
    EXPECT_EQ(std::count(expected.begin(), expected.end(), "?"), 0) << note_path;
  }
  for (const std::string& path : moved->updated)
    EXPECT_TRUE(path.starts_with("notes/") || path == "index.md") << path;

  auto undone = q().undo_move(kUser, *moved->undo);
  ASSERT_TRUE(undone) << undone.error().message();
  EXPECT_EQ(undone->path, "projects");
  // Every rewritten note was restored, the last rewritten first, and byte for byte.
  EXPECT_EQ(undone->updated,
            std::vector<std::string>(moved->updated.rbegin(), moved->updated.rend()));
  EXPECT_EQ(snapshot(), start);
  EXPECT_TRUE(indexed("projects/sub/deep/x.md"));
  EXPECT_FALSE(indexed("archive/2024/projects/sub/deep/x.md"));
}

// A note whose name is close to the 255-byte limit can be saved, moved and rewritten: the
// atomic write's temporary name must not push past the limit.
TEST_F(Moves, NotesWithNamesNearTheLimit) {
  const std::string long_note = "notes/" + std::string(250, 'L') + ".md";
  put("Target.md", "# Target\n");
  put(long_note, "[t](../Target.md)\n");
  fs::create_directories(root() / "archive");
  reopen();

  auto saved = q().save_note(kUser, long_note, "[t](../Target.md) [[Target]]\n");
  ASSERT_TRUE(saved) << saved.error().message();
  auto moved = q().move_path(kUser, "Target.md", "archive");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->updated, std::vector<std::string>{long_note});
  EXPECT_EQ(get(long_note), "[t](../archive/Target.md) [[Target]]\n");

  auto moved_back = q().move_path(kUser, long_note, "archive");
  ASSERT_TRUE(moved_back) << moved_back.error().message();
  const std::string new_path = "archive/" + std::string(250, 'L') + ".md";
  EXPECT_EQ(get(new_path), "[t](Target.md) [[Target]]\n");
  EXPECT_TRUE(indexed(new_path));
}

// A note that cannot be written stops the move; every note then holds its old or its new text
// whole, and the error names where the item went and each note already rewritten.
TEST_F(Moves, FailedRewriteNamesWhatAlreadyChanged) {
  const std::map<std::string, std::pair<std::string, std::string>> notes = {
      {"r1/a.md", {"[p](../projects/plan.md)\n", "[p](../archive/projects/plan.md)\n"}},
      {"r2/b.md", {"[[projects/plan]]\n", "[[archive/projects/plan]]\n"}},
      {"r3/c.md", {"[p](/projects/plan.md)\n", "[p](/archive/projects/plan.md)\n"}},
      {"projects/plan.md", {"[a](../r1/a.md)\n", "[a](../../r1/a.md)\n"}},
  };
  for (const char* failing : {"r1/a.md", "r2/b.md", "r3/c.md"}) {
    SCOPED_TRACE(failing);
    fs::remove_all(root() / "r1");
    fs::remove_all(root() / "r2");
    fs::remove_all(root() / "r3");
    fs::remove_all(root() / "archive");
    fs::remove_all(root() / "projects");
    for (const auto& [path, texts] : notes) put(path, texts.first);
    fs::create_directories(root() / "archive");
    reopen();
    if (!make_unwritable(failing)) GTEST_SKIP() << "cannot make a note unwritable here";

    auto moved = q().move_path(kUser, "projects", "archive");
    ASSERT_FALSE(moved);
    const std::string message = moved.error().message();
    EXPECT_NE(message.find(fmt::format("updating links in {} after projects was moved to "
                                       "archive/projects",
                                       failing)),
              std::string::npos)
        << message;
    EXPECT_TRUE(exists("archive/projects/plan.md"));
    for (const auto& [path, texts] : notes) {
      const std::string now_path = path.starts_with("projects/") ? "archive/" + path : path;
      const std::string now = get(now_path).value_or("<missing>");
      EXPECT_TRUE(now == texts.first || now == texts.second) << now_path << ": " << now;
      if (now == texts.second) {
        EXPECT_NE(message.find(now_path), std::string::npos) << message;
      }
    }
    EXPECT_EQ(get(failing), notes.at(failing).first);
    // No record was made.
    EXPECT_FALSE(q().undo_move(kUser, 1));
    release_unwritable();
  }
}

// An undo that cannot restore a note keeps its record, names what it restored, and undoing
// again once the note is writable finishes the job exactly.
TEST_F(Moves, FailedUndoCanBeFinished) {
  put("projects/plan.md", "# Plan\n");
  put("r1/a.md", "[p](../projects/plan.md)\n");
  put("r2/b.md", "[[projects/plan]]\n");
  put("r3/c.md", "[p](/projects/plan.md)\n");
  fs::create_directories(root() / "archive");
  reopen();
  const auto start = snapshot();

  auto moved = q().move_path(kUser, "projects", "archive");
  ASSERT_TRUE(moved) << moved.error().message();
  ASSERT_EQ(moved->updated.size(), 3u);
  // The middle one in restoring order (the last edited is restored first).
  const std::string failing = moved->updated[1];
  if (!make_unwritable(failing)) GTEST_SKIP() << "cannot make a note unwritable here";

  auto stopped = q().undo_move(kUser, *moved->undo);
  ASSERT_FALSE(stopped);
  EXPECT_NE(stopped.error().message().find("undo stopped part-way: links already restored in " +
                                           moved->updated[2]),
            std::string::npos)
      << stopped.error().message();
  EXPECT_TRUE(exists("archive/projects/plan.md"));

  release_unwritable();
  auto finished = q().undo_move(kUser, *moved->undo);
  ASSERT_TRUE(finished) << finished.error().message();
  EXPECT_EQ(snapshot(), start);
}

// A link whose destination another editor percent-encoded still follows the move: the note
// is not skipped before its links are read.
TEST_F(Moves, PercentEncodedLinksFollowTheMove) {
  put("notes/Café.md", "# Café\n");
  put("index.md", "[c](notes/Caf%C3%A9.md)\n");
  fs::create_directories(root() / "archive");
  reopen();
  auto moved = q().move_path(kUser, "notes/Café.md", "archive");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->updated, std::vector<std::string>{"index.md"});
  EXPECT_EQ(get("index.md"), "[c](archive/Café.md)\n");
}

// Beyond 5000 moved names there is no prefilter: every note goes through the link scan.
TEST_F(Moves, VeryLargeFolderMovesWithoutPrefilter) {
  for (int i = 0; i < 5001; ++i) put(fmt::format("big/f{}.png", i), "");
  put("notes/a.md", "![x](../big/f4999.png)\n");
  fs::create_directories(root() / "archive");
  reopen();
  auto moved = q().move_path(kUser, "big", "archive");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->updated, std::vector<std::string>{"notes/a.md"});
  EXPECT_EQ(get("notes/a.md"), "![x](../archive/big/f4999.png)\n");
}

// ---- Moves cut off by kill -9: 40 notes in a folder, linked 600 times from 60 other notes.
// Whenever the mover dies, the next open finishes the move: every link resolves to the moved
// notes, no note is torn, and no journal is left.

class MoveCrashes : public Moves {
 protected:
  static constexpr int kMoved = 40;
  static constexpr int kLinkers = 60;
  static constexpr int kLinksEach = 10;

  void SetUp() override {
    Moves::SetUp();
    for (int i = 0; i < kMoved; ++i) put(fmt::format("src/m{}.md", i), fmt::format("# M{}\n", i));
    for (int j = 0; j < kLinkers; ++j) {
      std::string text = fmt::format("# Linker {}\n", j);
      for (int k = 0; k < kLinksEach; ++k) {
        const int target = (j * kLinksEach + k) % kMoved;
        text += k % 2 == 0 ? fmt::format("[m{0}](../src/m{0}.md)\n", target)
                           : fmt::format("[[src/m{}]]\n", target);
      }
      put(fmt::format("notes/l{}.md", j), text);
    }
    fs::create_directories(root() / "dst");
    // Settled files get stamps, so each open reads only what the moves rewrote.
    const auto settled = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const auto& entry : fs::recursive_directory_iterator(root())) {
      if (entry.is_regular_file()) fs::last_write_time(entry.path(), settled);
    }
    reopen();
  }

  // Where the folder is now.
  std::string folder() const { return exists("src") ? "src" : "dst/src"; }

  // Starts a process that opens the cortex and moves the folder to its other place; it calls
  // on_step at each step of the move. Returns its id.
  pid_t start_mover(void (*on_step)(), int ready_fd) {
    const std::string from = folder();
    const std::string to = from == "src" ? "dst" : "";
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    auto opened = Quorvane::open(dir_ / "cortex");
    if (!opened) ::_exit(2);
    internal::test_on_move_step = on_step;
    if (ready_fd >= 0) (void)!::write(ready_fd, "r", 1);
    auto moved = (*opened)->move_path(kUser, from, to);
    ::_exit(moved ? 0 : 3);
  }

  // Opens the cortex as the next program would and checks that the move is whole.
  void expect_finished_move(const std::string& when) {
    reopen();
    EXPECT_FALSE(exists(".quorvane/move.journal")) << when;
    const std::string now = folder();
    for (int i = 0; i < kMoved; ++i) {
      EXPECT_TRUE(exists(fmt::format("{}/m{}.md", now, i))) << when;
    }
    const auto targets = link_targets(q().cortex(), visible_files());
    for (int j = 0; j < kLinkers; ++j) {
      const auto found = targets.find(fmt::format("notes/l{}.md", j));
      ASSERT_NE(found, targets.end()) << when;
      ASSERT_EQ(found->second.size(), static_cast<std::size_t>(kLinksEach)) << when;
      for (const std::string& target : found->second) {
        EXPECT_TRUE(target.starts_with(now + "/m")) << when << ": l" << j << " -> " << target;
      }
    }
  }

  static inline std::atomic<int> steps_left_{0};
  static void die_at_step() {
    if (--steps_left_ == 0) ::raise(SIGKILL);
  }

  // The mover kills itself right after step number `step`: 1 is the journal written, 2 the
  // rename, then one per rewritten note.
  void kill_after_step(int step) {
    steps_left_ = step;
    const pid_t pid = start_mover(&die_at_step, -1);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    expect_finished_move(fmt::format("killed after step {}", step));
  }

  // kill -9 from outside at `kills` random moments of the move, mid-write included.
  void kill_at_random_moments(unsigned seed, int kills) {
    std::mt19937 random(seed);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // One whole move first, to learn how long a move takes here.
    pid_t pid = start_mover(nullptr, ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const long move_us = std::chrono::duration_cast<std::chrono::microseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    expect_finished_move("uninterrupted");

    for (int n = 0; n < kills; ++n) {
      pid = start_mover(nullptr, ready[1]);
      ASSERT_GT(pid, 0);
      ASSERT_EQ(::read(ready[0], &byte, 1), 1);
      const long delay_us = std::uniform_int_distribution<long>(0, move_us * 6 / 5)(random);
      std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
      ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      expect_finished_move(fmt::format("killed after {} of {} us", delay_us, move_us));
    }
    ::close(ready[0]);
    ::close(ready[1]);
  }
};

// 20 kills after steps spread over the whole move (62 steps), in two halves.
TEST_F(MoveCrashes, KilledAfterEarlySteps) {
  for (int step : {1, 2, 3, 4, 7, 10, 13, 16, 19, 22}) kill_after_step(step);
}
TEST_F(MoveCrashes, KilledAfterLateSteps) {
  for (int step : {26, 30, 34, 38, 42, 46, 50, 55, 60, 62}) kill_after_step(step);
}

// 20 kills at random moments, in two halves.
TEST_F(MoveCrashes, KilledAtRandomMoments) { kill_at_random_moments(20261217, 10); }
TEST_F(MoveCrashes, KilledAtOtherRandomMoments) { kill_at_random_moments(7, 10); }


int env_or(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : fallback;
}

// The SHA-256 stored for every indexed note, read straight from the index file as a checker
// would (no rescan).
std::map<std::string, std::string> stored_digests(const fs::path& db_path) {
  std::map<std::string, std::string> out;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* stmt = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, "SELECT path, content_hash FROM notes", -1, &stmt, nullptr),
            SQLITE_OK);
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    out[reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))] =
        reinterpret_cast<const char*>(sqlite3_column_text(stmt, 1));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return out;
}

// ---- Another program saves notes that link into a folder while this one moves and renames
// the folder round and round. Every save that returned success is on disk at the end, or was
// rewritten from its own text (a link changed, nothing else), and the index equals the files
// without a rescan. QV_MOVE_SAVE_SECONDS sets how long (4 s by default).

TEST_F(Moves, SavesOfAnotherProgramSurviveMovesOfTheFolderTheyLinkInto) {
  constexpr int kTargets = 5;
  constexpr int kSaved = 8;
  for (int k = 0; k < kTargets; ++k) put(fmt::format("src/t{}.md", k), fmt::format("# T{}\n", k));
  for (int i = 0; i < kSaved; ++i) {
    put(fmt::format("notes/s{}.md", i),
        fmt::format("# S{0}\nrev 0\n[t](../src/t{1}.md) and [[src/t{1}]]\n", i, i % kTargets));
  }
  fs::create_directories(root() / "dst");
  reopen();
  const int seconds = env_or("QV_MOVE_SAVE_SECONDS", 4);
  const fs::path revs_file = dir_ / "revs";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);

  const pid_t saver = ::fork();
  ASSERT_GE(saver, 0);
  if (saver == 0) {
    auto opened = Quorvane::open(dir_ / "cortex");
    if (!opened) ::_exit(2);
    Quorvane& other = **opened;
    // The rev of each note's last successful save (-1 after a failed one: unknown), and the
    // saves found replaced by older text when the note is read for its next save.
    std::vector<int> last(kSaved, 0);
    int lost = 0;
    for (int rev = 1; std::chrono::steady_clock::now() < deadline; ++rev) {
      const int i = rev % kSaved;
      const std::string path = fmt::format("notes/s{}.md", i);
      // As an editor does: the note as it is now, with its one line changed.
      auto text = other.cortex().read(path);
      if (!text) ::_exit(3);
      const std::size_t line = text->find("\nrev ");
      const std::size_t end = text->find('\n', line + 1);
      if (line == std::string::npos || end == std::string::npos) ::_exit(4);
      if (last[i] >= 0 && text->substr(line, end - line) != fmt::format("\nrev {}", last[i])) {
        ++lost;
      }
      const std::string saved =
          text->substr(0, line) + fmt::format("\nrev {}", rev) + text->substr(end);
      last[i] = other.save_note(kUser, path, saved) ? rev : -1;
    }
    std::ofstream out(revs_file);
    out << lost << "\n";
    for (int i = 0; i < kSaved; ++i) out << last[i] << "\n";
    out.close();
    ::_exit(out ? 0 : 5);
  }

  // This program: src -> dst/src -> dst/src2 -> src2 -> src, round and round.
  int moves = 0;
  std::string failure;
  while (std::chrono::steady_clock::now() < deadline && failure.empty()) {
    Result<Moved> moved = [&]() -> Result<Moved> {
      switch (moves % 4) {
        case 0: return q().move_path(kUser, "src", "dst");
        case 1: return q().rename_folder(kUser, "dst/src", "src2");
        case 2: return q().move_path(kUser, "dst/src2", "");
        default: return q().rename_folder(kUser, "src2", "src");
      }
    }();
    if (!moved) failure = moved.error().message();
    ++moves;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(saver, &status, 0), saver);
  ASSERT_TRUE(failure.empty()) << "move " << moves << ": " << failure;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_GE(moves, 4);

  std::ifstream in(revs_file);
  int lost = -1;
  in >> lost;
  EXPECT_EQ(lost, 0) << "saves replaced by older text during the run";
  for (int i = 0; i < kSaved; ++i) {
    int last = -1;
    in >> last;
    ASSERT_GT(last, 0) << "no save of s" << i << " succeeded";
    const std::string text = get(fmt::format("notes/s{}.md", i)).value_or("");
    EXPECT_NE(text.find(fmt::format("\nrev {}\n", last)), std::string::npos)
        << "s" << i << " lost its save " << last << ": " << text;
  }
  const std::map<std::string, std::string> stored =
      stored_digests(root() / ".quorvane" / "index.sqlite");
  std::map<std::string, std::string> files;
  for (const std::string& rel : q().cortex().markdown_files()) {
    files[rel] = index::sha256_hex(get(rel).value_or(""));
  }
  EXPECT_EQ(stored, files);
}

// ---- Undos cut off by kill -9. A folder of 20 notes that QV_UNDO_LINKERS other notes (120 by
// default) link to three times each is moved, and the undo of that move is killed: after the
// next open, no link is broken, no journal is left, and every note holds its text from before
// the move or from after it, whole. QV_UNDO_ROUNDS sets the random kills (6 by default).

class UndoCrashes : public Moves {
 protected:
  static constexpr int kMoved = 20;

  void SetUp() override {
    Moves::SetUp();
    linkers_ = env_or("QV_UNDO_LINKERS", 120);
    for (int i = 0; i < kMoved; ++i) {
      before_[fmt::format("src/m{}.md", i)] =
          fmt::format("# M{0}\n[next](m{1}.md) [home](../notes/l{0}.md)\n", i, (i + 1) % kMoved);
    }
    for (int j = 0; j < linkers_; ++j) {
      before_[fmt::format("notes/l{}.md", j)] =
          fmt::format("# Linker {0}\n[a](../src/m{1}.md)\n[[src/m{2}]]\n[c](/src/m{3}.md)\n", j,
                      j % kMoved, (j + 7) % kMoved, (j + 13) % kMoved);
    }
    lay_out();
  }

  // The cortex as it was before the move, every file settled so the next open reads little.
  void lay_out() {
    fs::remove_all(root() / "src");
    fs::remove_all(root() / "dst");
    fs::remove_all(root() / "notes");
    for (const auto& [rel, text] : before_) put(rel, text);
    fs::create_directories(root() / "dst");
    const auto settled = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    for (const auto& [rel, text] : before_) fs::last_write_time(root() / rel, settled);
    reopen();
  }

  // Starts a process that opens the cortex, moves src into dst, says so ('m'), waits for a
  // byte, then undoes the move with `on_step` called at each of its steps.
  pid_t start_undoer(void (*on_step)(), int to_parent, int from_parent) {
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    auto opened = Quorvane::open(dir_ / "cortex");
    if (!opened) ::_exit(2);
    auto moved = (*opened)->move_path(kUser, "src", "dst");
    if (!moved || !moved->undo) ::_exit(3);
    (void)!::write(to_parent, "m", 1);
    char go = 0;
    if (::read(from_parent, &go, 1) != 1) ::_exit(4);
    internal::test_on_move_step = on_step;
    auto undone = (*opened)->undo_move(kUser, *moved->undo);
    ::_exit(undone ? 0 : 5);
  }

  // Opens the cortex as the next program would and checks it, given the notes' texts right
  // after the move.
  void expect_whole(const std::map<std::string, std::string>& after, const std::string& when) {
    reopen();
    EXPECT_FALSE(exists(".quorvane/move.journal")) << when;
    const bool undone = exists("src");
    EXPECT_NE(undone, exists("dst/src")) << when;
    for (const auto& [rel, text] : before_) {
      const std::string moved_rel = rel.starts_with("src/") ? "dst/" + rel : rel;
      const std::string now = get(undone ? rel : moved_rel).value_or("<missing>");
      EXPECT_TRUE(now == text || now == after.at(moved_rel)) << when << ": " << rel << ": " << now;
    }
    const std::vector<std::string> files = visible_files();
    std::size_t broken = 0;
    for (const auto& [note, targets] : link_targets(q().cortex(), files)) {
      for (const std::string& target : targets) {
        if (std::find(files.begin(), files.end(), target) == files.end()) ++broken;
      }
    }
    EXPECT_EQ(broken, 0u) << when;
  }

  // One round: the move, then the undo killed `kill_after_us` after it began, or at the step
  // `steps_left_` says, or not at all. Returns how long the undo ran.
  long round(std::optional<long> kill_after_us, const std::string& when) {
    int up[2];
    int down[2];
    EXPECT_EQ(::pipe(up), 0);
    EXPECT_EQ(::pipe(down), 0);
    const pid_t pid = start_undoer(steps_left_ > 0 ? &die_at_step : nullptr, up[1], down[0]);
    EXPECT_GT(pid, 0);
    char byte = 0;
    EXPECT_EQ(::read(up[0], &byte, 1), 1) << when;
    std::map<std::string, std::string> after;
    for (const auto& [rel, text] : before_) {
      const std::string moved_rel = rel.starts_with("src/") ? "dst/" + rel : rel;
      after[moved_rel] = get(moved_rel).value_or("<missing>");
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(::write(down[1], "g", 1), 1);
    if (kill_after_us) {
      std::this_thread::sleep_for(std::chrono::microseconds(*kill_after_us));
      ::kill(pid, SIGKILL);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    const long ran_us = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
    if (!kill_after_us && steps_left_ == 0) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << when << ": " << status;
    }
    for (int fd : {up[0], up[1], down[0], down[1]}) ::close(fd);
    expect_whole(after, when);
    steps_left_ = 0;
    lay_out();
    return ran_us;
  }

  static inline std::atomic<int> steps_left_{0};
  static void die_at_step() {
    if (--steps_left_ == 0) ::raise(SIGKILL);
  }

  int linkers_ = 0;
  std::map<std::string, std::string> before_;
};

// Kills right after chosen steps: 1 is the undo's journal written, then one per restored note
// (every linker and every moved note), then the rename back.
TEST_F(UndoCrashes, KilledAfterChosenSteps) {
  const int restores = linkers_ + kMoved;
  for (int step : {1, 2, restores / 2, restores + 1, restores + 2}) {
    steps_left_ = step;
    round(std::nullopt, fmt::format("killed after step {}", step));
  }
}

TEST_F(UndoCrashes, KilledAtRandomMoments) {
  const long undo_us = round(std::nullopt, "uninterrupted");
  std::mt19937 random(20261217);
  const int rounds = env_or("QV_UNDO_ROUNDS", 6);
  for (int n = 0; n < rounds; ++n) {
    const long delay_us = std::uniform_int_distribution<long>(0, undo_us * 6 / 5)(random);
    round(delay_us, fmt::format("killed after {} of {} us", delay_us, undo_us));
  }
}

}  // namespace
}  // namespace quorvane
