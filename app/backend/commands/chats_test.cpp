// The chat commands through the dispatcher over a real cortex.
#include "app/backend/commands/chats.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "app/backend/commands/internal/prefs_io.h"
#include "app/backend/commands/testing/command_fixture.h"
#include "app/backend/providers/testing/provider_fixtures.h"

namespace quorvane::app {
namespace {

using nlohmann::json;
using testing::read_file;
using testing::write_file;

class ChatsTest : public testing::CommandFixture {
 protected:
  std::filesystem::path chats() { return root() / ".quorvane" / "chats"; }
  std::filesystem::path trash() { return root() / ".trash" / ".quorvane-chats"; }
  // Parsing the dumped reply into plain json makes comparisons independent of key order; the order
  // itself is checked on the raw reply in the list test.
  json list() {
    auto r = call("chats_list");
    EXPECT_EQ(r.kind, desk::Reply::Kind::Json) << r.error;
    return json::parse(r.json.dump());
  }
};

// Covers both ends of the length rule, with 0 and 65 characters refused and 64 accepted, and
// requires the same refusal from all three commands that take an id.
TEST_F(ChatsTest, IdRule) {
  const std::string sixty_four(64, 'a');
  for (const std::string& id : std::vector<std::string>{"", std::string(65, 'a'), "a.b", "a/b",
                                                       "a_b", "a b", "caf\u00e9"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error_of("chat_load", json{{"id", id}}), id + " isn't a chat id");
    EXPECT_EQ(error_of("chat_save", json{{"id", id}, {"chat", 1}}), id + " isn't a chat id");
    EXPECT_EQ(error_of("chat_delete", json{{"id", id}}), id + " isn't a chat id");
  }
  EXPECT_EQ(error_of("chat_load", json{{"id", ""}}), " isn't a chat id");
  // error_of gives "<json: null>" for a call that succeeded with a null reply, so this string
  // means success throughout these tests.
  EXPECT_EQ(error_of("chat_save", json{{"id", sixty_four}, {"chat", {1}}}), "<json: null>");
  EXPECT_EQ(error_of("chat_save", json{{"id", "Az-09"}, {"chat", {1}}}), "<json: null>");
}

TEST_F(ChatsTest, SaveLoadRoundTripIsSortedPrettyAndSynced) {
  EXPECT_EQ(list(), json::array());  // no folder yet
  // The keys are deliberately unsorted, and the inner id differs from the command's id. Plain json
  // keeps object keys sorted, so the file starts with "created". The file is named c1 after the
  // command's id, while "other" is stored unchanged.
  nlohmann::ordered_json sent = {{"title", "T"}, {"id", "other"}, {"turns", json::array()},
                                 {"meta", json::object()}, {"created", 5}};
  ASSERT_EQ(error_of("chat_save", json{{"id", "c1"}, {"chat", json::parse(sent.dump())}}),
            "<json: null>");
  EXPECT_EQ(read_file(chats() / "c1.json"),
            "{\n  \"created\": 5,\n  \"id\": \"other\",\n  \"meta\": {},\n  \"title\": \"T\",\n"
            "  \"turns\": []\n}");
  EXPECT_FALSE(std::filesystem::exists(chats() / "c1.json.tmp"));
  auto loaded = call("chat_load", json{{"id", "c1"}});
  ASSERT_EQ(loaded.kind, desk::Reply::Kind::Json) << loaded.error;
  EXPECT_EQ(loaded.json.dump(), R"({"created":5,"id":"other","meta":{},"title":"T","turns":[]})");
}

// The replacement calls below capture nothing, so they record their steps in this variable at
// namespace scope.
std::vector<std::string> save_steps;

// The temporary file reaches the disk before it replaces the chat.
TEST_F(ChatsTest, SaveSyncsBeforeRename) {
  // This is a reference to the shared table of calls, so the assignments below affect saves
  // outside this test too until the table is restored.
  auto& calls = prefs::internal::test_save_calls();
  // Both replacements log and then make the real call, so the save truly completes and its reply
  // can be checked as well.
  calls.fsync = [](int fd) {
    save_steps.push_back("fsync");
    return ::fsync(fd);
  };
  calls.rename = [](const char* from, const char* to) {
    save_steps.push_back("rename");
    return ::rename(from, to);
  };
  auto reply = error_of("chat_save", json{{"id", "c"}, {"chat", {{"v", 1}}}});
  // The real calls are put back before the checks, so later tests in the same process do not run
  // through the logging ones.
  calls = prefs::internal::posix_save_calls();
  EXPECT_EQ(reply, "<json: null>");
  EXPECT_EQ(save_steps, (std::vector<std::string>{"fsync", "rename"}));
}

// The two failures must stay distinguishable: a file that cannot be read gets the "No chat"
// prefix, while a file that is there but does not parse reports the parse error without it.
TEST_F(ChatsTest, LoadFailures) {
  EXPECT_TRUE(error_of("chat_load", json{{"id", "nope"}}).starts_with("No chat nope: "));
  write_file(chats() / "bad.json", "{nope");
  auto e = error_of("chat_load", json{{"id", "bad"}});
  EXPECT_FALSE(e.starts_with("No chat")) << e;
  EXPECT_FALSE(e.starts_with("<json")) << e;
}

TEST_F(ChatsTest, ListSummariesOrderAndSkips) {
  // `created` is a fraction and so reads as 0, while the two entries of `turns` are counted
  // whatever their type.
  write_file(chats() / "a.json", R"({"title":"A","created":1.5,"updated":10,"turns":[1,2]})");
  // Each member of the wrong type falls back on its own: the title becomes empty and `created` 0,
  // while the valid negative `updated` is kept.
  write_file(chats() / "b.json", R"({"title":7,"created":"3","updated":-4})");
  write_file(chats() / "c.json", R"({"created":3})");  // updated missing: 0
  // The largest unsigned 64-bit value is above the signed range, so `created` must come out as 0.
  write_file(chats() / "d.json", R"({"updated":10,"created":18446744073709551615})");
  write_file(chats() / "e.json", "[1]");
  write_file(chats() / "hand made.json", R"({"updated":1})");
  write_file(chats() / "x.JSON", "{}");
  write_file(chats() / "a.json.tmp", "{}");
  write_file(chats() / "notes.txt", "{}");
  write_file(chats() / "broken.json", "not json");
  // A directory passes the extension filter and fails only when it is read, so it is reported and
  // skipped like the broken file.
  std::filesystem::create_directories(chats() / "dir.json");

  // The capture has to be in place before list() runs, because the skipped files are reported
  // during the walk.
  testing::StderrCapture err;
  json got = list();
  const std::string printed = err.text();
  EXPECT_NE(printed.find("quorvane: ignoring chat " + (chats() / "broken.json").string() + "\n"),
            std::string::npos);
  EXPECT_NE(printed.find("quorvane: ignoring chat " + (chats() / "dir.json").string() + "\n"),
            std::string::npos);
  EXPECT_EQ(printed.find("x.JSON"), std::string::npos);
  EXPECT_EQ(printed.find("a.json.tmp"), std::string::npos);
  EXPECT_EQ(printed.find("notes.txt"), std::string::npos);
  EXPECT_EQ(printed.find("hand made"), std::string::npos);

  // a and d share updated 10 (listing order between them); then the hand-made 1; c and e at 0
  // (listing order); b at -4 last.
  ASSERT_EQ(got.size(), 6u) << got.dump();
  // Entries are looked up by id because the places of a and d, and of c and e, depend on the order
  // in which the directory is read.
  std::map<std::string, json> by_id;
  for (const auto& s : got) by_id[s["id"]] = s;
  EXPECT_EQ(by_id["a"], (json{{"id", "a"}, {"title", "A"}, {"created", 0}, {"updated", 10},
                              {"turns", 2}}));
  EXPECT_EQ(by_id["b"], (json{{"id", "b"}, {"title", ""}, {"created", 0}, {"updated", -4},
                              {"turns", 0}}));
  EXPECT_EQ(by_id["d"]["created"], 0);
  EXPECT_EQ(by_id["e"], (json{{"id", "e"}, {"title", ""}, {"created", 0}, {"updated", 0},
                              {"turns", 0}}));
  EXPECT_EQ(got[2]["id"], "hand made");
  EXPECT_EQ(got[5]["id"], "b");
  EXPECT_EQ(std::set<std::string>({got[0]["id"], got[1]["id"]}), (std::set<std::string>{"a", "d"}));
  // The key order of the record.
  auto reply = call("chats_list");
  EXPECT_EQ(reply.json[0].begin().key(), "id");
  // The list shows this file because it takes any stem, but the space breaks the id rule, so it
  // cannot be loaded by that id.
  EXPECT_EQ(error_of("chat_load", json{{"id", "hand made"}}), "hand made isn't a chat id");

  // Equal `updated` keep the listing's order, whatever it is.
  std::vector<std::string> listed;
  // Walks the same unchanged folder again and drops the two names the list skipped, which leaves
  // the order in which the stable sort received its entries.
  for (const auto& entry : std::filesystem::directory_iterator(chats()))
    if (entry.path().extension() == ".json" && entry.path().stem() != "broken" &&
        entry.path().stem() != "dir")
      listed.push_back(entry.path().stem().string());
  // Both are iterators into one vector, so a < d means that a was listed first.
  auto a = std::ranges::find(listed, "a"), d = std::ranges::find(listed, "d");
  EXPECT_EQ(got[0]["id"], a < d ? "a" : "d");
}

TEST_F(ChatsTest, DeleteKeepsEveryDeletedChat) {
  // A missing chat: the system's text, and the trash folder is there.
  auto e = error_of("chat_delete", json{{"id", "gone"}});
  EXPECT_FALSE(e.starts_with("<json")) << e;
  EXPECT_TRUE(std::filesystem::is_directory(trash()));

  // The first delete leaves v1 in c.json. The second moves v1 to "c (1).json" and puts v2 in
  // c.json. The third finds number 1 taken, moves v2 to "c (2).json" and puts v3 in c.json. The
  // plain name thus holds the latest deletion, and among the numbered files a higher number is a
  // later one.
  ASSERT_EQ(error_of("chat_save", json{{"id", "c"}, {"chat", {{"v", 1}}}}), "<json: null>");
  ASSERT_EQ(error_of("chat_delete", json{{"id", "c"}}), "<json: null>");
  ASSERT_EQ(error_of("chat_save", json{{"id", "c"}, {"chat", {{"v", 2}}}}), "<json: null>");
  ASSERT_EQ(error_of("chat_delete", json{{"id", "c"}}), "<json: null>");
  ASSERT_EQ(error_of("chat_save", json{{"id", "c"}, {"chat", {{"v", 3}}}}), "<json: null>");
  ASSERT_EQ(error_of("chat_delete", json{{"id", "c"}}), "<json: null>");
  EXPECT_FALSE(std::filesystem::exists(chats() / "c.json"));
  EXPECT_EQ(read_file(trash() / "c.json"), "{\n  \"v\": 3\n}");
  EXPECT_EQ(read_file(trash() / "c (2).json"), "{\n  \"v\": 2\n}");
  EXPECT_EQ(read_file(trash() / "c (1).json"), "{\n  \"v\": 1\n}");
  // A failing delete leaves the deleted ones where they are.
  EXPECT_FALSE(error_of("chat_delete", json{{"id", "c"}}).starts_with("<json"));
  // With no chat file to take its place, c.json is not moved aside, so v3 keeps the plain name.
  EXPECT_EQ(read_file(trash() / "c.json"), "{\n  \"v\": 3\n}");
}

}  // namespace
}  // namespace quorvane::app
