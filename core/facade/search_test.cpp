/*
 * Runs the facade's reading calls (graphs, tags, passages and searches) against temporary cortexes
 * with real note files. A test puts its notes in place and then opens the cortex, so what it
 * expects comes from those few files. Changes made after the open, by save_note or straight on
 * disk, are followed by the same call again, which has to show them without a rescan. The calls
 * return a result that is checked before it is read, because an empty answer and an error mean
 * different things here.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/facade/quorvane.h"
#include "core/index/search.h"
#include "core/facade/internal/test_hooks.h"
#include "core/facade/testing/temp_cortex.h"

namespace quorvane {
namespace {

using ::testing::ElementsAre;

// Keeps the graph's own node order, so the ElementsAre checks pin the order as well as the set.
std::vector<std::string> node_ids(const index::Graph& g) {
  std::vector<std::string> out;
  for (const auto& n : g.nodes) out.push_back(n.path);
  return out;
}

TEST(FacadeGraph, AttachmentNodesOnlyThroughGraphWithAssets) {
  testing::TempCortex c;
  // One embed whose file exists, one whose file is never created, and one link to a note.
  c.put("a.md", "---\ntitle: A\ntags: [x]\n---\n![](assets/pic.png) ![](assets/gone.png) [[B]]\n");
  c.put("b.md", "---\ntitle: B\ntags: [x, y]\n---\n");
  c.put("assets/pic.png", "png");
  c.open();

  auto with = c.q().graph_with_assets(std::nullopt);
  ASSERT_TRUE(with) << with.error().message();
  EXPECT_THAT(node_ids(*with), ElementsAre("a.md", "b.md", "assets/pic.png"));
  EXPECT_EQ(with->nodes[2].id, "asset:assets/pic.png");
  // The edges run from a.md to b.md and to the picture; the missing gone.png adds neither a node
  // nor an edge.
  EXPECT_EQ(with->edges.size(), 2u);

  auto plain = c.q().graph(std::string("agent"));
  ASSERT_TRUE(plain);
  EXPECT_THAT(node_ids(*plain), ElementsAre("a.md", "b.md"));

  // The existence test is asked anew on every call.
  std::filesystem::remove(c.abs("assets/pic.png"));
  with = c.q().graph_with_assets(std::nullopt);
  ASSERT_TRUE(with);
  // Compares whole graphs, so an edge left pointing at the removed picture would fail here as well
  // as a leftover node.
  EXPECT_EQ(*with, *plain);

  auto tags = c.q().tags(std::nullopt);
  ASSERT_TRUE(tags);
  // Both notes carry x and only b.md carries y; the comparison is ordered, so the more frequent
  // tag has to come first.
  EXPECT_EQ(*tags, (std::vector<index::TagCount>{{"x", 2}, {"y", 1}}));
}

TEST(FacadeGraph, SavedNoteShowsInTheNextGraph) {
  testing::TempCortex c;
  c.put("a.md", "alpha");
  c.put("b.md", "beta");
  c.open();
  auto before = c.q().graph(std::nullopt);
  ASSERT_TRUE(before);
  EXPECT_TRUE(before->edges.empty());

  ASSERT_TRUE(c.q().save_note(std::nullopt, "a.md", "now links [[b]]"));
  auto after = c.q().graph(std::nullopt);
  ASSERT_TRUE(after);
  ASSERT_EQ(after->edges.size(), 1u);
  // A single edge counts once at each of its two ends, so either note would have degree 1.
  EXPECT_EQ(after->nodes[0].degree, 1u);
}

TEST(FacadePassage, ReadsOneSection) {
  testing::TempCortex c;
  c.put("n.md", "---\ntitle: N\n---\n## Part\n\n  the part's text  \n");
  c.open();
  auto note = c.q().find("n.md");
  ASSERT_TRUE(note);
  // The section is named by the note's title and its heading, joined by U+203A. The blank line and
  // the padding spaces around the text in the file must not come back with it.
  auto p = c.q().passage(std::nullopt, note->id, "N \u203a Part", 1500);
  ASSERT_TRUE(p);
  ASSERT_TRUE(*p);
  EXPECT_EQ((*p)->text, "the part's text");
  EXPECT_EQ((*p)->path, "n.md");

  // With a limit of 3 the text is cut after "the", and the ellipsis is added on top of the limit.
  p = c.q().passage(std::nullopt, note->id, "N \u203a Part", 3);
  ASSERT_TRUE(p && *p);
  EXPECT_EQ((*p)->text, "the\u2026");

  // The outer result still succeeds for a heading that does not exist; only the inner value is
  // empty.
  p = c.q().passage(std::nullopt, note->id, "N \u203a Missing", 1500);
  ASSERT_TRUE(p);
  EXPECT_FALSE(*p);
}

TEST(FacadeKeywordSearch, ClampsFiltersAndCuts) {
  testing::TempCortex c;
  c.put("strong.md", "---\ntitle: Zephyr\n---\nzephyr zephyr zephyr\n");
  c.put("weak.md", "a zephyr among very many other words that dilute the match of this note");
  c.put("other.md", "nothing here");
  c.open();

  index::SearchQuery q;
  // strong.md does not contain "the", so its hit shows that a note need not hold each word of the
  // question. The question mark must not upset the query either.
  q.text = "the zephyr?";
  auto hits = c.q().keyword_search(std::nullopt, q);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 2u);
  EXPECT_EQ((*hits)[0].path, "strong.md");
  const double weak_relevance = (*hits)[1].relevance;
  // The last threshold below is the next double above this value, towards 1.0. At exactly 1.0
  // nextafter would return 1.0 again and the weak hit would stay.
  ASSERT_LT(weak_relevance, 1.0);

  // A limit of 0 is raised to 1; it means neither "no hits" nor "no limit".
  q.limit = 0;
  hits = c.q().keyword_search(std::nullopt, q);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);

  // A hit whose relevance equals the threshold stays; one below it goes.
  q.limit = 10;
  q.min_relevance = weak_relevance;
  hits = c.q().keyword_search(std::nullopt, q);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 2u);
  q.min_relevance = std::nextafter(weak_relevance, 1.0);
  hits = c.q().keyword_search(std::nullopt, q);
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 1u);

  // A question of blanks alone is answered with an empty list, not with an error.
  q.text = " \t ";
  hits = c.q().keyword_search(std::nullopt, q);
  ASSERT_TRUE(hits);
  EXPECT_TRUE(hits->empty());
}

// A search holds up nothing while it looks for its keyword list: with one search stopped in
// the middle, other searches answer (and see a note saved meanwhile), notes are saved and read,
// and the stopped search then answers in full.
TEST(FacadeSearch, ASlowSearchHoldsUpNoOtherCall) {
  testing::TempCortex c;
  for (int i = 0; i < 50; ++i) {
    c.put("n" + std::to_string(i) + ".md", "# Note " + std::to_string(i) + "\n\nslow words here\n");
  }
  c.put("rare.md", "a quokka lives here");
  c.open();

  // The hook is a plain function pointer, so its lambda cannot capture; the promises are static to
  // be reachable from it. A promise can be fulfilled only once, hence the fresh ones assigned for
  // each run of the test.
  static std::promise<void> entered;
  static std::promise<void> release;
  entered = {};
  release = {};
  internal::test_on_keyword_list = +[](const std::string& question) {
    // Other searches pass through the same hook and must not stop in it.
    if (question != "slow words") return;
    entered.set_value();
    release.get_future().wait();
  };
  struct Unhook {
    ~Unhook() { internal::test_on_keyword_list = nullptr; }
  } unhook;

  index::SearchQuery slow;
  slow.text = "slow words";
  // Above the 50 matching notes, so the count at the end is not cut by the limit.
  slow.limit = 100;
  // The async policy forces a thread of its own. A deferred call would not start before get(), and
  // the wait on the next line would never end.
  auto stopped = std::async(std::launch::async, [&] { return c.q().search(std::nullopt, slow); });
  entered.get_future().wait();

  index::SearchQuery rare;
  rare.text = "quokka";
  auto found = c.q().search(std::nullopt, rare);
  ASSERT_TRUE(found) << found.error().message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().path, "rare.md");

  ASSERT_TRUE(c.q().save_note(std::nullopt, "saved.md", "another quokka"));
  auto view = c.q().get_note(std::nullopt, "saved.md");
  ASSERT_TRUE(view) << view.error().message();
  auto keyword = c.q().keyword_search(std::nullopt, rare);
  ASSERT_TRUE(keyword) << keyword.error().message();
  EXPECT_EQ(keyword->size(), 2u) << "a search sees what was saved before it";

  release.set_value();
  auto hits = stopped.get();
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(hits->size(), 50u);
}

// A question at the size limit, made of one word said over and over between a few others,
// costs a query of its distinct words; one byte over the limit, and a question of 64 KB, are
// refused before anything is searched.
TEST(FacadeSearch, LongQuestionsAreCappedOrRefused) {
  testing::TempCortex c;
  c.put("hit.md", "zephyr lantern");
  c.put("miss.md", "nothing here");
  c.open();

  std::string question = "lantern";
  while (question.size() + 7 <= index::kMaxQuestionBytes) question += " zephyr";
  // The first word and each addition take 7 bytes, so with a limit of 4096 the loop ends at 585
  // words, 4095 bytes, and one space fills the text to exactly the limit.
  question.resize(index::kMaxQuestionBytes, ' ');
  index::SearchQuery q;
  q.text = question;
  auto hits = c.q().search(std::nullopt, q);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].path, "hit.md");

  for (std::size_t size : {index::kMaxQuestionBytes + 1, std::size_t{64 * 1024}}) {
    q.text = question;
    while (q.text.size() < size) q.text += " zephyr";
    // The loop overshoots and this cuts back: for 4097 the text grows from 4096 to 4103 bytes and
    // loses the last 6.
    q.text.resize(size, 'x');
    for (bool keyword_only : {false, true}) {
      auto refused = keyword_only ? c.q().keyword_search(std::nullopt, q)
                                  : c.q().search(std::nullopt, q);
      ASSERT_FALSE(refused) << size;
      EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
      EXPECT_EQ(refused.error().message(),
                "invalid input: query text is longer than 4096 bytes");
    }
  }
}

}  // namespace
}  // namespace quorvane
