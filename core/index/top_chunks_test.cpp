#include "core/index/internal/top_chunks.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/index/index.h"
#include "core/index/internal/pruned_search.h"
#include "core/index/search.h"
#include "core/index/testing/temp_index.h"

namespace quorvane::index {
namespace {

// Real words, some in several forms that the stemmer joins, then made-up ones; the draw
// favours the front of the list, so the first words match a large share of the chunks.
std::vector<std::string> vocabulary() {
  std::vector<std::string> words = {
      "work",   "working", "works",  "state",   "water",  "time",    "run",     "running",
      "people", "plan",    "plans",  "cache",   "key",    "keys",    "rotate",  "server",
      "note",   "notes",   "search", "memory",  "decide", "decided", "fact",    "facts",
      "build",  "builds",  "test",   "testing", "review", "reviews", "project", "release"};
  const char* const syllables[] = {"ka", "lo", "mi", "ren", "tus", "vo", "zar", "quil"};
  for (int i = 0; words.size() < 400; ++i) {
    words.push_back(std::string(syllables[i % 8]) + syllables[(i / 8) % 8] +
                    syllables[(i / 64) % 8] + "x");
  }
  return words;
}

class Corpus {
 public:
  explicit Corpus(std::uint32_t seed) : random_(seed), words_(vocabulary()) {}

  std::string word() {
    // Roughly Zipf: the square of a uniform draw leans to the front.
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double x = u(random_);
    return words_[static_cast<std::size_t>(x * x * x * static_cast<double>(words_.size()))];
  }
  // `count` different words (at most the vocabulary's size), drawn as word() draws them.
  std::string distinct_words(std::size_t count) {
    std::vector<std::string> taken;
    while (taken.size() < count) {
      std::string w = word();
      if (std::ranges::find(taken, w) == taken.end()) taken.push_back(std::move(w));
    }
    std::string out;
    for (const auto& w : taken) out += (out.empty() ? "" : " ") + w;
    return out;
  }
  std::string words(int lo, int hi) {
    std::uniform_int_distribution<int> n(lo, hi);
    std::string out;
    for (int i = n(random_); i > 0; --i) out += (out.empty() ? "" : " ") + word();
    return out;
  }
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

  // A note with a title, a few sections of different lengths, sometimes a status.
  std::string note() {
    std::string text = "---\ntitle: " + words(1, 3) + "\n";
    if (pick(0, 9) == 0) text += "status: retired\n";
    text += "---\n";
    for (int s = pick(1, 4); s > 0; --s) {
      text += "\n## " + words(1, 2) + "\n\n" + words(3, pick(0, 3) == 0 ? 150 : 40) + "\n";
    }
    return text;
  }

 private:
  std::mt19937 random_;
  std::vector<std::string> words_;
};

const char* const kFolders[] = {"notes",  "projects/alpha", "projects/beta",
                                "memory", "facts",          "assets"};

void fill(testing::TempIndex& t, Corpus& corpus, int notes) {
  auto written = t.index().batch([&](Index& index) -> Result<void> {
    for (int i = 0; i < notes; ++i) {
      const std::string path = fmt::format(
          "{}/n{}.md", kFolders[corpus.pick(0, static_cast<int>(std::size(kFolders)) - 1)], i);
      QV_TRY(index.index_note(path, corpus.note(), [](std::string_view) { return true; }));
    }
    // Notes alike to the byte under different paths rank alike: their order is the chunk ids'.
    for (int i = 0; i < 30; ++i) {
      QV_TRY(index.index_note(fmt::format("twins/t{}.md", i),
                              "---\ntitle: Twin\n---\nwork water work\n",
                              [](std::string_view) { return true; }));
    }
    return {};
  });
  ASSERT_TRUE(written) << written.error().message();
}

void expect_same(const std::vector<SearchHit>& got, const std::vector<SearchHit>& want,
                 const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].note_id, want[i].note_id) << what << " #" << i;
    EXPECT_EQ(got[i].heading_path, want[i].heading_path) << what << " #" << i;
    EXPECT_EQ(got[i].snippet, want[i].snippet) << what << " #" << i;
    EXPECT_EQ(got[i].status, want[i].status) << what << " #" << i;
    // Exactly the same doubles, not merely close ones.
    EXPECT_EQ(got[i].breakdown.keyword, want[i].breakdown.keyword) << what << " #" << i;
    EXPECT_EQ(got[i].score, want[i].score) << what << " #" << i;
    EXPECT_EQ(got[i].relevance, want[i].relevance) << what << " #" << i;
  }
}

// The one ranked statement over every match, as the search ran before.
std::vector<SearchHit> one_statement(Index& index, const SearchQuery& q, const std::string& fts,
                                     std::size_t pool) {
  auto hits = fts_hits_split(index, q, fts, pool, 1);
  EXPECT_TRUE(hits) << hits.error().message();
  return hits ? *hits : std::vector<SearchHit>{};
}

// The word-by-word ranking answers exactly `want`, without falling back.
void expect_words_agree(Index& index, const SearchQuery& q, const std::string& fts,
                        std::size_t pool, const std::vector<SearchHit>& want,
                        const std::string& what) {
  auto got = internal::test_word_fts_hits(index, q, fts, pool);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(got->has_value()) << what << " fell back (word by word)";
  expect_same(**got, want, what + " (word by word)");
}

// Choosing the best chunks without ranking every match returns exactly what the one ranked
// statement returns: the same chunks in the same order with the same scores, for single common
// and less common words, two words and several, with and without a folder and history, and
// whatever the pool. Without a folder it never has to fall back to that statement.
TEST(TopChunks, AgreesWithTheRankedStatement) {
  testing::TempIndex t;
  Corpus corpus(20261217);
  fill(t, corpus, 1500);
  Index& index = t.index();

  int pruned = 0;
  std::int64_t matches = 0;
  std::int64_t ranked = 0;
  // The smallest pool makes the snippets of common words by lookups, the others by a walk.
  const std::size_t pools[] = {5, 50, 100, 500};
  for (int i = 0; i < 200; ++i) {
    SearchQuery q;
    switch (i % 4) {
      case 0:
        q.text = corpus.word();
        break;
      case 1:
        q.text = vocabulary()[static_cast<std::size_t>(corpus.pick(0, 12))];
        break;
      case 2:
        q.text = corpus.words(2, 2);
        break;
      default:
        q.text = corpus.words(3, 6);
        break;
    }
    const int f = corpus.pick(0, 9);
    if (f == 0) q.folder = "projects";
    if (f == 1) q.folder = "memory";
    q.include_history = corpus.pick(0, 2) == 0;
    const std::size_t pool = pools[corpus.pick(0, 3)];
    const auto fts = fts_query(q.text);
    ASSERT_TRUE(fts) << q.text;
    const std::string what = fmt::format("query {} '{}' folder {} history {} pool {}", i, q.text,
                                         q.folder.value_or("-"), q.include_history, pool);

    internal::PrunedCounts counts;
    auto got = internal::test_pruned_fts_hits(index, q, *fts, pool, &counts);
    ASSERT_TRUE(got) << got.error().message();
    if (!q.folder) {
      EXPECT_TRUE(got->has_value()) << what << " fell back";
    }
    if (!got->has_value()) continue;
    ++pruned;
    if (!q.folder && i % 4 <= 1 && pool <= 100) {
      matches += counts.matches;
      ranked += counts.ranked;
    }
    const std::vector<SearchHit> want = one_statement(index, q, *fts, pool);
    expect_same(**got, want, what);
    // The default search path answers the same.
    auto through_search = fts_hits(index, q, *fts, pool);
    ASSERT_TRUE(through_search) << through_search.error().message();
    expect_same(*through_search, want, what + " (fts_hits)");
    // So does the ranking word by word, which the search takes for questions of several words.
    if (i % 4 >= 2) expect_words_agree(index, q, *fts, pool, want, what);
  }
  EXPECT_GE(pruned, 150);
  // The point of it: most matches of a single word are never ranked in full.
  EXPECT_LT(ranked * 2, matches);
}

// Questions of many different words, up to the 64 a query keeps, ranked word by word: exactly
// the one ranked statement's rows, whatever the folder, history and pool, and the search takes
// that way without falling back.
TEST(TopChunks, ManyWordsAgreeWithTheRankedStatement) {
  testing::TempIndex t;
  Corpus corpus(5640);
  fill(t, corpus, 1500);
  Index& index = t.index();
  const std::size_t pools[] = {5, 50, 100, 500};
  for (int i = 0; i < 60; ++i) {
    SearchQuery q;
    q.text = corpus.distinct_words(i % 3 == 0 ? 64 : static_cast<std::size_t>(corpus.pick(7, 63)));
    const int f = corpus.pick(0, 5);
    if (f == 0) q.folder = "projects";
    if (f == 1) q.folder = "memory";
    q.include_history = corpus.pick(0, 2) == 0;
    const std::size_t pool = pools[corpus.pick(0, 3)];
    const auto fts = fts_query(q.text);
    ASSERT_TRUE(fts) << q.text;
    const std::string what =
        fmt::format("query {} ({} bytes) folder {} history {} pool {}", i, q.text.size(),
                    q.folder.value_or("-"), q.include_history, pool);
    const std::vector<SearchHit> want = one_statement(index, q, *fts, pool);
    ASSERT_FALSE(want.empty()) << what;
    expect_words_agree(index, q, *fts, pool, want, what);
    auto through_search = fts_hits(index, q, *fts, pool);
    ASSERT_TRUE(through_search) << through_search.error().message();
    expect_same(*through_search, want, what + " (fts_hits)");
  }
}

// The token counts the walk relies on stay right while notes are saved, deleted and renamed
// through this index, and when another connection writes to the same file, including writes
// that give chunk ids of deleted chunks to new chunks of other lengths.
TEST(TopChunks, StaysExactAcrossWritesHereAndElsewhere) {
  testing::TempIndex t;
  Corpus corpus(7);
  fill(t, corpus, 400);
  Index& index = t.index();
  auto any = [](std::string_view) { return true; };

  // Ranks among the best for the word: short, and the word in its title too.
  const std::string kBest = "---\ntitle: work work\n---\nwork work work work\n";
  SearchQuery q;
  q.text = "work";
  const std::string fts = *fts_query(q.text);
  auto check = [&](const std::string& step) {
    for (std::size_t pool : {5u, 50u}) {
      auto got = internal::test_pruned_fts_hits(index, q, fts, pool);
      ASSERT_TRUE(got) << got.error().message();
      ASSERT_TRUE(got->has_value()) << step << ": fell back";
      expect_same(**got, one_statement(index, q, fts, pool), step);
    }
  };
  check("first search");

  // A short chunk that says the word often ranks first; saved through this index.
  ASSERT_TRUE(index.index_note("notes/best.md", kBest, any));
  check("after a save");
  auto found = [&](std::string_view path) {
    auto hits = internal::test_pruned_fts_hits(index, q, fts, 5);
    if (!hits || !hits->has_value()) return false;
    return std::ranges::any_of(**hits, [&](const SearchHit& h) { return h.path == path; });
  };
  EXPECT_TRUE(found("notes/best.md"));

  ASSERT_TRUE(index.remove("notes/best.md"));
  check("after a delete");
  // The deleted chunk had the largest id, so the next one takes it again with another length.
  ASSERT_TRUE(index.index_note("notes/again.md", "## work\n\nwork " + corpus.words(60, 60), any));
  check("after an id came back");
  ASSERT_TRUE(index.remove("notes/again.md"));
  ASSERT_TRUE(index.index_note("notes/renamed.md", kBest, any));
  check("after a rename");

  {
    // Another connection, as the other program would: it deletes the chunks with the largest
    // ids and writes new ones, which take those ids, with other token counts.
    auto other = Index::open(t.db_path());
    ASSERT_TRUE(other) << other.error().message();
    ASSERT_TRUE((*other)->remove("notes/renamed.md"));
    ASSERT_TRUE((*other)->index_note("notes/theirs.md",
                                     "work " + corpus.words(2, 2) + "\n\n## work\n\nwork\n", any));
  }
  check("after another connection wrote");
  EXPECT_FALSE(found("notes/renamed.md"));

  // Inside a batch, rows written but not yet committed count too.
  auto batch = index.batch([&](Index& i) -> Result<void> {
    QV_TRY(i.index_note("notes/in-batch.md", kBest, any));
    return {};
  });
  ASSERT_TRUE(batch) << batch.error().message();
  check("after a batch");
  EXPECT_TRUE(found("notes/in-batch.md"));
}

}  // namespace
}  // namespace quorvane::index
