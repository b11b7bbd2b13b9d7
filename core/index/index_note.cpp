// Note indexing: writing one note's rows, removing them, and the note id rules.
//
// Notes on the design:
//  1. One note write is one savepoint: every row of the note changes, or none does. Inside a
//     rescan batch the savepoint nests in the batch's transaction.
//  2. chunks_fts has no trigger and no cascade. Whoever deletes chunks deletes their
//     full-text rows first, by row id; SQLite reuses the row ids of deleted chunks, so a
//     forgotten full-text row would later describe some other chunk.
//  3. The content digest decides whether anything is written: an unchanged note costs one
//     digest and one indexed lookup, so callers re-index without checking for changes.
//  4. Ids are unique in `notes`. A declared id stays with the path that holds it while that
//     path's file exists; a second file declaring it is indexed under its path-derived id.
//     Otherwise two such files would evict each other's rows on every rescan, and one of the
//     two notes would always be missing.
//  5. The caches are cleared only after the savepoint committed: a failed write leaves them
//     valid for the rows that are still there.
//  6. FTS5 writes its pending terms out as a new segment whenever a savepoint opens or a
//     statement that may need a statement journal runs (INSERT ... SELECT, DELETE ... IN
//     (SELECT ...), a cascading delete). Inside a batch, a note's full-text rows therefore
//     wait in pending_full_text_ and go in at the end of the batch as single-row inserts, so
//     FTS5 writes a few large segments instead of one tiny segment per note, and deletes run
//     only for rows that exist. A full-text row still pending is dropped from the list
//     instead of deleted from the table.
//  7. A fresh build (the rescan of an index without notes) skips the path's lookups: no path
//     can be indexed twice in one listing, and the rescan cleared the stamps beforehand.
//  8. Two programs index the same files. One may read a note, another save and index a newer
//     text, and the first then store the older one. So the caller's still_current test runs
//     after the rows are written, when this connection holds the database's write lock, and
//     rows of a text the file no longer holds are rolled back. The other program wrote its
//     file before it indexed it, so whichever stores last stores the file's text.
#include "core/index/index.h"

#include <cerrno>
#include <optional>

#include "core/folder/folder.h"
#include "core/index/chunk.h"
#include "core/index/digest.h"
#include "core/index/prepared_note.h"
#include "core/index/review.h"
#include "core/note/front_matter.h"
#include "core/note/meta.h"
#include "core/note/scan.h"
#include "core/terms/terms.h"

namespace quorvane::index {

namespace {

// The most vocabulary terms an Index remembers as stored (about 100 bytes each); past that it
// starts over, which costs only inserts that change nothing.
constexpr std::size_t kMaxStoredTerms = 200000;

// The statements of note indexing, one group per table. The column lists follow the schema
// in schema.h and must stay in step with it.
namespace sql {

// notes
constexpr std::string_view kDigestByPath = "SELECT content_hash FROM notes WHERE path = ?1";
constexpr std::string_view kIdByPath = "SELECT id FROM notes WHERE path = ?1";
constexpr std::string_view kNoteHasId = "SELECT 1 FROM notes WHERE id = ?1";
constexpr std::string_view kPathById = "SELECT path FROM notes WHERE id = ?1";
constexpr std::string_view kDeleteNote = "DELETE FROM notes WHERE id = ?1";
// The 19 columns in table order, bound as ?1 to ?19 in that order.
constexpr std::string_view kInsertNote =
    "INSERT INTO notes (id, path, folder, title, stem_key, title_key, kind, status, source, "
    "created, updated, importance, verified, review_due, valid_from, valid_to, supersedes, "
    "superseded_by, content_hash) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";

// chunks_fts (row id = chunk_id)
constexpr std::string_view kChunkIdsOfNote = "SELECT chunk_id FROM chunks WHERE note_id = ?1";
constexpr std::string_view kDeleteFullText = "DELETE FROM chunks_fts WHERE rowid = ?1";
constexpr std::string_view kInsertFullText =
    "INSERT INTO chunks_fts (rowid, text, title, heading_path) VALUES (?1, ?2, ?3, ?4)";

// chunks
constexpr std::string_view kInsertChunk =
    "INSERT INTO chunks (note_id, heading_path, text, position) VALUES (?1, ?2, ?3, ?4)";

// links
constexpr std::string_view kInsertLink =
    "INSERT INTO links (from_id, target, target_key) VALUES (?1, ?2, ?3)";

// tags
constexpr std::string_view kInsertTag = "INSERT INTO tags (note_id, tag) VALUES (?1, ?2)";

// aliases
constexpr std::string_view kDeleteAliasesByPath =
    "DELETE FROM aliases WHERE note_id = (SELECT id FROM notes WHERE path = ?1)";
constexpr std::string_view kInsertAlias =
    "INSERT INTO aliases (note_id, alias) SELECT id, ?2 FROM notes WHERE path = ?1";
constexpr std::string_view kInsertAliasForId =
    "INSERT INTO aliases (note_id, alias) VALUES (?1, ?2)";

// assets
constexpr std::string_view kInsertAsset = "INSERT INTO assets (note_id, path) VALUES (?1, ?2)";

// terms (new terms carry no vector; an existing term keeps its vector)
constexpr std::string_view kInsertTerm = "INSERT OR IGNORE INTO terms (term) VALUES (?1)";

// file_stamps
constexpr std::string_view kDeleteStamp = "DELETE FROM file_stamps WHERE path = ?1";

}  // namespace sql

// A full-text row of a note written inside a savepoint, queued once the savepoint committed.
struct PendingFullText {
  std::int64_t chunk_id;
  const Chunk* chunk;
  const std::string* title;
};

// The first column of the first row, or none when there is no row.
template <class... Args>
Result<std::optional<std::string>> query_text(Database& db, std::string_view query,
                                              const Args&... args) {
  auto statement = QV_TRY(db.cached(query));
  QV_TRY(statement.bind_all(args...));
  if (!QV_TRY(statement.step())) return std::nullopt;
  return std::string(statement.column_text(0));
}

// The file name without its last extension ("notes/Plan.md" gives "Plan"); the whole path
// when it has no file name.
std::string default_title(std::string_view path) {
  std::string_view name = path;
  while (name.ends_with('/')) name.remove_suffix(1);
  if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) {
    name.remove_prefix(slash + 1);
  }
  if (name.empty() || name == "." || name == "..") return std::string(path);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::optional<std::string> stored_status(Folder folder, const note::NoteMeta& meta) {
  if (meta.status) return meta.status;
  if (folder == Folder::Decisions) return "accepted";
  if (folder == Folder::Facts) return "valid";
  return std::nullopt;
}

// Deletes the note holding this id, whatever its path: its full-text rows first (note 2),
// each by row id, then the row, whose cascade takes the rest. A full-text row still waiting
// in `pending` is not in the table: its chunk id goes to `dropped` instead (note 6). Every
// deleted chunk id is added to `deleted` when given.
Result<void> delete_rows_by_id(Database& db, std::string_view id,
                               const std::unordered_set<std::int64_t>* pending,
                               std::vector<std::int64_t>* dropped,
                               std::vector<std::int64_t>* deleted,
                               ChunkVectorCache* vectors = nullptr) {
  std::vector<std::int64_t> chunk_ids;
  {
    auto select = QV_TRY(db.cached(sql::kChunkIdsOfNote));
    QV_TRY(select.bind_all(id));
    while (QV_TRY(select.step())) chunk_ids.push_back(select.column_int64(0));
  }
  // The cache subtracts these vectors from its sums instead of summing their blocks again.
  if (vectors != nullptr) QV_TRY(vectors->keep_removed(db, chunk_ids));
  if (deleted != nullptr) deleted->insert(deleted->end(), chunk_ids.begin(), chunk_ids.end());
  if (!chunk_ids.empty()) {
    auto erase = QV_TRY(db.cached(sql::kDeleteFullText));
    for (std::int64_t chunk_id : chunk_ids) {
      if (pending != nullptr && pending->contains(chunk_id)) {
        if (dropped != nullptr) dropped->push_back(chunk_id);
        continue;
      }
      QV_TRY(erase.bind_all(chunk_id));
      QV_TRY(erase.run());
      erase.reset();
    }
  }
  return db.execute(sql::kDeleteNote, id);
}

// Whether a `notes` row holds the id.
Result<bool> id_taken(Database& db, std::string_view id) {
  auto statement = QV_TRY(db.cached(sql::kNoteHasId));
  QV_TRY(statement.bind_all(id));
  return statement.step();
}

// delete_note's steps with the pending full-text rows of a batch taken into account.
Result<void> delete_note_rows(Database& db, std::string_view path,
                              const std::unordered_set<std::int64_t>* pending,
                              std::vector<std::int64_t>* dropped,
                              std::vector<std::int64_t>* deleted,
                              ChunkVectorCache* vectors = nullptr) {
  QV_TRY(db.execute(sql::kDeleteStamp, path));
  auto id = QV_TRY(query_text(db, sql::kIdByPath, path));
  if (!id) return {};
  return delete_rows_by_id(db, *id, pending, dropped, deleted, vectors);
}

}  // namespace

Result<void> delete_note(Database& db, std::string_view path) {
  return delete_note_rows(db, path, nullptr, nullptr, nullptr);
}

Result<void> insert_aliases(Database& db, std::string_view path,
                            const std::vector<std::string>& aliases) {
  if (aliases.empty()) return {};
  auto statement = QV_TRY(db.cached(sql::kInsertAlias));
  for (const std::string& alias : aliases) {
    QV_TRY(statement.bind_all(path, alias));
    QV_TRY(statement.run());
    statement.reset();
  }
  return {};
}

// An unchanged note while the alias backfill is pending: only its aliases are rewritten.
Result<bool> Index::backfill_aliases(std::string_view path,
                                     const std::vector<std::string>& aliases) {
  auto savepoint = QV_TRY(Savepoint::begin(db_));
  QV_TRY(db_.execute(sql::kDeleteAliasesByPath, path));
  QV_TRY(insert_aliases(db_, path, aliases));
  QV_TRY(savepoint.commit());
  graph_.clear();
  return false;
}

PreparedNote prepare_note(std::string_view path, std::string_view text) {
  PreparedNote note;
  note.path = std::string(path);
  note.digest = sha256_hex(text);
  note.folder = folder_of(path);
  const std::string stem = default_title(path);
  const note::Parsed parsed = note::split(text);
  note.meta = note::meta(parsed, stem);
  note.status = stored_status(note.folder, note.meta);
  if (note.folder == Folder::Facts) note.review_due = review_due(note.meta);
  note.stem_key = note::link_key(stem);
  note.title_key = note::link_key(note.meta.title);
  note.chunks = chunk(note.meta.title, parsed.body);
  note.assets = note::asset_refs(text, path);
  note.vocabulary = terms::vocabulary(note.meta.title, parsed.body, note.meta.tags);
  return note;
}

bool Index::is_stale(const Error& error) {
  return error.is(ErrorKind::Io) && error.code() == ESTALE;
}

Result<bool> Index::has_path(std::string_view path) {
  auto id = QV_TRY(query_text(db_, sql::kIdByPath, path));
  return id.has_value();
}

Result<bool> Index::index_note(std::string_view path, std::string_view text,
                               const PathExists& holder_exists, const StillCurrent& still_current) {
  if (!fresh_build_) {
    // An unchanged note costs one digest and one lookup, before any parsing.
    const std::string digest = sha256_hex(text);
    auto stored = QV_TRY(query_text(db_, sql::kDigestByPath, path));
    if (stored && *stored == digest) {
      if (!needs_alias_backfill_) return false;
      return backfill_aliases(path, note::meta(text, default_title(path)).aliases);
    }
  }
  return write_prepared(prepare_note(path, text), still_current, holder_exists, /*checked=*/true);
}

Result<bool> Index::index_prepared(const PreparedNote& note, const PathExists& holder_exists,
                                   const StillCurrent& still_current) {
  return write_prepared(note, still_current, holder_exists, /*checked=*/false);
}

Result<bool> Index::write_prepared(const PreparedNote& note, const StillCurrent& still_current,
                                   const PathExists& holder_exists, bool digest_checked) {
  const std::string_view path = note.path;
  const note::NoteMeta& meta = note.meta;
  if (!digest_checked && !fresh_build_) {
    auto stored = QV_TRY(query_text(db_, sql::kDigestByPath, path));
    if (stored && *stored == note.digest) {
      if (!needs_alias_backfill_) return false;
      return backfill_aliases(path, meta.aliases);
    }
  }

  const bool deferring = full_text_deferred_;
  const std::unordered_set<std::int64_t>* pending = deferring ? &pending_full_text_ids_ : nullptr;
  std::vector<std::int64_t> dropped;  // pending full-text rows whose chunks this write deletes
  std::vector<std::int64_t> deleted;  // every chunk this write deletes
  std::vector<PendingFullText> added;

  auto savepoint = QV_TRY(Savepoint::begin(db_));

  // Whatever this path held goes first, so the id lookup below never finds the path itself.
  if (!fresh_build_) QV_TRY(delete_note_rows(db_, path, pending, &dropped, &deleted, &chunk_vectors_));

  std::string id;
  if (meta.id) {
    auto holder = QV_TRY(query_text(db_, sql::kPathById, *meta.id));
    // Without a test every holder counts as present: never evict a note we cannot vouch for.
    bool holder_present = holder && (!holder_exists || holder_exists(*holder));
    if (holder_present) {
      id = path_note_id(path);
    } else {
      if (holder) {
        QV_TRY(delete_note_rows(db_, *holder, pending, &dropped, &deleted, &chunk_vectors_));
      }
      id = *meta.id;
    }
  } else {
    id = path_note_id(path);
  }
  // A row of another path may still hold the chosen id: a path-derived id that some note
  // declared. The path-derived id belongs to this path, so that row gives way.
  if (QV_TRY(id_taken(db_, id))) {
    QV_TRY(delete_rows_by_id(db_, id, pending, &dropped, &deleted, &chunk_vectors_));
  }

  QV_TRY(db_.execute(sql::kInsertNote, id, path, folder_text(note.folder), meta.title,
                     note.stem_key, note.title_key, meta.kind, note.status, meta.source,
                     meta.created, meta.updated, meta.importance, meta.verified, note.review_due,
                     meta.valid_from, meta.valid_to, meta.supersedes, meta.superseded_by,
                     note.digest));

  {
    auto insert_chunk = QV_TRY(db_.cached(sql::kInsertChunk));
    for (const Chunk& c : note.chunks) {
      QV_TRY(insert_chunk.bind_all(id, c.heading_path, c.text, c.position));
      QV_TRY(insert_chunk.run());
      insert_chunk.reset();
      const std::int64_t chunk_id = db_.last_insert_rowid();
      if (deferring) {
        added.push_back(PendingFullText{chunk_id, &c, &meta.title});
      } else {
        chunk_token_counts_.forget(chunk_id);
        QV_TRY(db_.execute(sql::kInsertFullText, chunk_id, c.text, meta.title, c.heading_path));
      }
    }
  }
  if (!meta.links.empty()) {
    auto insert = QV_TRY(db_.cached(sql::kInsertLink));
    for (const std::string& target : meta.links) {
      QV_TRY(insert.bind_all(id, target, note::link_key(target)));
      QV_TRY(insert.run());
      insert.reset();
    }
  }
  if (!meta.tags.empty()) {
    auto insert = QV_TRY(db_.cached(sql::kInsertTag));
    for (const std::string& tag : meta.tags) {
      QV_TRY(insert.bind_all(id, tag));
      QV_TRY(insert.run());
      insert.reset();
    }
  }
  if (!meta.aliases.empty()) {
    auto insert = QV_TRY(db_.cached(sql::kInsertAliasForId));
    for (const std::string& alias : meta.aliases) {
      QV_TRY(insert.bind_all(id, alias));
      QV_TRY(insert.run());
      insert.reset();
    }
  }
  if (!note.assets.empty()) {
    auto insert = QV_TRY(db_.cached(sql::kInsertAsset));
    for (const std::string& asset : note.assets) {
      QV_TRY(insert.bind_all(id, asset));
      QV_TRY(insert.run());
      insert.reset();
    }
  }
  // Terms this connection already stored need no insert (see stored_terms_); a commit by
  // another connection makes that knowledge stale.
  const std::int64_t version = QV_TRY(data_version());
  if (version != stored_terms_version_) {
    stored_terms_.clear();
    stored_terms_version_ = version;
  }
  std::vector<const std::string*> new_terms;
  if (!note.vocabulary.empty()) {
    auto insert = QV_TRY(db_.cached(sql::kInsertTerm));
    for (const std::string& term : note.vocabulary) {
      if (stored_terms_.contains(term)) continue;
      QV_TRY(insert.bind_all(term));
      QV_TRY(insert.run());
      insert.reset();
      new_terms.push_back(&term);
    }
  }

  // Note 8: asked with the write lock held, as the rows above took it.
  if (still_current && !still_current()) {
    return std::unexpected(Error::io("the note changed while it was indexed", ESTALE));
  }
  QV_TRY(savepoint.commit());
  // Only now are the inserts part of the transaction; a failed note adds nothing here.
  if (stored_terms_.size() + new_terms.size() > kMaxStoredTerms) stored_terms_.clear();
  for (const std::string* term : new_terms) stored_terms_.insert(*term);
  forget_pending_full_text(dropped);
  for (const PendingFullText& row : added) {
    pending_full_text_.push_back(
        PendingFullTextRow{row.chunk_id, row.chunk->text, *row.title, row.chunk->heading_path});
    pending_full_text_ids_.insert(row.chunk_id);
  }
  // New terms carry no vector, so the term-vector cache stays valid; new chunks have none
  // either, so only the deleted ones leave the chunk-vector cache.
  chunk_vectors_.mark(deleted);
  graph_.clear();
  return true;
}

Result<void> Index::remove(std::string_view path) {
  const std::unordered_set<std::int64_t>* pending =
      full_text_deferred_ ? &pending_full_text_ids_ : nullptr;
  std::vector<std::int64_t> dropped;
  std::vector<std::int64_t> deleted;
  auto savepoint = QV_TRY(Savepoint::begin(db_));
  QV_TRY(delete_note_rows(db_, path, pending, &dropped, &deleted, &chunk_vectors_));
  QV_TRY(savepoint.commit());
  forget_pending_full_text(dropped);
  chunk_vectors_.mark(deleted);
  graph_.clear();
  return {};
}

void Index::forget_pending_full_text(const std::vector<std::int64_t>& chunk_ids) {
  if (chunk_ids.empty()) return;
  const std::unordered_set<std::int64_t> gone(chunk_ids.begin(), chunk_ids.end());
  std::erase_if(pending_full_text_,
                [&](const PendingFullTextRow& row) { return gone.contains(row.chunk_id); });
  for (std::int64_t chunk_id : chunk_ids) pending_full_text_ids_.erase(chunk_id);
}

Result<void> Index::write_pending_full_text() {
  if (!pending_full_text_.empty()) {
    auto insert = QV_TRY(db_.cached(sql::kInsertFullText));
    for (const PendingFullTextRow& row : pending_full_text_) {
      chunk_token_counts_.forget(row.chunk_id);
      QV_TRY(insert.bind_all(row.chunk_id, row.text, row.title, row.heading_path));
      QV_TRY(insert.run());
      insert.reset();
    }
  }
  discard_pending_full_text();
  return {};
}

void Index::discard_pending_full_text() {
  pending_full_text_.clear();
  pending_full_text_ids_.clear();
}

}  // namespace quorvane::index
