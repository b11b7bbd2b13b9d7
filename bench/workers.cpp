// The benchmark's measured operations. The driver runs each in a process of its own
// (`quorvane-bench <worker> ARGS...`), so that the peak memory it reads back belongs to that
// operation alone. A worker prints one JSON object on standard output and exits 0, or prints
// a line on standard error and exits 1.
//
// Each worker times only its operation, not the process start or the loading of libraries,
// and measures its baseline the same way; where both run in one worker they alternate, so
// that the noise of a shared machine falls on both alike.
#include "bench/workers.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <onnxruntime_cxx_api.h>
#include <nlohmann/json.hpp>

#include "bench/bench_support.h"
#include "core/embed/internal/session_options.h"
#include "core/embed/internal/tokenizer.h"
#include "core/embed/local_embedder.h"
#include "core/facade/internal/embed_queue.h"
#include "core/facade/internal/facade_internals.h"
#include "core/facade/quorvane.h"
#include "core/index/index.h"
#include "core/index/search.h"
#include "core/index/search_types.h"
#include "core/index/semantic.h"
#include "core/terms/terms.h"
#include "core/index/vectors.h"

namespace quorvane::bench {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

constexpr std::size_t kDimension = 384;  // the production model's vector length

[[noreturn]] void die(std::string_view what) {
  std::fprintf(stderr, "quorvane-bench: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(1);
}

template <class T>
T check(Result<T> r, std::string_view what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().text()));
  if constexpr (!std::is_void_v<T>) return *std::move(r);
}

double ms_since(double start) { return (now_seconds() - start) * 1000.0; }

// ---- Plain SQLite, for the baselines and for setting up vectors.

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const fs::path& path, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK)
      die(fmt::format("cannot open {}: {}", path.string(), sqlite3_errmsg(db)));
    sqlite3_busy_timeout(db, 5000);
  }
  ~Db() { sqlite3_close_v2(db); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  void exec(const char* sql) const {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string text = err ? err : "?";
      sqlite3_free(err);
      die(fmt::format("{}: {}", sql, text));
    }
  }
  sqlite3_stmt* prepare(std::string_view sql) const {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &s, nullptr) != SQLITE_OK)
      die(fmt::format("prepare {}: {}", sql, sqlite3_errmsg(db)));
    return s;
  }
};

std::vector<float> random_unit_vector(std::mt19937& rng) {
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> v(kDimension);
  float sum = 0.0f;
  for (float& x : v) {
    x = normal(rng);
    sum += x * x;
  }
  const float norm = std::sqrt(sum);
  for (float& x : v) x /= norm;
  return v;
}

bool is_markdown(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".md";
}

// The Markdown files a cortex scan reads: regular files named *.md outside hidden entries and
// outside the top-level assets folder.
std::vector<fs::path> markdown_files(const fs::path& root) {
  std::vector<fs::path> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] == '.') {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it.depth() == 0 && name == "assets" && it->is_directory()) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && is_markdown(it->path())) out.push_back(it->path());
  }
  return out;
}

// The facade's ranked search with embeddings off (the keyword list), or the keyword search on
// its own on a core that does not have the ranked one yet.
Result<std::vector<index::SearchHit>> facade_search(Quorvane& q, const index::SearchQuery& query) {
  const Caller user;
  if constexpr (requires { q.search(user, query); }) {
    return q.search(user, query);
  } else {
    return q.keyword_search(user, query);
  }
}

// ---- open DIR: opens the cortex (index built or brought up to date) and nothing else.

int open_worker(std::span<char*> args) {
  if (args.size() != 1) die("usage: open DIR");
  const std::uint64_t read_before = rchar_bytes();
  const double start = now_seconds();
  auto facade = check(Quorvane::open(args[0]), "open");
  const double seconds = now_seconds() - start;
  const std::uint64_t read = rchar_bytes() - read_before;
  json out = {{"seconds", seconds}, {"read_bytes", read}};
  std::puts(out.dump().c_str());
  return 0;
}

// ---- fts DIR DB: the cold-open baseline. Reads every note file and inserts its text into a
// bare FTS5 table with the index's tokenizer, in one transaction.

int fts_worker(std::span<char*> args) {
  if (args.size() != 2) die("usage: fts DIR DB");
  const double start = now_seconds();
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  {
    Db db(args[1]);
    db.exec("CREATE VIRTUAL TABLE docs USING fts5(text, tokenize = 'porter unicode61')");
    db.exec("BEGIN");
    sqlite3_stmt* insert = db.prepare("INSERT INTO docs (text) VALUES (?1)");
    for (const fs::path& p : markdown_files(args[0])) {
      auto text = read_file(p);
      if (!text) continue;
      sqlite3_bind_text(insert, 1, text->data(), static_cast<int>(text->size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) die(sqlite3_errmsg(db.db));
      sqlite3_reset(insert);
      ++files;
      bytes += text->size();
    }
    sqlite3_finalize(insert);
    db.exec("COMMIT");
  }
  json out = {{"seconds", now_seconds() - start}, {"files", files}, {"bytes", bytes}};
  std::puts(out.dump().c_str());
  return 0;
}

// ---- search DIR MAX_REPS: keyword search against the same statement run directly on the
// index file, and against ripgrep over the note files.

struct QuestionClass {
  std::string name;
  std::string text;
  std::vector<std::string> words;  // what ripgrep looks for
};

// Picks the questions from the corpus itself, so that "rare" and "common" mean the same at
// every size: words of the first notes (in path order) whose full-text term counts are
// closest to a share of all chunks.
std::vector<QuestionClass> pick_questions(const fs::path& dir, Db& db) {
  std::vector<fs::path> files = markdown_files(dir);
  std::sort(files.begin(), files.end());
  std::set<std::string> words;
  // The words of those notes in their order, for a long question as an agent would paste it.
  std::vector<std::string> running;
  for (std::size_t i = 0; i < files.size() && i < 300; ++i) {
    auto text = read_file(files[i]);
    if (!text) continue;
    std::string w;
    for (char c : *text + " ") {
      if (std::isalpha(static_cast<unsigned char>(c))) {
        w += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else {
        if (w.size() >= 5) words.insert(w);
        if (w.size() >= 3 && running.size() < 20000) running.push_back(w);
        w.clear();
      }
    }
  }
  db.exec("CREATE VIRTUAL TABLE temp.bench_vocab USING fts5vocab(main, 'chunks_fts', 'row')");
  sqlite3_stmt* s = db.prepare("SELECT term, doc FROM temp.bench_vocab");
  std::map<std::string, std::int64_t> counts;
  while (sqlite3_step(s) == SQLITE_ROW) {
    std::string term = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
    if (words.contains(term)) counts[term] = sqlite3_column_int64(s, 1);
  }
  sqlite3_finalize(s);
  sqlite3_stmt* c = db.prepare("SELECT count(*) FROM chunks");
  (void)sqlite3_step(c);
  const double chunks = static_cast<double>(sqlite3_column_int64(c, 0));
  sqlite3_finalize(c);
  if (counts.size() < 8) die("the corpus has too few words to pick questions from");

  std::set<std::string> taken;
  auto closest = [&](double target, bool searched_word = false) {
    std::string best;
    double best_distance = 0;
    for (const auto& [term, n] : counts) {
      if (taken.contains(term)) continue;
      // A stop word next to another word is left out of the query.
      if (searched_word && terms::is_stop_word(term)) continue;
      const double d = std::abs(std::log(static_cast<double>(n) / target));
      if (best.empty() || d < best_distance) {
        best = term;
        best_distance = d;
      }
    }
    taken.insert(best);
    return best;
  };
  const std::string rare = closest(std::max(3.0, chunks / 20000.0));
  const std::string common = closest(chunks * 0.15);
  const std::string a = closest(chunks * 0.02);
  const std::string b = closest(chunks * 0.01);
  const std::string d = closest(chunks * 0.005);
  // Two fairly common words, in about 8 % and 4 % of the chunks (as the memory server's
  // benchmark asks its two-word question).
  const std::string e = closest(chunks * 0.08, true);
  const std::string f = closest(chunks * 0.04, true);
  // 64 different words that are searched (not stop words), in the order the notes use them,
  // then more of the same text up to the longest question a search takes: 4 KB of 64 words.
  std::vector<std::string> many;
  std::string passage;
  for (const std::string& w : running) {
    if (terms::is_stop_word(w) || std::ranges::find(many, w) != many.end()) continue;
    many.push_back(w);
    if (many.size() == index::kMaxQueryWords) break;
  }
  if (many.size() < index::kMaxQueryWords) die("the corpus has too few words for a long question");
  for (const std::string& w : many) passage += (passage.empty() ? "" : " ") + w;
  for (std::size_t i = 0; passage.size() + 1 + running[i % running.size()].size() <=
                          index::kMaxQuestionBytes;
       ++i) {
    passage += " " + running[i % running.size()];
  }
  return {
      {"64 words", passage, many},
      {"rare word", rare, {rare}},
      {"common word", common, {common}},
      {"two words", fmt::format("{} {}", e, f), {e, f}},
      {"stop words only", "what is it", {"what", "is", "it"}},
      {"three words", fmt::format("{} {} {}", a, b, d), {a, b, d}},
  };
}

// The keyword statement of the core, written out: the same columns, joins, filter (no folder,
// history excluded), snippet, ranking through FTS5's rank column with the same bm25 weights,
// order and pool.
constexpr const char* kDirectSql =
    "SELECT n.id, n.path, n.title, n.folder, "
    "CASE WHEN n.folder = 'facts' AND n.status = 'valid' AND n.review_due IS NOT NULL AND "
    "n.review_due < date('now') THEN 'needs-review' ELSE n.status END AS status, "
    "c.heading_path, snippet(chunks_fts, 0, char(2), char(3), '…', 16), "
    "chunks_fts.rank, chunks_fts.rowid FROM chunks_fts "
    "JOIN chunks c ON c.chunk_id = chunks_fts.rowid JOIN notes n ON n.id = c.note_id "
    "WHERE chunks_fts MATCH ?1 AND chunks_fts.rank MATCH 'bm25(1.0, 3.0, 1.5)' AND "
    "(n.folder != 'assets') AND COALESCE(n.status, '') NOT IN "
    "('retired', 'superseded', 'deprecated') AND ?3 IS NULL "
    "ORDER BY chunks_fts.rank LIMIT ?2";

// The FTS5 query text the core builds for these words: each quoted, joined by OR.
std::string or_query(const std::vector<std::string>& words) {
  std::string q;
  for (const std::string& w : words) {
    if (!q.empty()) q += " OR ";
    q += '"' + w + '"';
  }
  return q;
}

// Runs the direct statement once, prepared afresh as the core does, reading every column of
// every row; returns the number of rows.
std::size_t direct_query(Db& db, const std::string& match, std::size_t pool,
                         const char* sql = kDirectSql) {
  sqlite3_stmt* s = db.prepare(sql);
  sqlite3_bind_text(s, 1, match.data(), static_cast<int>(match.size()), SQLITE_STATIC);
  sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(pool));
  sqlite3_bind_null(s, 3);
  std::size_t rows = 0;
  std::size_t bytes = 0;
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    ++rows;
    for (int col = 0; col < 7; ++col)
      bytes += static_cast<std::size_t>(sqlite3_column_bytes(s, col));
    bytes += static_cast<std::size_t>(sqlite3_column_double(s, 7) < 0);
    bytes += static_cast<std::size_t>(sqlite3_column_int64(s, 8) < 0);
  }
  if (rc != SQLITE_DONE) die(sqlite3_errmsg(db.db));
  sqlite3_finalize(s);
  return rows + (bytes == 0 ? 0 : 0);
}

// The keyword lists of 200 random questions against those of the one ranked statement over
// every match (no split): the same hits (notes, snippets, scores) in the same order. The words
// come from the full-text vocabulary (pick_questions made it), most of them common, so that
// most questions take a way that does not rank every match; a fifth of the questions have 7 to
// 64 different words.
json keyword_agreement(const fs::path& dir, Db& db) {
  auto opened = check(index::Index::open((dir / ".quorvane" / "index.sqlite").string()), "index");
  index::Index& ix = *opened;
  std::vector<std::string> vocab;
  sqlite3_stmt* s = db.prepare(
      "SELECT term FROM temp.bench_vocab WHERE length(term) >= 3 AND term GLOB '[a-z]*' "
      "ORDER BY doc DESC LIMIT 2000");
  while (sqlite3_step(s) == SQLITE_ROW) {
    vocab.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);
  if (vocab.size() < 100) die("the corpus has too few words for the agreement questions");
  std::vector<std::string> folders;
  s = db.prepare(
      "SELECT DISTINCT substr(path, 1, instr(path, '/') - 1) FROM notes WHERE instr(path, '/') > 0 "
      "LIMIT 8");
  while (sqlite3_step(s) == SQLITE_ROW) {
    folders.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  }
  sqlite3_finalize(s);

  std::mt19937 random(20261217);
  auto pick = [&](std::size_t first, std::size_t last) {
    return std::uniform_int_distribution<std::size_t>(first, last)(random);
  };
  auto words = [&](std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i ? " " : "") + vocab[pick(0, 400)];
    return text;
  };
  // Up to the 64 different words a query keeps, from the whole list, common ones first.
  auto many_words = [&](std::size_t count) {
    std::set<std::size_t> taken;
    std::string text;
    while (taken.size() < count) {
      const std::size_t a = pick(0, vocab.size() - 1), b = pick(0, vocab.size() - 1);
      if (taken.insert(std::min(a, b)).second) text += (text.empty() ? "" : " ") + vocab[std::min(a, b)];
    }
    return text;
  };
  std::size_t identical = 0;
  std::size_t many = 0;
  json differing = json::array();
  constexpr int kQuestions = 200;
  for (int i = 0; i < kQuestions; ++i) {
    index::SearchQuery q;
    switch (i % 5) {
      case 0: q.text = vocab[pick(0, 60)]; break;
      case 1: q.text = vocab[pick(60, vocab.size() - 1)]; break;
      case 2: q.text = words(2); break;
      case 3: q.text = words(pick(3, 6)); break;
      default: q.text = many_words(i % 3 == 0 ? 64 : pick(7, 63)); break;
    }
    if (!folders.empty() && pick(0, 7) == 0) q.folder = folders[pick(0, folders.size() - 1)];
    q.include_history = pick(0, 2) == 0;
    const std::size_t limits[] = {10, 20, 100};
    const std::size_t pool = index::kPoolFactor * limits[pick(0, 2)];
    const auto fts = index::fts_query(q.text);
    if (!fts) die("no query words in " + q.text);
    sqlite3_stmt* c = db.prepare(
        "SELECT count(*) FROM (SELECT 1 FROM chunks_fts WHERE chunks_fts MATCH ?1 LIMIT 2000)");
    sqlite3_bind_text(c, 1, fts->data(), static_cast<int>(fts->size()), SQLITE_STATIC);
    (void)sqlite3_step(c);
    many += sqlite3_column_int64(c, 0) >= 2000;
    sqlite3_finalize(c);
    const bool same = check(index::fts_hits(ix, q, *fts, pool), "search") ==
                      check(index::fts_hits_split(ix, q, *fts, pool, 1), "one statement");
    identical += same;
    if (!same) differing.push_back(q.text);
  }
  return {{"compared", kQuestions}, {"identical", identical}, {"over_2000_matches", many},
          {"differing", differing}};
}

int search_worker(std::span<char*> args) {
  if (args.size() != 2) die("usage: search DIR MAX_REPS");
  const fs::path dir = args[0];
  const int max_reps = std::atoi(args[1]);
  auto facade = check(Quorvane::open(dir), "open");
  Db db(dir / ".quorvane" / "index.sqlite", SQLITE_OPEN_READONLY);
  // The index's own page cache size, so that both read the same pages from memory.
  db.exec("PRAGMA cache_size = -32000");
  const std::vector<QuestionClass> questions = pick_questions(dir, db);
  // Seconds one (question, limit) pair may take, ours and the direct statement together.
  constexpr double kBudgetSeconds = 4.0;

  json out = {{"queries", json::array()}, {"rg", json::array()}};
  for (const QuestionClass& qc : questions) {
    const std::string match = or_query(qc.words);
    for (std::size_t limit : {20u, 100u}) {
      index::SearchQuery query;
      query.text = qc.text;
      query.limit = limit;
      std::vector<double> ours;
      std::vector<double> direct;
      std::size_t hits = 0;
      std::size_t rows = 0;
      for (int warm = 0; warm < 2; ++warm) {
        (void)check(facade_search(*facade, query), "search");
        (void)direct_query(db, match, limit * 5);
      }
      const double start = now_seconds();
      for (int r = 0; r < max_reps && (r < 5 || now_seconds() - start < kBudgetSeconds); ++r) {
        double t = now_seconds();
        hits = check(facade_search(*facade, query), "search").size();
        ours.push_back(ms_since(t));
        t = now_seconds();
        rows = direct_query(db, match, limit * 5);
        direct.push_back(ms_since(t));
      }
      out["queries"].push_back({{"class", qc.name},
                                {"text", qc.text},
                                {"limit", limit},
                                {"hits", hits},
                                {"rows", rows},
                                {"ours_ms", ours},
                                {"direct_ms", direct}});
    }
    // ripgrep as a user would run it: case-insensitive whole words, file names only, Markdown
    // files only, all cores. Its output is read through a pipe.
    std::vector<std::string> argv = {"rg", "-l", "-i", "-w", "-g", "*.md"};
    for (const std::string& w : qc.words) {
      argv.push_back("-e");
      argv.push_back(w);
    }
    argv.push_back(dir.string());
    std::vector<double> rg;
    std::size_t files = 0;
    const double start = now_seconds();
    for (int r = 0; r < 20 && (r < 3 || now_seconds() - start < kBudgetSeconds); ++r) {
      auto child = run_child(argv);
      if (!child || child->exit_code > 1) die("cannot run rg");
      rg.push_back(child->wall_seconds * 1000.0);
      files = static_cast<std::size_t>(std::count(child->out.begin(), child->out.end(), '\n'));
    }
    out["rg"].push_back({{"class", qc.name}, {"files", files}, {"ms", rg}});
  }
  // What starting and ending a ripgrep process costs by itself, measured the same way, so
  // that its searches are compared with ours without the process start.
  std::vector<double> rg_start;
  for (int r = 0; r < 10; ++r) {
    auto child = run_child({"rg", "--version"});
    if (!child || child->exit_code != 0) die("cannot run rg");
    rg_start.push_back(child->wall_seconds * 1000.0);
  }
  out["rg_start_ms"] = rg_start;
  out["agreement"] = keyword_agreement(dir, db);
  std::puts(out.dump().c_str());
  return 0;
}

// ---- save DIR COUNT: saves one note COUNT times, each time with a new word, and searches for
// that word until the note is found; against a durable atomic write of the same bytes.

void durable_write(const fs::path& dir, const std::string& text) {
  const fs::path tmp = dir / ".base.md.tmp";
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) die("cannot write the baseline file");
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      ::fsync(fd) != 0)
    die("cannot write the baseline file");
  ::close(fd);
  if (::rename(tmp.c_str(), (dir / "base.md").c_str()) != 0) die("cannot rename the baseline file");
}

int save_worker(std::span<char*> args) {
  if (args.size() != 2) die("usage: save DIR COUNT");
  const fs::path dir = args[0];
  const int count = std::atoi(args[1]);
  auto facade = check(Quorvane::open(dir), "open");
  const fs::path base_dir = dir / ".bench-base";
  fs::create_directories(base_dir);
  // A note of ordinary length: a heading, a few paragraphs, one new word.
  std::string filler;
  for (int i = 0; i < 12; ++i)
    filler +=
        "Notes about the weekly planning review, with links to [[Other Note]] and a few "
        "ideas that came up while reading. ";
  const std::string path = "bench-save/Edited note.md";
  std::vector<double> ours;
  std::vector<double> save_only;
  std::vector<double> base;
  constexpr int kWarm = 5;
  for (int i = 0; i < kWarm + count; ++i) {
    const std::string word = fmt::format("qvsaveword{}x", i);
    const std::string text =
        fmt::format("# Edited note\n\n{}\n\nThe new word is {}.\n\n{}\n", filler, word, filler);
    double t = now_seconds();
    durable_write(base_dir, text);
    const double b = ms_since(t);
    t = now_seconds();
    check(facade->save_note(Caller{}, path, text), "save_note");
    const double s = ms_since(t);
    index::SearchQuery query;
    query.text = word;
    auto hits = check(facade_search(*facade, query), "search");
    const double total = ms_since(t);
    if (hits.empty() || hits.front().path != path)
      die(fmt::format("the saved word {} was not found", word));
    if (i >= kWarm) {
      ours.push_back(total);
      save_only.push_back(s);
      base.push_back(b);
    }
  }
  remove_all_or_die(dir / "bench-save");
  remove_all_or_die(base_dir);
  (void)check(facade->rescan(), "rescan");
  json out = {{"ours_ms", ours}, {"save_ms", save_only}, {"base_ms", base}};
  std::puts(out.dump().c_str());
  return 0;
}

// ---- vectors DIR QUESTION REPS: stores a random unit vector for every chunk, then times the
// semantic list and the fused search of the index as the programs use it (its compact vector
// copy), and the first searches after writes; prints the semantic lists of the first questions
// for the agreement figure. Holds no float copy of the vectors, so its peak memory is that of
// a searching program.
// ---- vectors-float DIR REPS: the float side, in a process of its own: every stored vector in
// one flat array, the time one core takes to read it once and to scan 100 000 of it, and the
// semantic lists of the same questions from a scan over every stored float.

// Reads every byte of [data, data + n) and returns something that depends on all of them, so
// the compiler cannot drop the reads. Integer work vectorises freely: this is the memory floor.
std::uint64_t touch(const float* data, std::size_t n) {
  const auto* words = reinterpret_cast<const std::uint64_t*>(data);
  const std::size_t count = n * sizeof(float) / sizeof(std::uint64_t);
  std::uint64_t acc[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8)
    for (int k = 0; k < 8; ++k) acc[k] ^= words[i + static_cast<std::size_t>(k)];
  for (; i < count; ++i) acc[0] ^= words[i];
  std::uint64_t r = 0;
  for (std::uint64_t a : acc) r ^= a;
  return r;
}

// The questions of both vector workers, from one seed.
std::vector<std::vector<float>> vector_questions(int count) {
  std::mt19937 rng(99);
  std::vector<std::vector<float>> out;
  for (int i = 0; i < count; ++i) out.push_back(random_unit_vector(rng));
  return out;
}

// Questions whose semantic lists are compared between the two workers.
constexpr int kAgreementQuestions = 10;
// The pool of a search with the default limit.
constexpr std::size_t kSemanticPool = 100;

// Every field of each hit, doubles in hexadecimal: equal strings are equal results.
json exact_list(const std::vector<index::SearchHit>& hits) {
  json out = json::array();
  for (const index::SearchHit& h : hits) {
    out.push_back(fmt::format("{} {} {} [{}] score {:a} relevance {:a} semantic {:a} boost {:a}",
                              h.note_id, h.path, h.heading_path, h.snippet, h.score, h.relevance,
                              h.breakdown.semantic, h.breakdown.boost));
  }
  return out;
}

int vectors_worker(std::span<char*> args) {
  if (args.size() != 3) die("usage: vectors DIR QUESTION REPS");
  const fs::path db_path = fs::path(args[0]) / ".quorvane" / "index.sqlite";
  const std::string question = args[1];
  const int reps = std::atoi(args[2]);
  std::mt19937 rng(1234);

  double start = now_seconds();
  std::size_t stored = 0;
  {
    Db db(db_path);
    db.exec("BEGIN");
    db.exec("DELETE FROM chunk_vectors");
    sqlite3_stmt* ids = db.prepare("SELECT chunk_id FROM chunks ORDER BY chunk_id");
    sqlite3_stmt* insert =
        db.prepare("INSERT OR REPLACE INTO chunk_vectors (chunk_id, vector) VALUES (?1, ?2)");
    while (sqlite3_step(ids) == SQLITE_ROW) {
      const std::vector<float> v = random_unit_vector(rng);
      const std::vector<std::byte> blob = index::encode_vector(v);
      sqlite3_bind_int64(insert, 1, sqlite3_column_int64(ids, 0));
      sqlite3_bind_blob(insert, 2, blob.data(), static_cast<int>(blob.size()), SQLITE_TRANSIENT);
      if (sqlite3_step(insert) != SQLITE_DONE) die(sqlite3_errmsg(db.db));
      sqlite3_reset(insert);
      ++stored;
    }
    sqlite3_finalize(ids);
    sqlite3_finalize(insert);
    db.exec("COMMIT");
    db.exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  const double insert_seconds = now_seconds() - start;

  auto idx = check(index::Index::open(db_path.string()), "index open");
  start = now_seconds();
  auto cache = check(idx->chunk_vectors(), "chunk vectors");
  const double load_ms = ms_since(start);
  if (cache->dimension != kDimension) die("the vector cache has another dimension");
  cache.reset();

  const auto questions = vector_questions(reps);
  // One untimed search of each kind first, as the keyword figures have.
  {
    const std::vector<float> q = random_unit_vector(rng);
    index::SearchQuery warm;
    warm.limit = 20;
    (void)check(idx->search_expanded(warm, std::span<const float>(q), {}), "semantic");
    warm.text = question;
    (void)check(idx->search_expanded(warm, std::span<const float>(q), {}), "fused");
  }
  std::vector<double> semantic_ms;
  std::vector<double> fused_ms;
  std::size_t semantic_hits = 0;
  std::size_t fused_hits = 0;
  json lists = json::array();
  for (int r = 0; r < reps; ++r) {
    const std::vector<float>& q = questions[static_cast<std::size_t>(r)];
    index::SearchQuery semantic;  // no words: the semantic list alone
    semantic.limit = 20;
    double t = now_seconds();
    semantic_hits =
        check(idx->search_expanded(semantic, std::span<const float>(q), {}), "semantic").size();
    semantic_ms.push_back(ms_since(t));

    index::SearchQuery fused;
    fused.text = question;
    fused.limit = 20;
    t = now_seconds();
    fused_hits = check(idx->search_expanded(fused, std::span<const float>(q), {}), "fused").size();
    fused_ms.push_back(ms_since(t));

    if (r < kAgreementQuestions) {
      lists.push_back(exact_list(
          check(index::semantic_hits(*idx, index::SearchQuery{}, q, kSemanticPool), "list")));
    }
  }
  // The first semantic search after a note is saved through the same index, and the first
  // after its chunks got their vectors (each save replaces chunks that have vectors), against
  // the searches before them.
  std::vector<double> after_save_ms;
  std::vector<double> after_vectors_ms;
  auto search_once = [&](std::vector<double>& into) {
    const std::vector<float> q = random_unit_vector(rng);
    index::SearchQuery semantic;
    semantic.limit = 20;
    const double t = now_seconds();
    (void)check(idx->search_expanded(semantic, std::span<const float>(q), {}), "semantic");
    into.push_back(ms_since(t));
  };
  for (int r = 0; r < 6; ++r) {
    std::string text = fmt::format("# Saved {}\n\nA note saved between searches, {}.\n", r, r);
    for (int h = 0; h < 4; ++h) text += fmt::format("\n## Part {}\n\nMore of it, {}.\n", h, r);
    (void)check(idx->index_note("bench-vectors-save.md", text, {}), "save");
    search_once(after_save_ms);
    const auto pending = check(idx->chunks_to_embed_after(100, std::nullopt), "pending");
    std::vector<std::vector<float>> vs;
    for (std::size_t i = 0; i < pending.size(); ++i) vs.push_back(random_unit_vector(rng));
    std::vector<index::ChunkVector> items;
    for (std::size_t i = 0; i < pending.size(); ++i)
      items.push_back({pending[i].chunk_id, pending[i].input, vs[i]});
    (void)check(idx->store_vectors(items), "store vectors");
    search_once(after_vectors_ms);
  }
  (void)check(idx->remove("bench-vectors-save.md"), "remove");
  json out = {{"chunks", stored},
              {"insert_seconds", insert_seconds},
              {"after_save_ms", after_save_ms},
              {"after_vectors_ms", after_vectors_ms},
              {"load_ms", load_ms},
              {"semantic_ms", semantic_ms},
              {"semantic_hits", semantic_hits},
              {"fused_ms", fused_ms},
              {"fused_hits", fused_hits},
              {"lists", lists}};
  std::puts(out.dump().c_str());
  return 0;
}

int vectors_float_worker(std::span<char*> args) {
  if (args.size() != 2) die("usage: vectors-float DIR REPS");
  const fs::path db_path = fs::path(args[0]) / ".quorvane" / "index.sqlite";
  const int reps = std::atoi(args[1]);

  std::vector<float> data;
  {
    Db db(db_path, SQLITE_OPEN_READONLY);
    sqlite3_stmt* s = db.prepare("SELECT vector FROM chunk_vectors ORDER BY chunk_id");
    while (sqlite3_step(s) == SQLITE_ROW) {
      const auto* p = static_cast<const std::byte*>(sqlite3_column_blob(s, 0));
      const std::vector<float> v = index::decode_vector(
          {p, static_cast<std::size_t>(sqlite3_column_bytes(s, 0))});
      if (v.size() == kDimension) data.insert(data.end(), v.begin(), v.end());
    }
    sqlite3_finalize(s);
  }
  const std::size_t rows = data.size() / kDimension;
  constexpr std::size_t kScanRows = 100000;
  const std::size_t scan_rows = std::min(kScanRows, rows);
  std::vector<float> scores(rows);
  std::vector<double> scan_ms;
  std::vector<double> floor_ms;
  std::vector<double> floor_all_ms;
  std::uint64_t sink = 0;
  const auto questions = vector_questions(reps);
  for (int r = 0; r < reps; ++r) {
    double t = now_seconds();
    sink ^= touch(data.data(), scan_rows * kDimension);
    floor_ms.push_back(ms_since(t));
    t = now_seconds();
    index::dot_rows(questions[static_cast<std::size_t>(r)], data.data(), scan_rows,
                    scores.data());
    scan_ms.push_back(ms_since(t));
    t = now_seconds();
    sink ^= touch(data.data(), data.size());
    floor_all_ms.push_back(ms_since(t));
  }
  data = {};
  scores = {};

  auto idx = check(index::Index::open(db_path.string()), "index open");
  json lists = json::array();
  for (int r = 0; r < std::min(reps, kAgreementQuestions); ++r) {
    lists.push_back(exact_list(check(index::semantic_hits_by_float_scan(
                                         *idx, index::SearchQuery{},
                                         questions[static_cast<std::size_t>(r)], kSemanticPool),
                                     "float scan")));
  }
  json out = {{"rows", rows},         {"scan_rows", scan_rows},
              {"scan_ms", scan_ms},   {"floor_ms", floor_ms},
              {"floor_all_ms", floor_all_ms}, {"lists", lists},
              {"sink", sink & 1}};
  std::puts(out.dump().c_str());
  return 0;
}

// ---- embed-ours SNAPSHOT MODELS CORTEX CHUNKS: one embedding pass of the facade over CHUNKS
// chunks of about 200 tokens.
// ---- embed-bare SNAPSHOT CORTEX CHUNKS: ONNX Runtime alone over the same token batches.
// ---- embed-corpus SNAPSHOT MODELS CORTEX SAMPLES MATMUL: the embedding of a whole corpus.

// A chunk the figure embeds: its id and its model input ("{heading_path}\n\n{text}").
struct Input {
  std::int64_t chunk_id = 0;
  std::string text;
};

// The first `count` chunks, in chunk-id order, whose input is 150 to 250 tokens long with the
// model's tokenizer: chunks of about 200 tokens.
std::vector<Input> chosen_inputs(const fs::path& db_path,
                                 const embed::internal::Tokenizer& tokenizer, std::size_t count) {
  Db db(db_path, SQLITE_OPEN_READONLY);
  sqlite3_stmt* s = db.prepare("SELECT chunk_id, heading_path, text FROM chunks ORDER BY chunk_id");
  std::vector<Input> out;
  while (out.size() < count && sqlite3_step(s) == SQLITE_ROW) {
    Input in{sqlite3_column_int64(s, 0),
             fmt::format("{}\n\n{}", reinterpret_cast<const char*>(sqlite3_column_text(s, 1)),
                         reinterpret_cast<const char*>(sqlite3_column_text(s, 2)))};
    const std::size_t tokens = tokenizer.encode(in.text).ids.size();
    if (tokens >= 150 && tokens <= 250) out.push_back(std::move(in));
  }
  sqlite3_finalize(s);
  if (out.size() != count) die("the embedding corpus has too few chunks of about 200 tokens");
  return out;
}

// Marks every term and every chunk but the chosen ones as embedded (with a zero vector), so
// that the pass embeds exactly the chosen chunks and no terms.
void limit_pending(const fs::path& db_path, const std::vector<Input>& chosen) {
  Db db(db_path);
  const std::vector<std::byte> blob = index::encode_vector(std::vector<float>(kDimension, 0.0f));
  db.exec("BEGIN");
  db.exec("DELETE FROM chunk_vectors");
  db.exec("CREATE TEMP TABLE bench_chosen (chunk_id INTEGER PRIMARY KEY)");
  sqlite3_stmt* add = db.prepare("INSERT INTO bench_chosen (chunk_id) VALUES (?1)");
  for (const Input& in : chosen) {
    sqlite3_bind_int64(add, 1, in.chunk_id);
    if (sqlite3_step(add) != SQLITE_DONE) die(sqlite3_errmsg(db.db));
    sqlite3_reset(add);
  }
  sqlite3_finalize(add);
  sqlite3_stmt* terms = db.prepare("UPDATE terms SET vector = ?1");
  sqlite3_bind_blob(terms, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
  if (sqlite3_step(terms) != SQLITE_DONE) die(sqlite3_errmsg(db.db));
  sqlite3_finalize(terms);
  sqlite3_stmt* rest = db.prepare(
      "INSERT INTO chunk_vectors (chunk_id, vector) SELECT chunk_id, ?1 FROM chunks "
      "WHERE chunk_id NOT IN (SELECT chunk_id FROM bench_chosen)");
  sqlite3_bind_blob(rest, 1, blob.data(), static_cast<int>(blob.size()), SQLITE_STATIC);
  if (sqlite3_step(rest) != SQLITE_DONE) die(sqlite3_errmsg(db.db));
  sqlite3_finalize(rest);
  db.exec("COMMIT");
}

int embed_ours_worker(std::span<char*> args) {
  if (args.size() != 4) die("usage: embed-ours SNAPSHOT MODELS CORTEX CHUNKS");
  const fs::path snapshot = args[0];
  const fs::path cortex = args[2];
  const auto chunks = static_cast<std::size_t>(std::atoll(args[3]));
  remove_all_or_die(cortex / ".quorvane");
  auto embedder = std::make_shared<embed::LocalEmbedder>(args[1]);
  const fs::path db_path = cortex / ".quorvane" / "index.sqlite";
  std::shared_ptr<Quorvane> facade = check(Quorvane::open_with(cortex, embedder), "open_with");
  auto tokenizer =
      check(embed::internal::Tokenizer::from_file(snapshot / "tokenizer.json"), "tokenizer");
  const std::vector<Input> chosen = chosen_inputs(db_path, tokenizer, chunks);
  limit_pending(db_path, chosen);
  // Load the model and let ONNX Runtime size its buffers on one real batch before timing.
  std::vector<std::string> warm;
  for (std::size_t i = 0; i < chosen.size() && i < embed::LocalEmbedder::kBatchSize; ++i)
    warm.push_back(chosen[i].text);
  (void)check(embedder->embed_documents(warm), "warm-up");
  const double start = now_seconds();
  const std::uint64_t stored = check(facade->embed_pending(), "embed_pending");
  const double seconds = now_seconds() - start;
  if (stored != chunks) die(fmt::format("the pass stored {} vectors, not {}", stored, chunks));
  json out = {{"seconds", seconds}, {"chunks", stored}};
  std::puts(out.dump().c_str());
  return 0;
}

// The model inputs of a session in its own order, each fed from a token batch as the engine
// feeds it, for running a batch on a bare session.
struct BareSession {
  Ort::Session session{nullptr};
  std::vector<std::string> names;
  std::vector<const char*> name_ptrs;
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);

  BareSession(Ort::Env& env, const fs::path& model) {
    session = Ort::Session(env, model.c_str(), embed::internal::session_options());
    Ort::AllocatorWithDefaultOptions allocator;
    for (std::size_t i = 0; i < session.GetInputCount(); ++i)
      names.push_back(session.GetInputNameAllocated(i, allocator).get());
    for (const std::string& n : names) name_ptrs.push_back(n.c_str());
  }

  std::size_t run(embed::internal::Batch& b) {
    const std::array<std::int64_t, 2> shape = {static_cast<std::int64_t>(b.rows),
                                               static_cast<std::int64_t>(b.columns)};
    std::vector<Ort::Value> values;
    for (const std::string& n : names) {
      std::vector<std::int64_t>& data = n == "input_ids"        ? b.ids
                                        : n == "attention_mask" ? b.attention_mask
                                                                : b.type_ids;
      values.push_back(Ort::Value::CreateTensor<std::int64_t>(memory, data.data(), data.size(),
                                                              shape.data(), 2));
    }
    const char* output = "last_hidden_state";
    // The engine's run settings too (the memory pool given back after each run).
    Ort::RunOptions options;
    options.AddConfigEntry("memory.enable_memory_arena_shrinkage", "cpu:0");
    auto outputs =
        session.Run(options, name_ptrs.data(), values.data(), values.size(), &output, 1);
    return outputs.size();
  }
};

int embed_bare_worker(std::span<char*> args) {
  if (args.size() != 3) die("usage: embed-bare SNAPSHOT CORTEX CHUNKS");
  const fs::path snapshot = args[0];
  const fs::path db_path = fs::path(args[1]) / ".quorvane" / "index.sqlite";
  const auto chunks = static_cast<std::size_t>(std::atoll(args[2]));
  auto tokenizer =
      check(embed::internal::Tokenizer::from_file(snapshot / "tokenizer.json"), "tokenizer");
  std::vector<std::string> inputs;
  for (Input& in : chosen_inputs(db_path, tokenizer, chunks)) inputs.push_back(std::move(in.text));
  // The embedder's own batches: a call's inputs by token count, as many at a time as its
  // budget allows (LocalEmbedder::batch_sizes), each padded to its longest.
  double t = now_seconds();
  std::vector<embed::internal::Encoding> encodings;
  for (const std::string& in : inputs) encodings.push_back(tokenizer.encode(in));
  std::stable_sort(encodings.begin(), encodings.end(),
                   [](const auto& a, const auto& b) { return a.ids.size() < b.ids.size(); });
  std::vector<std::size_t> sorted;
  for (const auto& e : encodings) sorted.push_back(e.ids.size());
  std::vector<embed::internal::Batch> batches;
  std::size_t tokens = 0;
  std::size_t at = 0;
  for (const std::size_t size : embed::LocalEmbedder::batch_sizes(sorted)) {
    batches.push_back(tokenizer.pad(std::span(encodings).subspan(at, size)));
    for (std::int64_t m : batches.back().attention_mask) tokens += static_cast<std::size_t>(m);
    at += size;
  }
  const double tokenize_seconds = now_seconds() - t;
  std::size_t padded = 0;
  for (const auto& b : batches) padded += b.rows * b.columns;

  // The engine's session settings, so that only our own work differs.
  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "quorvane-bench");
  BareSession session(env, snapshot / "onnx" / "model.onnx");
  std::size_t sink = session.run(batches.front());  // warm-up, as in embed-ours
  t = now_seconds();
  for (auto& b : batches) sink += session.run(b);
  const double seconds = now_seconds() - t;
  json out = {{"seconds", seconds},
              {"chunks", inputs.size()},
              {"tokens", tokens},
              {"padded_tokens", padded},
              {"tokenize_seconds", tokenize_seconds},
              {"sink", sink & 1}};
  std::puts(out.dump().c_str());
  return 0;
}

// The shape of the production encoder, as scripts/gen-test-model.py writes it (--bge-shape).
constexpr double kLayers = 12;
constexpr double kHidden = 384;
constexpr double kIntermediate = 1536;

// Floating-point operations of the encoder's matrix products for one chunk of `tokens` real
// tokens, per layer: the four attention projections (8 t h^2), the feed-forward pair
// (4 t h i), and the attention scores and their weighted sum (4 t^2 h). Embedding look-ups,
// normalisation, softmax and GELU are left out: they are a few percent, and not MatMul work.
double encoder_flops(double tokens) {
  return kLayers * (8 * tokens * kHidden * kHidden + 4 * tokens * kHidden * kIntermediate +
                    4 * tokens * tokens * kHidden);
}

// Model positions and real tokens of a run of the queue cut into the embedder's batches:
// `pass` chunks per pass batch, each cut into the embedder's model runs in order of token count
// (LocalEmbedder::batch_sizes) and padded to its longest.
std::pair<std::size_t, std::size_t> positions_and_tokens(std::vector<internal::QueuedChunk> run,
                                                         std::size_t pass) {
  std::size_t positions = 0, tokens = 0;
  for (std::size_t at = 0; at < run.size(); at += pass) {
    const auto first = run.begin() + static_cast<std::ptrdiff_t>(at);
    const auto last = run.begin() + static_cast<std::ptrdiff_t>(std::min(run.size(), at + pass));
    std::stable_sort(first, last, [](const auto& a, const auto& b) { return a.tokens < b.tokens; });
    std::vector<std::size_t> sorted;
    for (auto c = first; c < last; ++c) sorted.push_back(c->tokens);
    auto b = first;
    for (const std::size_t size : embed::LocalEmbedder::batch_sizes(sorted)) {
      const auto e = b + static_cast<std::ptrdiff_t>(size);
      std::size_t longest = 0;
      for (auto c = b; c < e; ++c) {
        longest = std::max<std::size_t>(longest, c->tokens);
        tokens += c->tokens;
      }
      positions += longest * size;
      b = e;
    }
  }
  return {positions, tokens};
}

// The embedding of a whole corpus by the pass's own steps. The queue (reading every pending
// chunk and counting its tokens) is made in full and timed: it is cheap. Embedding all of it
// would take far too long for a benchmark, so SAMPLES batches of the queue, drawn evenly along
// it (from the shortest chunks to the longest), are fetched and embedded as the pass does, and
// each stands for the batches around it. Between the batches, the same threads run one MatMul
// of the encoder's largest shape (the embedder's biggest batch, 32 inputs of 512 tokens,
// times the 384 x 1536 weight), the measure of what the machine's matrix products can do.
int embed_corpus_worker(std::span<char*> args) {
  if (args.size() != 5) die("usage: embed-corpus SNAPSHOT MODELS CORTEX SAMPLES MATMUL");
  const fs::path cortex = args[2];
  const auto samples = static_cast<std::size_t>(std::atoll(args[3]));
  const fs::path matmul_model = args[4];
  remove_all_or_die(cortex / ".quorvane");
  auto embedder = std::make_shared<embed::LocalEmbedder>(args[1]);
  std::shared_ptr<Quorvane> facade = check(Quorvane::open_with(cortex, embedder), "open_with");
  const std::size_t notes = markdown_files(cortex).size();
  // Load the model before timing, as a pass over a large cortex pays it once.
  (void)check(embedder->embed_documents(std::vector<std::string>{"warm up"}), "warm-up");

  double t = now_seconds();
  const auto queue = check(internal::FacadeInternals::embedding_queue(*facade), "queue");
  const double queue_seconds = now_seconds() - t;
  if (queue.empty()) die("the corpus has no chunks to embed");

  const std::size_t per_pass = internal::kEmbedBatch;
  const std::size_t per_run = embed::LocalEmbedder::kBatchSize;
  const auto [positions, tokens] = positions_and_tokens(queue, per_pass);
  std::vector<internal::QueuedChunk> by_id = queue;
  std::sort(by_id.begin(), by_id.end(),
            [](const auto& a, const auto& b) { return a.chunk_id < b.chunk_id; });
  const auto [id_positions, id_tokens] = positions_and_tokens(by_id, per_pass);
  double queue_flops = 0;
  for (const auto& c : queue) queue_flops += encoder_flops(c.tokens);

  Ort::Env env(ORT_LOGGING_LEVEL_WARNING, "quorvane-bench");
  Ort::Session matmul(env, matmul_model.c_str(), embed::internal::session_options());
  const std::int64_t matmul_rows = static_cast<std::int64_t>(per_run * embed::internal::kMaxTokens);
  std::vector<float> operand(static_cast<std::size_t>(matmul_rows) * kHidden);
  std::mt19937 rng(5);
  std::normal_distribution<float> normal;
  for (float& x : operand) x = normal(rng);
  const std::array<std::int64_t, 2> operand_shape = {matmul_rows,
                                                     static_cast<std::int64_t>(kHidden)};
  Ort::MemoryInfo memory = Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault);
  const char* matmul_in = "rows";
  const char* matmul_out = "product";
  std::size_t sink = 0;
  auto run_matmul = [&] {
    Ort::Value value = Ort::Value::CreateTensor<float>(memory, operand.data(), operand.size(),
                                                       operand_shape.data(), 2);
    const double start = now_seconds();
    auto out = matmul.Run(Ort::RunOptions{nullptr}, &matmul_in, &value, 1, &matmul_out, 1);
    const double seconds = now_seconds() - start;
    sink += out.size();
    return seconds;
  };
  (void)run_matmul();  // warm-up: the runtime prepares the weight and sizes its buffers

  const std::size_t batches = (queue.size() + per_pass - 1) / per_pass;
  const std::size_t drawn = std::min(samples, batches);
  std::vector<double> batch_s, matmul_s, batch_flops;
  std::vector<std::size_t> batch_chunks, batch_tokens;
  std::vector<std::int64_t> ids;
  std::vector<std::string> inputs;
  for (std::size_t i = 0; i < drawn; ++i) {
    const std::size_t b = (2 * i + 1) * batches / (2 * drawn);
    const std::size_t first = b * per_pass;
    const std::size_t last = std::min(queue.size(), first + per_pass);
    ids.clear();
    double flops = 0;
    std::size_t real = 0;
    for (std::size_t k = first; k < last; ++k) {
      ids.push_back(queue[k].chunk_id);
      flops += encoder_flops(queue[k].tokens);
      real += queue[k].tokens;
    }
    const double start = now_seconds();
    auto fetched = check(internal::FacadeInternals::chunks_to_embed(*facade, ids), "fetch");
    inputs.clear();
    for (auto& c : fetched) inputs.push_back(std::move(c.input));
    const auto vectors = check(embedder->embed_documents(inputs), "embed_documents");
    batch_s.push_back(now_seconds() - start);
    if (vectors.size() != ids.size()) die("a sampled batch lost chunks");
    sink += vectors.size();
    batch_flops.push_back(flops);
    batch_chunks.push_back(ids.size());
    batch_tokens.push_back(real);
    matmul_s.push_back(run_matmul());
  }
  double sampled_s = 0;
  for (double s : batch_s) sampled_s += s;
  const double embed_s = sampled_s * static_cast<double>(batches) / static_cast<double>(drawn);
  json out = {{"notes", notes},
              {"chunks", queue.size()},
              {"batches", batches},
              {"sampled_batches", drawn},
              {"queue_seconds", queue_seconds},
              {"embed_seconds", embed_s},
              {"seconds", queue_seconds + embed_s},
              {"positions", positions},
              {"tokens", tokens},
              {"flops", queue_flops},
              {"id_order_positions", id_positions},
              {"id_order_tokens", id_tokens},
              {"batch_s", batch_s},
              {"batch_flops", batch_flops},
              {"batch_chunks", batch_chunks},
              {"batch_tokens", batch_tokens},
              {"matmul_s", matmul_s},
              {"matmul_flops", 2.0 * static_cast<double>(matmul_rows) * kHidden * kIntermediate},
              {"matmul_shape", {matmul_rows, kHidden, kIntermediate}},
              {"threads", embed::internal::intra_op_threads()},
              {"sink", sink & 1}};
  std::puts(out.dump().c_str());
  return 0;
}

// A line of /proc/self/status, such as "VmHWM", in kibibytes; 0 when it cannot be read.
long status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::atol(line.c_str() + key.size() + 1);
    }
  }
  return 0;
}

// ---- embed-peak SNAPSHOT MODELS CORTEX CHUNKS: one embedding pass of the facade (the real
// embed_pending) over the corpus's CHUNKS longest chunks and CHUNKS more drawn evenly along the
// rest of its queue, for the most resident memory while a pass embeds. The model's runs
// are what a pass holds most memory for, and the longest chunks make its largest runs; the
// others make runs of every other length, after which a memory pool could still hold more.
// The process's peak is reset once the model is loaded and the queue made, so the figure is
// that of the embedding alone.
int embed_peak_worker(std::span<char*> args) {
  if (args.size() != 4) die("usage: embed-peak SNAPSHOT MODELS CORTEX CHUNKS");
  const fs::path cortex = args[2];
  const auto count = static_cast<std::size_t>(std::atoll(args[3]));
  remove_all_or_die(cortex / ".quorvane");
  auto embedder = std::make_shared<embed::LocalEmbedder>(args[1]);
  const fs::path db_path = cortex / ".quorvane" / "index.sqlite";
  std::shared_ptr<Quorvane> facade = check(Quorvane::open_with(cortex, embedder), "open_with");
  const auto queue = check(internal::FacadeInternals::embedding_queue(*facade), "queue");
  if (queue.size() < 4 * count) die("the corpus has too few chunks for the peak figure");
  std::vector<Input> chosen;
  std::size_t tokens = 0;
  auto take = [&](const internal::QueuedChunk& c) {
    chosen.push_back({c.chunk_id, {}});
    tokens += c.tokens;
  };
  const std::size_t rest = queue.size() - count;
  for (std::size_t i = 0; i < count; ++i) take(queue[(2 * i + 1) * rest / (2 * count)]);
  for (std::size_t i = rest; i < queue.size(); ++i) take(queue[i]);
  limit_pending(db_path, chosen);
  (void)check(embedder->embed_documents(std::vector<std::string>{"warm up"}), "warm-up");
  const long before_kib = status_kib("VmRSS");
  {
    // Resets the peak (VmHWM) to the present resident size.
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
  }
  const double start = now_seconds();
  const std::uint64_t stored = check(facade->embed_pending(), "embed_pending");
  const double seconds = now_seconds() - start;
  if (stored != chosen.size()) die(fmt::format("the pass stored {} vectors, not {}", stored, chosen.size()));
  json out = {{"seconds", seconds},
              {"chunks", stored},
              {"tokens", tokens},
              {"longest_tokens", queue.back().tokens},
              {"rss_before_kib", before_kib},
              {"peak_kib", status_kib("VmHWM")}};
  std::puts(out.dump().c_str());
  return 0;
}

}  // namespace

std::optional<int> run_worker(std::string_view name, std::span<char*> args) {
  if (name == "open") return open_worker(args);
  if (name == "fts") return fts_worker(args);
  if (name == "search") return search_worker(args);
  if (name == "save") return save_worker(args);
  if (name == "vectors") return vectors_worker(args);
  if (name == "vectors-float") return vectors_float_worker(args);
  if (name == "embed-ours") return embed_ours_worker(args);
  if (name == "embed-bare") return embed_bare_worker(args);
  if (name == "embed-corpus") return embed_corpus_worker(args);
  if (name == "embed-peak") return embed_peak_worker(args);
  return std::nullopt;
}

}  // namespace quorvane::bench
