/*
 * Exercises reading, saving and creating notes through the facade, each test on a temporary cortex
 * of its own. Files put before open() are picked up by the scan that opening runs; what follows
 * goes mostly through the facade's own calls. Results are checked twice where it matters: the
 * bytes on disk, and the index as find or get_note reports it. The write refusals compare the
 * error and then confirm that the disk did not change.
 */
#include "core/facade/internal/facade_internals.h"
#include "core/facade/quorvane.h"

#include <atomic>
#include <regex>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/facade/testing/temp_cortex.h"

namespace quorvane {
namespace {

using testing::TempCortex;

// An empty Caller is the user and a named one is an agent; require_write branches on exactly that.
const Caller kUser;
const Caller kAgent = "agent";

// The CR LF line ends and the missing id show that a save adds and normalises nothing, and
// "ideas.MD" that the extension check ignores case.
TEST(QuorvaneNotes, SaveWritesVerbatimAndReindexes) {
  TempCortex t;
  t.open();
  const std::string text = "---\r\ntitle: Ideas\r\n---\r\nno stamp, CR LF kept\r\n";
  ASSERT_TRUE(t.q().save_note(kUser, "ideas.MD", text));
  EXPECT_EQ(t.get("ideas.MD"), text);
  auto found = t.q().find("ideas.MD");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->title, "Ideas");

  // The new text has no front matter, so the title now comes from the heading: nothing of the old
  // title survives a save.
  ASSERT_TRUE(t.q().save_note(kUser, "ideas.MD", "# Renamed\n"));
  EXPECT_EQ(t.get("ideas.MD"), "# Renamed\n");
  found = t.q().find("ideas.MD");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->title, "Renamed");

  // Neither new/ nor new/sub/ exists yet; the save makes the missing folders.
  ASSERT_TRUE(t.q().save_note(kUser, "new/sub/x.md", "x"));
  EXPECT_EQ(t.get("new/sub/x.md"), "x");
}

// However the caller spells a path, the index keeps one row per file: a save through
// "./notes//x.md" updates the note the rescan knows as "notes/x.md".
TEST(QuorvaneNotes, SaveUnderAnotherSpellingKeepsOneIndexRow) {
  TempCortex t;
  t.open();
  ASSERT_TRUE(t.q().save_note(kUser, "notes/x.md", "# First\n"));
  ASSERT_TRUE(t.q().save_note(kUser, "./notes//x.md", "# Second\n"));
  // find takes its key as spelled, so a miss here means no second row was stored under the odd
  // spelling.
  EXPECT_FALSE(t.q().find("./notes//x.md"));
  auto found = t.q().find("notes/x.md");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->title, "Second");
  // A row the scan could not match to a file would be counted as removed.
  auto report = t.q().rescan();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->removed, 0u);
}

// Refusals come before anything is written: the write rule first, then the extension.
TEST(QuorvaneNotes, SaveRefusals) {
  TempCortex t;
  t.open();
  struct Case {
    const Caller& caller;
    const char* path;
    const char* error;
  };
  // "memory/x.txt" breaks both the folder and the extension rule and must report the folder. The
  // "./" cases show that target_folder drops "." before classifying. "../escape.md" passes both
  // checks and is refused only when the cortex is asked to write it.
  const Case cases[] = {
      {kUser, "ideas.txt", "invalid path: ideas.txt is not a .md file"},
      {kUser, "ideas", "invalid path: ideas is not a .md file"},
      {kUser, "memory/x.txt",
       "access denied: memory/ is managed by your agents; ask an agent to change it"},
      {kUser, "./memory/a.md",
       "access denied: memory/ is managed by your agents; ask an agent to change it"},
      {kAgent, "./notes/a.md",
       "access denied: agents can only write to memory/, decisions/ and facts/; the user's own "
       "folders are read-only"},
      {kUser, "../escape.md", "invalid path: ../escape.md"},
      // A name whose only dot starts it has no extension: ".md" is a hidden file, not a note.
      {kUser, "notes/.md", "invalid path: notes/.md is not a .md file"},
  };
  for (const auto& c : cases) {
    auto r = t.q().save_note(c.caller, c.path, "text");
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.error) << c.path;
  }
  EXPECT_FALSE(t.has("memory/a.md"));
  EXPECT_FALSE(t.has("notes/a.md"));
  EXPECT_FALSE(t.has("ideas.txt"));
  EXPECT_FALSE(t.has("notes/.md"));
}

// Text that is not UTF-8 would be written and then refused by the index; it is refused before
// anything is written.
TEST(QuorvaneNotes, WritersRefuseTextThatIsNotUtf8) {
  TempCortex t;
  t.put("notes/a.md", "# Old\n");
  t.open();
  // Three ways to be malformed: a lead byte followed by a newline instead of a continuation byte,
  // a lead byte cut off by the end of the text, and an encoded surrogate, which is well shaped but
  // forbidden in UTF-8.
  for (const std::string& bad : {std::string("caf\xe9\n"), std::string("x\xc3"),
                                std::string("\xed\xa0\x80 surrogate")}) {
    auto saved = t.q().save_note(kUser, "notes/a.md", bad);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message(), "invalid input: the text is not valid UTF-8");
    auto created = t.q().create_note_from(kUser, "notes", "New", bad);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().is(ErrorKind::Invalid));
    auto renamed = t.q().rename_note(kUser, "notes/a.md", bad);
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().is(ErrorKind::Invalid));
  }
  EXPECT_EQ(t.get("notes/a.md"), "# Old\n");
  EXPECT_FALSE(t.has("notes/New.md"));
}

// A reader of the file at any moment sees the old or the new text whole, never a mixture.
TEST(QuorvaneNotes, SaveIsAtomicForReaders) {
  TempCortex t;
  t.open();
  // The two texts share no letter and differ greatly in length, so a truncated or mixed read
  // equals neither of them.
  const std::string small(100, 'a');
  const std::string large = std::string(200000, 'b') + "\n";
  ASSERT_TRUE(t.q().save_note(kUser, "n.md", small));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      const std::string seen = t.get("n.md");
      if (seen != small && seen != large) ++torn;
      ++reads;
    }
  });
  for (int i = 0; i < 40; ++i) {
    // Even rounds write the large text and odd ones the small, so each save changes the content,
    // starting from the small text saved above.
    auto r = t.q().save_note(kUser, "n.md", i % 2 == 0 ? large : small);
    ASSERT_TRUE(r) << r.error().message();
  }
  // Must be set before the join, as the reader loops until it sees it.
  done = true;
  reader.join();
  // Without at least one read, zero torn reads would prove nothing.
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

// The two notes link to each other, one in a user folder and one in an agent folder, so one pair
// covers both link directions and both sides of the write rule.
TEST(QuorvaneNotes, GetNoteReportsLinksTagsAndWhoMayWrite) {
  TempCortex t;
  t.put("notes/plan.md", "---\ntags: [work, q3]\n---\n# Plan\nSee [[Memo]].\n");
  t.put("memory/memo.md", "# Memo\nBack to [[Plan]].\n");
  t.open();

  // No note has the path "plan", so get_note falls back from find to find_by_name.
  auto view = t.q().get_note(kUser, "plan");
  ASSERT_TRUE(view) << view.error().message();
  EXPECT_EQ(view->summary.path, "notes/plan.md");
  EXPECT_EQ(view->content, t.get("notes/plan.md"));
  EXPECT_TRUE(view->writable);
  EXPECT_EQ(view->tags, (std::vector<std::string>{"work", "q3"}));
  ASSERT_EQ(view->outgoing.size(), 1u);
  EXPECT_EQ(view->outgoing[0].path, "memory/memo.md");
  ASSERT_EQ(view->backlinks.size(), 1u);
  EXPECT_EQ(view->backlinks[0].path, "memory/memo.md");

  // Reading is open to both callers; only the writable flag follows the caller and the folder.
  auto by_agent = t.q().get_note(kAgent, "notes/plan.md");
  ASSERT_TRUE(by_agent);
  EXPECT_FALSE(by_agent->writable);
  auto memo_user = t.q().get_note(kUser, "memory/memo.md");
  ASSERT_TRUE(memo_user);
  EXPECT_FALSE(memo_user->writable);
  auto memo_agent = t.q().get_note(kAgent, "Memo");
  ASSERT_TRUE(memo_agent);
  EXPECT_TRUE(memo_agent->writable);

  nlohmann::ordered_json j = *view;
  std::vector<std::string> keys;
  for (const auto& [key, value] : j.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"summary", "content", "writable", "tags", "backlinks",
                                            "outgoing"}));
  EXPECT_EQ(j["summary"]["kind"], nullptr);
}

TEST(QuorvaneNotes, GetNoteFailures) {
  TempCortex t;
  t.put("gone.md", "# Gone\n");
  t.put("assets/doc.md", "# Doc\n");
  t.open();
  // Puts a row for the asset in the index directly, so the lookup succeeds and the refusal comes
  // from the folder check rather than from a miss.
  ASSERT_TRUE(internal::FacadeInternals::reindex(t.q(), "assets/doc.md"));

  // The error repeats the text as asked, outer spaces included.
  auto missing = t.q().get_note(kUser, " No Such Note ");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "note not found:  No Such Note ");

  auto asset = t.q().get_note(kUser, "assets/doc.md");
  ASSERT_FALSE(asset);
  EXPECT_EQ(asset.error().message(), "access denied: assets/doc.md is not a note");

  // Gone from disk but still indexed: reported with its path, the index left alone.
  std::filesystem::remove(t.abs("gone.md"));
  // The index lookup succeeds; it is the later read from disk that fails, hence the path in the
  // message instead of the name asked for.
  auto gone = t.q().get_note(kUser, "Gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message(), "note not found: gone.md");
  EXPECT_TRUE(t.q().find("gone.md"));
}

TEST(QuorvaneNotes, CreateNoteFromNumbersTakenNames) {
  TempCortex t;
  t.open();
  // The outer slashes of the folder are trimmed. The file name loses ":" and "?", while the
  // heading keeps the title as typed.
  auto first = t.q().create_note_from(kUser, "/projects/", "Q3: plan?", std::nullopt);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, "projects/Q3 plan.md");
  std::smatch m;
  std::string text = t.get(*first);
  ASSERT_TRUE(std::regex_match(
      text, m,
      std::regex(
          "---\nid: [0-9A-Z]{26}\ncreated: ([0-9TZ:-]{20})\nupdated: ([0-9TZ:-]{20})\n---\n\n"
          "([\\s\\S]*)")))
      << text;
  // Both stamps come from one clock reading, so they match even when a second ticks over during
  // the call.
  EXPECT_EQ(m[1], m[2]);
  EXPECT_EQ(m[3], "# Q3: plan?\n\n");

  // The same title finds "Q3 plan.md" taken, and the number 1 goes into both the file name and the
  // heading.
  auto second = t.q().create_note_from(kUser, "projects", "Q3: plan?", std::nullopt);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, "projects/Q3 plan (1).md");
  text = t.get(*second);
  EXPECT_TRUE(text.ends_with("---\n\n# Q3: plan? (1)\n\n")) << text;

  auto found = t.q().find("projects/Q3 plan (1).md");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->title, "Q3: plan? (1)");

  // A title of white space leaves no file name, so "untitled" stands in; the empty title below
  // then gets the next free number.
  auto untitled = t.q().create_note_from(kUser, "", "  ", std::nullopt);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(*untitled, "untitled.md");
  untitled = t.q().create_note_from(kUser, "", "", std::nullopt);
  ASSERT_TRUE(untitled);
  EXPECT_EQ(*untitled, "untitled (1).md");
}

TEST(QuorvaneNotes, CreateNoteFromKeepsAGivenBody) {
  TempCortex t;
  t.open();
  // The body brings its own front matter: its id is replaced by a fresh one, its tags stay, and
  // the title names the file without adding a heading.
  auto path = t.q().create_note_from(kUser, "", "Named",
                                     std::string("---\nid: old\ntags: [a]\n---\nBody text\n"));
  ASSERT_TRUE(path) << path.error().message();
  EXPECT_EQ(*path, "Named.md");
  const std::string text = t.get(*path);
  EXPECT_TRUE(text.starts_with("---\nid: ")) << text;
  EXPECT_EQ(text.find("id: old"), std::string::npos);
  EXPECT_NE(text.find("tags: [a]\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("---\nBody text\n")) << text;
  EXPECT_EQ(text.find("# Named"), std::string::npos);
}

TEST(QuorvaneNotes, CreateNoteFromRefusals) {
  TempCortex t;
  t.open();
  // An empty folder is classified as "x.md" at the root, which belongs to the user, so the agent
  // is refused.
  auto agent_root = t.q().create_note_from(kAgent, "", "x", std::nullopt);
  ASSERT_FALSE(agent_root);
  EXPECT_EQ(agent_root.error().kind(), ErrorKind::AccessDenied);
  auto user_memory = t.q().create_note_from(kUser, "memory", "x", std::nullopt);
  ASSERT_FALSE(user_memory);
  EXPECT_EQ(user_memory.error().message(),
            "access denied: memory/ is managed by your agents; ask an agent to change it");
  auto dotted = t.q().create_note_from(kUser, "./memory", "x", std::nullopt);
  ASSERT_FALSE(dotted);
  EXPECT_EQ(dotted.error().kind(), ErrorKind::AccessDenied);
  // The kind is InvalidPath, not AccessDenied: the write rule lets this folder through, and the
  // path check stops it for climbing above the root.
  auto escape = t.q().create_note_from(kUser, "a/../..", "x", std::nullopt);
  ASSERT_FALSE(escape);
  EXPECT_EQ(escape.error().kind(), ErrorKind::InvalidPath);
  EXPECT_FALSE(t.has("x.md"));
  EXPECT_FALSE(t.has("memory/x.md"));
}

}  // namespace
}  // namespace quorvane
