// FTS5's snippet() picks the best window of a column by scoring a window at every match, and
// scores each window by walking every match of the row: the square of the number of matches.
// This copy makes the same choice and the same text, but walks the matches in order with two
// windows that only move forward, so its cost grows with the column's length.
#include "core/index/internal/snippet.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace quorvane::index::internal {
namespace {

// The matches inside a window of tokens [from, to), for windows whose ends never move back.
// The score is FTS5's: 1000 for the first match of each phrase in the window and 1 for every
// further match.
class Window {
 public:
  // Keeps a reference to the list, which must outlive the window. The matches must be in ascending
  // offset order, with phrase numbers from 0 to phrases - 1, since those index count_.
  Window(const std::vector<Match>& matches, int phrases)
      : matches_(matches), count_(static_cast<std::size_t>(phrases), 0) {}

  struct Scored {
    int score = 0;
    std::int64_t first = -1;  // offset of the window's first match
    std::int64_t last = 0;    // end (offset + size) of its last match
  };

  // Neither end may be smaller than in the call before, because matches dropped at the front are
  // not taken back.
  Scored score(std::int64_t from, std::int64_t to) {
    const std::size_t n = matches_.size();
    while (lo_ < n && matches_[lo_].offset < from) {
      // A match skipped before it was ever added is not in count_, so only those below hi_ are
      // taken off.
      if (lo_ < hi_) remove(matches_[lo_]);
      ++lo_;
    }
    // After a jump past every counted match lo_ is ahead of hi_; without this step the next loop
    // would add matches that lie before from.
    hi_ = std::max(hi_, lo_);
    while (hi_ < n && matches_[hi_].offset < to) add(matches_[hi_++]);
    Scored s;
    if (lo_ == hi_) return s;
    // A window holding phrases A, B, A scores 999 * 2 + 3 = 2001, which is 1000 + 1000 + 1.
    s.score = 999 * distinct_ + static_cast<int>(hi_ - lo_);
    s.first = matches_[lo_].offset;
    s.last = static_cast<std::int64_t>(matches_[hi_ - 1].offset) + matches_[hi_ - 1].size;
    return s;
  }

 private:
  void add(const Match& m) {
    if (count_[static_cast<std::size_t>(m.phrase)]++ == 0) ++distinct_;
  }
  void remove(const Match& m) {
    if (--count_[static_cast<std::size_t>(m.phrase)] == 0) --distinct_;
  }

  const std::vector<Match>& matches_;
  std::vector<int> count_;
  int distinct_ = 0;
  std::size_t lo_ = 0;
  std::size_t hi_ = 0;
};

// The first token of each sentence: token 0 and every token after white space that follows a
// "." or ":", as FTS5's snippet() finds them.
struct SentenceFinder {
  const char* doc = nullptr;
  int pos = 0;
  std::vector<int> firsts;
};

int sentence_token(void* context, int flags, const char* /*token*/, int /*size*/, int start,
                   int /*end*/) {
  // Colocated tokens share the position of the token before them; counting them would shift pos
  // away from the match offsets.
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  auto* f = static_cast<SentenceFinder*>(context);
  if (f->pos > 0) {
    int i = start - 1;
    char c = 0;
    for (; i >= 0; --i) {
      c = f->doc[i];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    }
    // In "a. b" the token b starts at byte 3 and the scan stops at the "." at byte 1, so b opens a
    // sentence. In "a.b" no white space was crossed, i is still start - 1, and b opens none.
    if (i != start - 1 && (c == '.' || c == ':')) f->firsts.push_back(f->pos);
  } else {
    f->firsts.push_back(0);
  }
  ++f->pos;
  return SQLITE_OK;
}

// Walks the matches of the chosen column merged where they overlap, as FTS5's highlighter does.
struct MergedMatches {
  const std::vector<Match>* matches = nullptr;
  std::size_t next = 0;
  std::int64_t start = -1;
  std::int64_t end = -1;

  // Sets start and end to the first and last token of the next merged range, both inclusive.
  // Matches of 2 tokens at offsets 3 and 4 give 3 to 5, but one at offset 5 after 3 to 4 only
  // touches it and waits for the next call. Once the matches run out both are -1, which no token
  // position equals.
  void advance() {
    start = -1;
    end = -1;
    for (; next < matches->size(); ++next) {
      const Match& m = (*matches)[next];
      const std::int64_t last = static_cast<std::int64_t>(m.offset) - 1 + m.size;
      if (start < 0) {
        start = m.offset;
        end = last;
      } else if (m.offset <= end) {
        end = std::max(end, last);
      } else {
        break;
      }
    }
  }
};

struct Highlighter {
  const char* in = nullptr;
  int in_size = 0;
  std::string out;
  bool any = false;  // whether anything was appended, even an empty text
  const char* open = nullptr;
  const char* close = nullptr;
  int pos = 0;
  // The byte in the input up to which text has been written or skipped; pos counts tokens instead.
  int off = 0;
  std::int64_t range_start = 0;
  std::int64_t range_end = 0;
  MergedMatches merged;

  void append(const char* z, int n) {
    // A marker or ellipsis given as SQL NULL adds nothing and leaves any unset. A negative n means
    // the text up to its NUL.
    if (z == nullptr) return;
    if (n < 0) n = static_cast<int>(std::strlen(z));
    // FTS5 formats with "%.*s", which stops at a NUL byte.
    const void* nul = std::memchr(z, 0, static_cast<std::size_t>(n));
    if (nul != nullptr) n = static_cast<int>(static_cast<const char*>(nul) - z);
    out.append(z, static_cast<std::size_t>(n));
    any = true;
  }
};

int highlight_token(void* context, int flags, const char* /*token*/, int /*size*/, int start,
                    int end) {
  if ((flags & FTS5_TOKEN_COLOCATED) != 0) return SQLITE_OK;
  auto* h = static_cast<Highlighter*>(context);
  const int pos = h->pos++;
  if (h->range_end > 0) {
    if (pos < h->range_start || pos > h->range_end) return SQLITE_OK;
    // Text before a later window is skipped. With range_start 0, off stays 0, so white space or
    // punctuation ahead of the first token is kept.
    if (h->range_start != 0 && pos == h->range_start) h->off = start;
  }
  // Writes only the text ahead of the match and the open mark; the match's own text follows at its
  // last token or the window's, whichever comes first.
  if (pos == h->merged.start) {
    h->append(h->in + h->off, start - h->off);
    h->append(h->open, -1);
    h->off = start;
  }
  if (pos == h->merged.end) {
    if (h->range_end != 0 && h->merged.start < h->range_start) h->append(h->open, -1);
    h->append(h->in + h->off, end - h->off);
    h->append(h->close, -1);
    h->off = end;
    h->merged.advance();
  }
  // A match from token 14 to 17 in a window ending at 15 has its open mark written already, so it
  // is closed here.
  if (h->range_end > 0 && pos == h->range_end) {
    h->append(h->in + h->off, end - h->off);
    h->off = end;
    if (pos >= h->merged.start && pos < h->merged.end) h->append(h->close, -1);
  }
  return SQLITE_OK;
}

const char* value_text(sqlite3_value* v) {
  return reinterpret_cast<const char*>(sqlite3_value_text(v));
}

int snippet_from(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                 sqlite3_value** args, const RowMatches& row);

// snippet(column, open, close, ellipsis, tokens) for a row with many matches.
int linear_snippet(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                   sqlite3_value** args) {
  const int columns = api->xColumnCount(fts);
  RowMatches row;
  row.phrases = api->xPhraseCount(fts);
  int count = 0;
  if (int rc = api->xInstCount(fts, &count); rc != SQLITE_OK) return rc;
  row.by_column.resize(static_cast<std::size_t>(std::max(columns, 0)));
  for (int i = 0; i < count; ++i) {
    int phrase = 0, col = 0, offset = 0;
    if (int rc = api->xInst(fts, i, &phrase, &col, &offset); rc != SQLITE_OK) return rc;
    if (col < 0 || col >= columns) continue;
    // Window and MergedMatches need each list in ascending offset order, which is the order in
    // which xInst numbers the matches within a column.
    row.by_column[static_cast<std::size_t>(col)].push_back(
        {phrase, offset, api->xPhraseSize(fts, phrase)});
  }
  return snippet_from(api, fts, ctx, args, row);
}

// The snippet of the row whose matches are `row`, with the arguments of linear_snippet.
int snippet_from(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                 sqlite3_value** args, const RowMatches& row) {
  const int column = sqlite3_value_int(args[0]);
  const char* open = value_text(args[1]);
  const char* close = value_text(args[2]);
  const char* ellipsis = value_text(args[3]);
  const int tokens = sqlite3_value_int(args[4]);
  const int columns = api->xColumnCount(fts);
  const int phrases = row.phrases;
  const auto& by_column = row.by_column;

  int best_column = column >= 0 ? column : 0;
  std::int64_t best_start = 0;
  int best_score = 0;
  int column_size = 0;
  SentenceFinder finder;
  for (int c = 0; c < columns; ++c) {
    if (column >= 0 && column != c) continue;
    finder.pos = 0;
    finder.firsts.clear();
    int doc_size = 0;
    if (int rc = api->xColumnText(fts, c, &finder.doc, &doc_size); rc != SQLITE_OK) return rc;
    if (int rc = api->xTokenize(fts, finder.doc, doc_size, &finder, sentence_token);
        rc != SQLITE_OK) {
      return rc;
    }
    int size = 0;
    if (int rc = api->xColumnSize(fts, c, &size); rc != SQLITE_OK) return rc;

    static const std::vector<Match> kNone;
    const std::vector<Match>& matches = static_cast<std::size_t>(c) < by_column.size()
                                            ? by_column[static_cast<std::size_t>(c)]
                                            : kNone;
    // Match offsets and sentence starts each ascend on their own, but a sentence starts at or
    // before its match, so one shared window would have to move back.
    Window at_match(matches, phrases);
    Window at_sentence(matches, phrases);
    const std::vector<int>& firsts = finder.firsts;
    for (const Match& m : matches) {
      const Window::Scored s =
          at_match.score(m.offset, static_cast<std::int64_t>(m.offset) + tokens);
      if (s.score > best_score) {
        // Centres the matches by putting half of the spare tokens before them. With 16 tokens and
        // matches from 40 to 44, 12 are spare and the window starts at 34. In a column of 45
        // tokens it is pulled back to 29, and in one shorter than the window to 0.
        std::int64_t adjusted = s.first - (tokens - (s.last - s.first)) / 2;
        if (adjusted + tokens > size) adjusted = size - tokens;
        if (adjusted < 0) adjusted = 0;
        best_score = s.score;
        best_column = c;
        best_start = adjusted;
        column_size = size;
      }
      if (!firsts.empty() && size > tokens) {
        // The last sentence start at or before the match (the first when none is).
        auto after = std::upper_bound(firsts.begin(), firsts.end(), m.offset);
        const std::size_t j =
            after == firsts.begin() ? 0 : static_cast<std::size_t>(after - firsts.begin()) - 1;
        const int sentence = firsts[j];
        if (sentence < m.offset) {
          // The bonus favours a sentence start among windows with the same phrases: two phrases
          // found once each score 2000 from the match but 2100 from the sentence. A window with a
          // third phrase scores 3000 and still wins.
          const int score =
              at_sentence.score(sentence, static_cast<std::int64_t>(sentence) + tokens).score +
              (sentence == 0 ? 120 : 100);
          if (score > best_score) {
            best_score = score;
            best_column = c;
            // Not pulled back at the column's end as above: the window may reach past the last
            // token, and the ending below then counts it as complete.
            best_start = sentence;
            column_size = size;
          }
        }
      }
    }
  }

  Highlighter h;
  h.open = open;
  h.close = close;
  if (int rc = api->xColumnText(fts, best_column, &h.in, &h.in_size); rc != SQLITE_OK) return rc;
  // Still 0 when no window scored, for instance in a column without matches; the choice of ending
  // below needs the real size.
  if (column_size == 0) {
    if (int rc = api->xColumnSize(fts, best_column, &column_size); rc != SQLITE_OK) return rc;
  }
  if (h.in == nullptr) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  std::vector<Match> none;
  h.merged.matches = best_column >= 0 && best_column < columns &&
                             static_cast<std::size_t>(best_column) < by_column.size()
                         ? &by_column[static_cast<std::size_t>(best_column)]
                         : &none;
  // Loads the first merged range before any token is compared with it. The loop below then passes
  // over ranges that start before the window, so one straddling its start gets no marks.
  h.merged.advance();
  h.range_start = best_start;
  h.range_end = best_start + tokens - 1;
  if (best_start > 0) h.append(ellipsis, -1);
  while (h.merged.start >= 0 && h.merged.start < best_start) h.merged.advance();
  if (int rc = api->xTokenize(fts, h.in, h.in_size, &h, highlight_token); rc != SQLITE_OK) {
    return rc;
  }
  // A window that reaches the last token also takes the text after that token, such as a final
  // full stop.
  if (h.range_end >= column_size - 1) {
    h.append(h.in + h.off, h.in_size - h.off);
  } else {
    h.append(ellipsis, -1);
  }
  if (h.any) {
    // SQLite must copy the text, since h.out is destroyed on return.
    sqlite3_result_text(ctx, h.out.data(), static_cast<int>(h.out.size()), SQLITE_TRANSIENT);
  } else {
    sqlite3_result_null(ctx);
  }
  return SQLITE_OK;
}

void snippet_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx, int argc,
                      sqlite3_value** args) {
  // FTS5 registers a function without an argument count, so it is checked here, before args[0] to
  // args[4] are read.
  if (argc != 5) {
    sqlite3_result_error(ctx, "wrong number of arguments to function linear_snippet()", -1);
    return;
  }
  int rc = SQLITE_OK;
  // An exception must not travel through SQLite's C frames, so a failed allocation becomes an
  // error code.
  try {
    rc = linear_snippet(api, fts, ctx, args);
  } catch (const std::bad_alloc&) {
    rc = SQLITE_NOMEM;
  }
  if (rc != SQLITE_OK) sqlite3_result_error_code(ctx, rc);
}

void snippet_of_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                         int argc, sqlite3_value** args) {
  // The first five arguments are those of linear_snippet. The sixth yields a pointer only if it
  // was bound under the same type name; any other value reads as null and ends in the error below.
  const auto* row =
      argc == 6 ? static_cast<const RowMatches*>(sqlite3_value_pointer(args[5], kRowMatchesPointer))
                : nullptr;
  if (row == nullptr) {
    sqlite3_result_error(ctx, "quorvane_snippet_of: no matches bound", -1);
    return;
  }
  int rc = SQLITE_OK;
  try {
    rc = snippet_from(api, fts, ctx, args, *row);
  } catch (const std::bad_alloc&) {
    rc = SQLITE_NOMEM;
  }
  if (rc != SQLITE_OK) sqlite3_result_error_code(ctx, rc);
}

void match_count_function(const Fts5ExtensionApi* api, Fts5Context* fts, sqlite3_context* ctx,
                          int /*argc*/, sqlite3_value** /*args*/) {
  int count = 0;
  if (int rc = api->xInstCount(fts, &count); rc != SQLITE_OK) {
    sqlite3_result_error_code(ctx, rc);
    return;
  }
  sqlite3_result_int(ctx, count);
}

}  // namespace

Result<fts5_api*> fts5_of(sqlite3* db) {
  fts5_api* api = nullptr;
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &stmt, nullptr);
  if (rc == SQLITE_OK) {
    // The SQL function fts5() stores the interface's address through this pointer, and only when
    // the type name is exactly this one. The step must therefore run while api is in scope.
    sqlite3_bind_pointer(stmt, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
    rc = sqlite3_step(stmt);
    rc = rc == SQLITE_ROW ? SQLITE_OK : rc;
  }
  // Runs on the failure paths too; finalizing a null statement does nothing.
  sqlite3_finalize(stmt);
  if (rc != SQLITE_OK || api == nullptr) {
    return std::unexpected(Error::sqlite("full-text search is not available", rc));
  }
  return api;
}

Result<void> register_snippet(sqlite3* db) {
  fts5_api* api = QV_TRY(fts5_of(db));
  const std::pair<const char*, fts5_extension_function> functions[] = {
      {"linear_snippet", snippet_function},
      {"match_count", match_count_function},
      {"quorvane_snippet_of", snippet_of_function}};
  for (const auto& [name, function] : functions) {
    if (int rc = api->xCreateFunction(api, name, nullptr, function, nullptr); rc != SQLITE_OK) {
      return std::unexpected(
          Error::sqlite("cannot add the full-text function " + std::string(name), rc));
    }
  }
  return {};
}

}  // namespace quorvane::index::internal
