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
#include "core/index/index.h"

#include <optional>

#include "core/folder/folder.h"
#include "core/index/chunk.h"
#include "core/index/digest.h"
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
constexpr std::string_view kPathById = "SELECT path FROM notes WHERE id = ?1";
constexpr std::string_view kDeleteNote = "DELETE FROM notes WHERE id = ?1";
// The 19 columns in table order, bound as ?1 to ?19 in that order.
constexpr std::string_view kInsertNote =
    "INSERT INTO notes (id, path, folder, title, stem_key, title_key, kind, status, source, "
    "created, updated, importance, verified, review_due, valid_from, valid_to, supersedes, "
    "superseded_by, content_hash) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19)";

// chunks_fts (row id = chunk_id)
constexpr std::string_view kDeleteFullText =
    "DELETE FROM chunks_fts WHERE rowid IN (SELECT chunk_id FROM chunks WHERE note_id = ?1)";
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

// assets
constexpr std::string_view kInsertAsset = "INSERT INTO assets (note_id, path) VALUES (?1, ?2)";

// terms (new terms carry no vector; an existing term keeps its vector)
constexpr std::string_view kInsertTerm = "INSERT OR IGNORE INTO terms (term) VALUES (?1)";

// file_stamps
constexpr std::string_view kDeleteStamp = "DELETE FROM file_stamps WHERE path = ?1";

}  // namespace sql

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
// then the row, whose cascade takes the rest.
Result<void> delete_rows_by_id(Database& db, std::string_view id) {
  QV_TRY(db.execute(sql::kDeleteFullText, id));
  return db.execute(sql::kDeleteNote, id);
}

}  // namespace

Result<void> delete_note(Database& db, std::string_view path) {
  QV_TRY(db.execute(sql::kDeleteStamp, path));
  auto id = QV_TRY(query_text(db, sql::kIdByPath, path));
  if (!id) return {};
  return delete_rows_by_id(db, *id);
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
Result<bool> Index::backfill_aliases(std::string_view path, std::string_view text) {
  note::NoteMeta meta = note::meta(text, default_title(path));
  auto savepoint = QV_TRY(Savepoint::begin(db_));
  QV_TRY(db_.execute(sql::kDeleteAliasesByPath, path));
  QV_TRY(insert_aliases(db_, path, meta.aliases));
  QV_TRY(savepoint.commit());
  graph_.clear();
  return false;
}

Result<bool> Index::index_note(std::string_view path, std::string_view text,
                               const PathExists& holder_exists) {
  const std::string digest = sha256_hex(text);
  auto stored = QV_TRY(query_text(db_, sql::kDigestByPath, path));
  if (stored && *stored == digest) {
    if (!needs_alias_backfill_) return false;
    return backfill_aliases(path, text);
  }

  // Everything derived from the text is computed before the savepoint opens.
  const Folder folder = folder_of(path);
  const std::string stem = default_title(path);
  const note::NoteMeta meta = note::meta(text, stem);
  const std::optional<std::string> status = stored_status(folder, meta);
  const std::optional<std::string> review =
      folder == Folder::Facts ? review_due(meta) : std::nullopt;
  const std::string stem_key = note::link_key(stem);
  const std::string title_key = note::link_key(meta.title);
  const note::Parsed parsed = note::split(text);
  const std::vector<Chunk> chunks = chunk(meta.title, parsed.body);
  const std::vector<std::string> assets = note::asset_refs(text, path);
  const std::vector<std::string> vocabulary = terms::vocabulary(meta.title, parsed.body, meta.tags);

  auto savepoint = QV_TRY(Savepoint::begin(db_));

  // Whatever this path held goes first, so the id lookup below never finds the path itself.
  QV_TRY(delete_note(db_, path));

  std::string id;
  if (meta.id) {
    auto holder = QV_TRY(query_text(db_, sql::kPathById, *meta.id));
    // Without a test every holder counts as present: never evict a note we cannot vouch for.
    bool holder_present = holder && (!holder_exists || holder_exists(*holder));
    if (holder_present) {
      id = path_note_id(path);
    } else {
      if (holder) QV_TRY(delete_note(db_, *holder));
      id = *meta.id;
    }
  } else {
    id = path_note_id(path);
  }
  // A row of another path may still hold the chosen id: a path-derived id that some note
  // declared. The path-derived id belongs to this path, so that row gives way.
  QV_TRY(delete_rows_by_id(db_, id));

  QV_TRY(db_.execute(sql::kInsertNote, id, path, folder_text(folder), meta.title, stem_key,
                     title_key, meta.kind, status, meta.source, meta.created, meta.updated,
                     meta.importance, meta.verified, review, meta.valid_from, meta.valid_to,
                     meta.supersedes, meta.superseded_by, digest));

  {
    auto insert_chunk = QV_TRY(db_.cached(sql::kInsertChunk));
    auto insert_text = QV_TRY(db_.cached(sql::kInsertFullText));
    for (const Chunk& c : chunks) {
      QV_TRY(insert_chunk.bind_all(id, c.heading_path, c.text, c.position));
      QV_TRY(insert_chunk.run());
      insert_chunk.reset();
      const std::int64_t chunk_id = db_.last_insert_rowid();
      QV_TRY(insert_text.bind_all(chunk_id, c.text, meta.title, c.heading_path));
      QV_TRY(insert_text.run());
      insert_text.reset();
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
  QV_TRY(insert_aliases(db_, path, meta.aliases));
  if (!assets.empty()) {
    auto insert = QV_TRY(db_.cached(sql::kInsertAsset));
    for (const std::string& asset : assets) {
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
  if (!vocabulary.empty()) {
    auto insert = QV_TRY(db_.cached(sql::kInsertTerm));
    for (const std::string& term : vocabulary) {
      if (stored_terms_.contains(term)) continue;
      QV_TRY(insert.bind_all(term));
      QV_TRY(insert.run());
      insert.reset();
      new_terms.push_back(&term);
    }
  }

  QV_TRY(savepoint.commit());
  // Only now are the inserts part of the transaction; a failed note adds nothing here.
  if (stored_terms_.size() + new_terms.size() > kMaxStoredTerms) stored_terms_.clear();
  for (const std::string* term : new_terms) stored_terms_.insert(*term);
  // New terms carry no vector, so the term-vector cache stays valid.
  chunk_vectors_.clear();
  graph_.clear();
  return true;
}

Result<void> Index::remove(std::string_view path) {
  auto savepoint = QV_TRY(Savepoint::begin(db_));
  QV_TRY(delete_note(db_, path));
  QV_TRY(savepoint.commit());
  chunk_vectors_.clear();
  graph_.clear();
  return {};
}

}  // namespace quorvane::index
