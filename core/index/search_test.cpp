#include "core/index/search.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/index/testing/temp_index.h"

namespace quorvane::index {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A question becomes quoted lower-case words of 2+ characters joined by OR; stop words go
// unless nothing else is left; text that looks like query syntax is only ever words.
TEST(FtsQuery, BuildsQuotedWordsFromTheQuestion) {
  struct Case {
    const char* question;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"What is the meaning of it", R"("meaning")"},
      {"what is it", R"("what" OR "is" OR "it")"},
      {"How do I rotate the API keys?", R"("rotate" OR "api" OR "keys")"},
      {"a b c", std::nullopt},
      {"", std::nullopt},
      {"  \n ", std::nullopt},
      {"don't", R"("don")"},
      {"e-mail", R"("mail")"},
      {"Café", "\"caf\xc3\xa9\""},
      {"cache Cache api cache", R"("cache" OR "api")"},
      {"x2 42", R"("x2" OR "42")"},
      {R"(zephyr" OR title:* NEAR(a b) -x)", R"("zephyr" OR "title" OR "near")"},
  };
  for (const auto& c : cases) EXPECT_EQ(fts_query(c.question), c.query) << c.question;
}

// A long question keeps its first 64 distinct words, in question order, however often each
// comes again.
TEST(FtsQuery, KeepsTheFirstDistinctWordsOnly) {
  std::string question;
  std::string expected;
  for (int i = 0; i < 200; ++i) {
    const std::string word = "w" + std::to_string(i);
    question += word + " w0 ";
    if (i < static_cast<int>(kMaxQueryWords)) {
      expected += (expected.empty() ? "\"" : " OR \"") + word + "\"";
    }
  }
  EXPECT_EQ(fts_query(question), expected);
}

TEST(CheckQuestion, RefusesTextOverTheLimit) {
  EXPECT_TRUE(check_question(std::string(kMaxQuestionBytes, 'a')));
  auto refused = check_question(std::string(kMaxQuestionBytes + 1, 'a'));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), ErrorKind::Invalid);
  EXPECT_EQ(refused.error().message(), "invalid input: query text is longer than 4096 bytes");
}

TEST(NoteFilter, KeepsAttachmentsAndHistoryOut) {
  SearchQuery q;
  auto f = note_filter(q);
  EXPECT_EQ(f.condition,
            "(n.folder != 'assets') AND COALESCE(n.status, '') NOT IN ('retired', 'superseded', "
            "'deprecated') AND ?3 IS NULL");
  EXPECT_EQ(f.param, std::nullopt);

  q.include_history = true;
  EXPECT_EQ(note_filter(q).condition, "(n.folder != 'assets') AND ?3 IS NULL");
}

// The folder becomes a literal prefix: slashes around it are dropped and LIKE's wildcards and
// escape character are escaped.
TEST(NoteFilter, FolderIsAnEscapedPrefixPattern) {
  struct Case {
    const char* folder;
    const char* pattern;
  };
  const Case cases[] = {
      {"projects", "projects/%"},       {"projects/", "projects/%"}, {"/projects//", "projects/%"},
      {"100%_done", "100\\%\\_done/%"}, {"a\\b", "a\\\\b/%"},        {"", "/%"},
  };
  for (const auto& c : cases) {
    SearchQuery q;
    q.folder = c.folder;
    auto f = note_filter(q);
    EXPECT_EQ(f.param, c.pattern) << c.folder;
    EXPECT_THAT(f.condition, HasSubstr(" AND (n.path LIKE ?3 ESCAPE '\\')"));
  }
}

TEST(StatusBoost, FactorsByExactStatus) {
  const std::pair<std::optional<std::string>, double> cases[] = {
      {"valid", 1.15},  {"accepted", 1.15},  {"proposed", 0.9},   {"needs-review", 0.9},
      {"retired", 0.6}, {"superseded", 0.6}, {"deprecated", 0.6}, {"active", 1.0},
      {"Valid", 1.0},   {std::nullopt, 1.0},
  };
  for (const auto& [status, factor] : cases) {
    EXPECT_EQ(status_boost(status), factor) << status.value_or("(none)");
  }
}

TEST(Excerpt, CollapsesWhiteSpaceAndCutsAtAWord) {
  EXPECT_EQ(excerpt("  alpha \n\t beta  \n", 200), "alpha beta");
  EXPECT_EQ(excerpt("alpha beta", 10), "alpha beta");
  EXPECT_EQ(excerpt("alpha beta gamma", 12), "alpha beta\u2026");
  EXPECT_EQ(excerpt("alphabetgamma", 5), "alpha\u2026");
  // Counts characters, not bytes: five two-byte letters fit a limit of 5.
  EXPECT_EQ(excerpt("\u00e9\u00e9\u00e9\u00e9\u00e9", 5), "\u00e9\u00e9\u00e9\u00e9\u00e9");

  std::string sentence;
  while (sentence.size() < 300) sentence += "word ";
  const std::string e = excerpt(sentence, 200);
  ASSERT_TRUE(e.ends_with("\u2026"));
  const std::string body = e.substr(0, e.size() - 3);
  EXPECT_LE(body.size(), 200u);
  EXPECT_TRUE(body.ends_with("word"));
}

SearchHit hit(std::string note_id, double score, std::string heading = "") {
  SearchHit h;
  h.note_id = std::move(note_id);
  h.score = score;
  h.heading_path = std::move(heading);
  return h;
}

std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.note_id);
  return out;
}

TEST(BestPerNote, KeepsTheBestChunkOfEachNote) {
  auto out = best_per_note({hit("a", 1.0, "a1"), hit("b", 3.0), hit("a", 2.0, "a2"),
                            hit("a", 2.0, "a3"), hit("c", 2.0)});
  EXPECT_THAT(ids(out), ElementsAre("b", "a", "c"));
  // A tie with the kept hit keeps the earlier one.
  EXPECT_EQ(out[1].heading_path, "a2");
}

TEST(BestPerNote, EqualScoresKeepFirstAppearanceAndNanSortsSafely) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto out =
      best_per_note({hit("z", 1.0), hit("y", 1.0), hit("x", nan), hit("w", 1.0), hit("v", 5.0)});
  // NaN with a clear sign bit lies above every number in the total order.
  EXPECT_THAT(ids(out), ElementsAre("x", "v", "z", "y", "w"));
}

// Notes share the rare word "zephyr"; bm25 values are tiny on tables this small, so the tests
// compare orders and ratios only.
class FtsHits : public ::testing::Test {
 protected:
  std::vector<SearchHit> search(const std::string& question, SearchQuery q = {}) {
    auto text = fts_query(question);
    if (!text) return {};
    auto hits = fts_hits(tmp_.index(), q, *text, 100);
    EXPECT_TRUE(hits) << hits.error().message();
    return hits ? *hits : std::vector<SearchHit>{};
  }
  testing::TempIndex tmp_;
};

std::vector<std::string> paths(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.path);
  return out;
}

TEST_F(FtsHits, FolderFilterMatchesOnlyPathsBelowTheFolderLiterally) {
  tmp_.add("projects/plan.md", "zephyr in projects");
  tmp_.add("projects-old/plan.md", "zephyr in old projects");
  tmp_.add("projects.md", "zephyr beside projects");
  tmp_.add("100%_done/x.md", "zephyr done");
  tmp_.add("100 percent done/y.md", "zephyr percent");
  tmp_.add("Projects/upper.md", "zephyr upper");

  SearchQuery q;
  q.folder = "/projects/";
  // LIKE ignores ASCII case, so the capitalised folder matches too.
  auto got = paths(search("zephyr", q));
  std::sort(got.begin(), got.end());
  EXPECT_THAT(got, ElementsAre("Projects/upper.md", "projects/plan.md"));

  q.folder = "100%_done";
  EXPECT_THAT(paths(search("zephyr", q)), ElementsAre("100%_done/x.md"));

  q.folder = "";
  EXPECT_TRUE(search("zephyr", q).empty());
}

TEST_F(FtsHits, OneHitPerNoteWithItsBestChunkAndRelativeRelevance) {
  tmp_.add("a.md",
           "intro without the word\n\n## Weak\n\nzephyr once among many other words here "
           "and there\n\n## Strong\n\nzephyr zephyr zephyr\n");
  tmp_.add("b.md", "zephyr once among many other words in a longer body of plain text here");
  tmp_.add("c.md", "nothing to see");

  auto hits = search("zephyr");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, "a.md");
  EXPECT_EQ(hits[0].heading_path, "a \u203a Strong");
  EXPECT_EQ(hits[1].path, "b.md");
  EXPECT_GT(hits[0].score, hits[1].score);
  EXPECT_EQ(hits[0].relevance, 1.0);
  EXPECT_DOUBLE_EQ(hits[1].relevance, hits[1].score / hits[0].score);
  for (const auto& h : hits) {
    EXPECT_GT(h.breakdown.keyword, 0.0);
    EXPECT_EQ(h.breakdown.semantic, 0.0);
    EXPECT_DOUBLE_EQ(h.score, h.breakdown.keyword * h.breakdown.boost);
    EXPECT_TRUE(h.related_terms.empty());
  }
}

TEST_F(FtsHits, HistoryIsLeftOutUnlessAskedAndScoredByStatus) {
  const char* body = "\n---\nzephyr lorem ipsum\n";
  tmp_.add("aaa.md", std::string("---\ntitle: Aaa") + body);
  tmp_.add("bbb.md", std::string("---\ntitle: Bbb\nstatus: deprecated") + body);
  tmp_.add("ccc.md", std::string("---\ntitle: Ccc\nstatus: Retired") + body);
  tmp_.add("ddd.md", std::string("---\ntitle: Ddd\nstatus: superseded") + body);

  // "Retired" is not "retired": only the exact history statuses are left out.
  EXPECT_THAT(paths(search("zephyr")), ::testing::UnorderedElementsAre("aaa.md", "ccc.md"));

  SearchQuery q;
  q.include_history = true;
  auto hits = search("zephyr", q);
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[0].relevance, 1.0);
  EXPECT_EQ(hits[1].relevance, 1.0);
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_EQ(hits[i].breakdown.boost, 0.6) << hits[i].path;
    EXPECT_NEAR(hits[i].relevance, 0.6, 1e-9) << hits[i].path;
  }
}

TEST_F(FtsHits, EffectiveStatusSetsTheFactorOfFacts) {
  tmp_.add("facts/new.md", "---\ntitle: Fresh\nverified: 2999-01-01\n---\nzephyr lorem ipsum\n");
  tmp_.add("facts/old.md", "---\ntitle: Stale\nverified: 2000-01-01\n---\nzephyr lorem ipsum\n");
  tmp_.add("plain.md", "---\ntitle: Plain\n---\nzephyr lorem ipsum\n");

  auto hits = search("zephyr");
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_THAT(paths(hits), ElementsAre("facts/new.md", "plain.md", "facts/old.md"));
  EXPECT_EQ(hits[0].status, "valid");
  EXPECT_EQ(hits[0].folder, Folder::Facts);
  EXPECT_EQ(hits[2].status, "needs-review");
  EXPECT_NEAR(hits[1].score / hits[0].score, 1.0 / 1.15, 1e-9);
  EXPECT_NEAR(hits[2].score / hits[0].score, 0.9 / 1.15, 1e-9);
}

TEST_F(FtsHits, TitleWeighsMoreThanTextAndStemsMatch) {
  tmp_.add("t.md", "---\ntitle: Zephyr\n---\nplain words\n");
  tmp_.add("u.md", "---\ntitle: Other\n---\nzephyr words\n");
  EXPECT_THAT(paths(search("zephyr")), ElementsAre("t.md", "u.md"));

  tmp_.add("r.md", "the engine runs daily");
  EXPECT_THAT(paths(search("running")), ElementsAre("r.md"));
}

TEST_F(FtsHits, SnippetMarksMatchesAndShowsCuts) {
  std::string long_text = "start";
  for (int i = 0; i < 40; ++i) long_text += " filler";
  long_text += " zephyr";
  for (int i = 0; i < 40; ++i) long_text += " filler";
  tmp_.add("long.md", long_text);

  auto hits = search("zephyr");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_THAT(hits[0].snippet, HasSubstr("\x02zephyr\x03"));
  EXPECT_THAT(hits[0].snippet, HasSubstr("\u2026"));
}

// A chunk that says one word fifteen thousand times gets the snippet FTS5's own function would
// make (the first 16 words, each marked, then the cut), without its cost in the square of the
// number of matches.
TEST_F(FtsHits, SnippetOfAChunkRepeatingOneWord) {
  std::string text;
  for (int i = 0; i < 15000; ++i) text += "zephyr ";
  tmp_.add("many.md", text);
  tmp_.add("few.md", "one zephyr here");

  std::string expected;
  for (int i = 0; i < 16; ++i) expected += (i == 0 ? "" : " ") + std::string("\x02zephyr\x03");
  expected += "\u2026";
  auto hits = search("zephyr");
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, "many.md");
  EXPECT_EQ(hits[0].snippet, expected);
  EXPECT_EQ(hits[1].snippet, "one \x02zephyr\x03 here");
}

TEST_F(FtsHits, AttachmentsNeverAppear) {
  tmp_.add("assets/readme.md", "zephyr attachment");
  tmp_.add("note.md", "zephyr note");
  EXPECT_THAT(paths(search("zephyr")), ElementsAre("note.md"));
}

TEST_F(FtsHits, PoolCountsChunksNotNotes) {
  std::string many;
  for (int i = 0; i < 5; ++i) many += "\n## S" + std::to_string(i) + "\n\nzephyr zephyr\n";
  tmp_.add("many.md", many);
  tmp_.add("one.md", "zephyr");
  auto hits = fts_hits(tmp_.index(), {}, "\"zephyr\"", 3);
  ASSERT_TRUE(hits);
  EXPECT_THAT(paths(*hits), ElementsAre("many.md"));
}

// Every field a caller reads, so that two lists compare whole.
std::vector<std::string> described(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) {
    out.push_back(h.path + " | " + h.heading_path + " | " + h.snippet + " | " +
                  std::to_string(h.score) + " | " + std::to_string(h.relevance) + " | " +
                  h.status.value_or("-"));
  }
  return out;
}

// A corpus of many equal scores (notes made of the same few words) whose query words grow
// more frequent towards the newest chunks, with folders, attachments and history among them.
void add_skewed_corpus(testing::TempIndex& tmp) {
  const char* words[] = {"zephyr", "quartz", "lantern", "meadow", "copper", "harbor"};
  std::uint32_t seed = 7;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
  for (int n = 0; n < 240; ++n) {
    std::string text = n % 17 == 0 ? "---\nstatus: retired\n---\n" : "";
    for (int section = 0; section < 3; ++section) {
      text += "\n## Part " + std::to_string(section) + "\n\n";
      const int length = 3 + static_cast<int>(next() % 4);
      for (int w = 0; w < length; ++w) {
        // Later notes use the first word far more often.
        const auto pick = next() % 6;
        text += std::string(words[n > 160 && pick > 1 ? 0 : pick]) + " ";
      }
    }
    const std::string folder = n % 11 == 0 ? "assets/" : n % 5 == 0 ? "projects/" : "";
    tmp.add(folder + "n" + std::to_string(n) + ".md", text);
  }
}

// Searching the chunk ranges at once changes nothing: same hits, same order (equal scores
// included), same snippets, for any number of ranges and any pool, with every filter.
TEST_F(FtsHits, RangesSearchedAtOnceGiveTheSameHitsAsOneStatement) {
  add_skewed_corpus(tmp_);
  SearchQuery in_folder;
  in_folder.folder = "projects";
  SearchQuery with_history;
  with_history.include_history = true;
  for (const std::string question : {"zephyr", "quartz lantern", "meadow copper harbor"}) {
    for (const SearchQuery& q : {SearchQuery{}, in_folder, with_history}) {
      for (std::size_t pool : {1u, 3u, 10u, 57u, 100u, 400u}) {
        auto one = fts_hits_split(tmp_.index(), q, *fts_query(question), pool, 1);
        ASSERT_TRUE(one) << one.error().message();
        ASSERT_FALSE(one->empty());
        for (std::size_t splits : {2u, 3u, 5u}) {
          auto split = fts_hits_split(tmp_.index(), q, *fts_query(question), pool, splits);
          ASSERT_TRUE(split) << split.error().message();
          EXPECT_EQ(described(*split), described(*one))
              << question << ", pool " << pool << ", " << splits << " ranges";
        }
      }
    }
  }
}

// Inside a write transaction the other connections cannot see its rows, so the search stays
// on the index's own connection even when the query matches thousands of chunks.
TEST_F(FtsHits, SearchInsideAWriteTransactionSeesItsOwnRows) {
  ASSERT_TRUE(tmp_.index().database().exec("BEGIN IMMEDIATE"));
  // The newest notes rank best: they say the word more often.
  for (int n = 0; n < 2100; ++n) {
    std::string text;
    for (int i = 0; i <= n / 700; ++i) text += "zephyr ";
    tmp_.add("n" + std::to_string(n) + ".md", text);
  }
  auto hits = fts_hits(tmp_.index(), {}, "\"zephyr\"", 50);
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_EQ(hits->size(), 50u);
  ASSERT_TRUE(tmp_.index().database().exec("COMMIT"));
  // Committed, the same search may use the other connections, with the same hits.
  auto after = fts_hits(tmp_.index(), {}, "\"zephyr\"", 50);
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(described(*after), described(*hits));
}

TEST_F(FtsHits, BadQueryTextIsAnIndexError) {
  tmp_.add("note.md", "zephyr");
  auto hits = fts_hits(tmp_.index(), {}, "\"unterminated", 10);
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().kind(), ErrorKind::Sqlite);
  EXPECT_THAT(hits.error().message(), HasSubstr("index error: "));
}

TEST(SearchHitJson, KeysInOrderAndRelatedTermsOnlyWhenPresent) {
  SearchHit h;
  h.note_id = "n1";
  h.path = "a.md";
  h.title = "A";
  h.folder = Folder::Facts;
  h.heading_path = "A";
  h.snippet = "s";
  h.score = 2.5;
  h.relevance = 1.0;
  h.breakdown = {2.5, 0.0, 1.0};
  nlohmann::ordered_json j = h;
  EXPECT_EQ(j.dump(), R"({"note_id":"n1","path":"a.md","title":"A","folder":"facts","status":null,)"
                      R"("heading_path":"A","snippet":"s","score":2.5,"relevance":1.0,)"
                      R"("breakdown":{"keyword":2.5,"semantic":0.0,"boost":1.0}})");
  h.status = "valid";
  h.related_terms = {"graph"};
  j = h;
  EXPECT_EQ(j["status"], "valid");
  EXPECT_EQ(j.back(), nlohmann::ordered_json::array({"graph"}));
}

}  // namespace
}  // namespace quorvane::index
