/*
 * Runs the full-text functions through SQL on in-memory databases. The first test puts FTS5's
 * snippet() and linear_snippet side by side in one SELECT over generated rows and expects equal
 * text, and the second checks a match count and the error for a wrong number of arguments. Neither
 * registers the functions itself, so both depend on Database::open having done so.
 */
#include "core/index/internal/snippet.h"

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/index/database.h"

namespace quorvane::index {
namespace {

// Keeps SQL NULL apart from an empty text, so that a snippet giving one where the other is
// expected fails the comparison.
std::optional<std::string> text_at(sqlite3_stmt* s, int column) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  if (p == nullptr) return std::nullopt;
  return std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(s, column)));
}

// linear_snippet gives FTS5's own snippet() text for random rows:
// words said once or many times, sentences, white space runs, matches in every column, phrases
// that overlap, every window size.
TEST(BoundedSnippet, SameTextAsFts5sOwnSnippet) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE(db->exec("CREATE VIRTUAL TABLE t USING fts5(text, title, heading, "
                       "tokenize = 'porter unicode61')"));

  // The porter tokenizer reduces "running" and "runs" to "run", which one query asks for. The
  // accented word makes byte offsets differ from character counts.
  const char* words[] = {"alpha", "beta", "gamma", "delta", "running", "runs", "épée", "x1"};
  const char* gaps[] = {" ", " ", " ", "  ", "\n", ". ", ": ", ".\n\n", ", ", " - ", "\t"};
  // A fixed seed gives the same rows on every run, so a row number in a failure message can be
  // looked up again.
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so the lowest eight are dropped.
    return ((seed >> 8) & 0xffffff) % n;
  };
  auto random_text = [&](std::uint32_t max_words, std::uint32_t vocabulary) {
    std::string t = next(4) == 0 ? "  " : "";
    const std::uint32_t n = next(max_words + 1);
    for (std::uint32_t i = 0; i < n; ++i) {
      t += words[next(vocabulary)];
      // The last word gets a gap only one time in three, which covers texts that end at a token
      // and texts that run on after it.
      if (i + 1 < n || next(3) == 0) t += gaps[next(std::size(gaps))];
    }
    return t;
  };
  {
    auto insert = db->prepare("INSERT INTO t VALUES (?1, ?2, ?3)");
    ASSERT_TRUE(insert);
    for (int row = 0; row < 300; ++row) {
      // Small vocabularies make rows with hundreds of matches of one word.
      const std::uint32_t vocabulary = row % 3 == 0 ? 2 : std::size(words);
      // These are upper limits, and a text may have no words at all. Row 30 combines the two-word
      // vocabulary with the limit of 1500.
      const std::uint32_t length = row % 10 == 0 ? 1500 : row % 2 == 0 ? 200 : 30;
      ASSERT_TRUE(insert->bind(1, random_text(length, vocabulary)));
      ASSERT_TRUE(insert->bind(2, random_text(4, vocabulary)));
      ASSERT_TRUE(insert->bind(3, random_text(6, vocabulary)));
      ASSERT_TRUE(insert->step());
      insert->reset();
    }
  }

  const char* queries[] = {
      "alpha",          "alpha OR beta",         "run",   "\"alpha beta\"",
      "gamma OR delta", "\"alpha alpha\" OR alpha", "épée OR x1 OR beta",
      "alpha OR beta OR gamma OR delta OR running OR épée OR x1",
  };
  const char* calls[] = {"(t, 0, char(2), char(3), '…', 16)", "(t, -1, '[', ']', '...', 16)",
                         "(t, 0, '<b>', '</b>', '…', 1)", "(t, 1, '[', ']', '…', 3)",
                         "(t, 0, '', '', '', 64)"};
  int compared = 0;
  for (const char* query : queries) {
    for (const char* call : calls) {
      const std::string sql = std::string("SELECT snippet") + call + ", linear_snippet" + call +
                              ", rowid FROM t WHERE t MATCH ?1";
      sqlite3_stmt* s = nullptr;
      ASSERT_EQ(sqlite3_prepare_v2(db->handle(), sql.c_str(), -1, &s, nullptr), SQLITE_OK)
          << sqlite3_errmsg(db->handle());
      // The query is a string literal and outlives the statement, so SQLite need not copy it.
      sqlite3_bind_text(s, 1, query, -1, SQLITE_STATIC);
      int rc;
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        EXPECT_EQ(text_at(s, 1), text_at(s, 0))
            << query << " " << call << " row " << sqlite3_column_int64(s, 2);
        ++compared;
      }
      // The loop also ends on an error, which only this check tells apart from the end of the
      // rows.
      EXPECT_EQ(rc, SQLITE_DONE) << sqlite3_errmsg(db->handle());
      sqlite3_finalize(s);
    }
  }
  // Without a minimum, queries that matched nothing would let the test pass with no text compared.
  EXPECT_GT(compared, 3000);
}

TEST(LinearSnippet, CountsMatchesAndRefusesWrongArguments) {
  auto db = Database::open(":memory:");
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE(db->exec("CREATE VIRTUAL TABLE t USING fts5(text, title)"));
  ASSERT_TRUE(db->exec("INSERT INTO t VALUES ('brown fox, brown dog', 'brown')"));
  auto count = db->prepare("SELECT match_count(t) FROM t WHERE t MATCH 'brown OR fox'");
  ASSERT_TRUE(count);
  ASSERT_TRUE(count->step());
  // "brown" occurs twice in text and once in title, and "fox" once: 3 + 1 = 4.
  EXPECT_EQ(count->column_int64(0), 4);
  auto bad = db->prepare("SELECT linear_snippet(t, 0) FROM t WHERE t MATCH 'brown'");
  ASSERT_TRUE(bad);
  // Preparing succeeds with two arguments; the count is refused only when the function runs for a
  // row.
  auto failed = bad->step();
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("wrong number of arguments"), std::string::npos);
}

}  // namespace
}  // namespace quorvane::index
