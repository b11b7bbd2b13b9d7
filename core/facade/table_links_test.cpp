// Wiki links written inside Markdown tables, where the label's "|" is escaped as "\|": they
// name their note, count as its backlinks, and follow it when it is renamed.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/facade/internal/temp_cortex.h"
#include "core/facade/quorvane.h"

namespace quorvane {
namespace {

class TableLinks : public internal::TempCortexTest {
 protected:
  // A failed lookup is recorded as a test failure and yields an empty list, so the missing view is
  // never read.
  std::vector<std::string> backlink_paths(const std::string& note) {
    auto view = q().get_note(kUser, note);
    EXPECT_TRUE(view) << view.error().message();
    std::vector<std::string> paths;
    if (view) {
      for (const auto& s : view->backlinks) paths.push_back(s.path);
    }
    // Makes the comparisons independent of the order in which backlinks are listed.
    std::ranges::sort(paths);
    return paths;
  }
};

TEST_F(TableLinks, EscapedPipeLinksCountAndFollowARename) {
  put("Note.md", "# Note\n\n## Heading\n\nBody.\n");
  put("assets/Engelbart.jpg", "jpeg");
  const std::string table =
      "| what | where |\n"
      "| --- | --- |\n"
      "| plain | [[Note\\|label]] |\n"
      "| heading | [[Note#Heading\\|label]] |\n"
      "| picture | ![[Engelbart.jpg\\|200]] |\n";
  put("by-name.md", table);
  // The space after the opening brackets is deliberate: the link must still resolve, and the
  // rename must keep the space.
  put("by-heading.md", "| a | b |\n| --- | --- |\n| x | [[ Note#Heading\\|the part]] |\n");
  reopen();

  // by-name.md links to the note twice but counts as one backlink.
  EXPECT_EQ(backlink_paths("Note.md"), (std::vector<std::string>{"by-heading.md", "by-name.md"}));
  auto listed = q().get_note(kUser, "by-name.md");
  ASSERT_TRUE(listed) << listed.error().message();
  // The plain link and the heading link share one entry, and the embedded picture is not listed
  // among the outgoing notes.
  ASSERT_EQ(listed->outgoing.size(), 1u);
  EXPECT_EQ(listed->outgoing[0].path, "Note.md");

  auto moved = q().rename_note(kUser, "Note.md", "Renamed");
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->path, "Renamed.md");
  // Only the note's name changes; heading, label, escaped pipe and the picture's row stay byte for
  // byte.
  EXPECT_EQ(get("by-name.md"),
            "| what | where |\n"
            "| --- | --- |\n"
            "| plain | [[Renamed\\|label]] |\n"
            "| heading | [[Renamed#Heading\\|label]] |\n"
            "| picture | ![[Engelbart.jpg\\|200]] |\n");
  EXPECT_EQ(get("by-heading.md"),
            "| a | b |\n| --- | --- |\n| x | [[ Renamed#Heading\\|the part]] |\n");
  // Asked without reopening, so the rename itself has to carry the backlinks over to the new path.
  EXPECT_EQ(backlink_paths("Renamed.md"),
            (std::vector<std::string>{"by-heading.md", "by-name.md"}));
}

}  // namespace
}  // namespace quorvane
