// The index database's schema as SQL batches: the tables and indexes (version "5"), the batch
// that drops them when a database of another version is found, and the alias backfill. Every
// statement of the schema batch is "IF NOT EXISTS", so the batch is safe on a complete
// database. Constants only; any thread.
//
// The schema batch, the drop batch and the column lists of the writers in index_note.cpp must
// stay in step: a table added here needs its DROP (dependents first) and its writer there.
#pragma once

#include <string_view>

namespace quorvane::index::schema {

// The version this build writes under meta "schema_version". Another stored value means the
// database was made by another build: it is dropped and rebuilt from the note files.
inline constexpr std::string_view kVersion = "5";

inline constexpr std::string_view kCreate = R"sql(
CREATE TABLE IF NOT EXISTS meta (
  key   TEXT PRIMARY KEY,
  value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS notes (
  id            TEXT PRIMARY KEY,
  path          TEXT NOT NULL UNIQUE,
  folder        TEXT NOT NULL,
  title         TEXT NOT NULL,
  stem_key      TEXT NOT NULL,
  title_key     TEXT NOT NULL,
  kind          TEXT,
  status        TEXT,
  source        TEXT,
  created       TEXT,
  updated       TEXT,
  importance    INTEGER,
  verified      TEXT,
  review_due    TEXT,
  valid_from    TEXT,
  valid_to      TEXT,
  supersedes    TEXT,
  superseded_by TEXT,
  content_hash  TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS notes_stem ON notes(stem_key);
CREATE INDEX IF NOT EXISTS notes_title ON notes(title_key);
CREATE TABLE IF NOT EXISTS chunks (
  chunk_id     INTEGER PRIMARY KEY,
  note_id      TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  heading_path TEXT NOT NULL,
  text         TEXT NOT NULL,
  position     INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS chunks_note ON chunks(note_id);
CREATE VIRTUAL TABLE IF NOT EXISTS chunks_fts USING fts5(
  text, title, heading_path,
  tokenize = 'porter unicode61'
);
CREATE TABLE IF NOT EXISTS links (
  from_id    TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  target     TEXT NOT NULL,
  target_key TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS links_from ON links(from_id);
CREATE INDEX IF NOT EXISTS links_target ON links(target_key);
CREATE TABLE IF NOT EXISTS tags (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  tag     TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS tags_note ON tags(note_id);
CREATE TABLE IF NOT EXISTS aliases (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  alias   TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS aliases_note ON aliases(note_id);
CREATE TABLE IF NOT EXISTS assets (
  note_id TEXT NOT NULL REFERENCES notes(id) ON DELETE CASCADE,
  path    TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS assets_note ON assets(note_id);
CREATE TABLE IF NOT EXISTS chunk_vectors (
  chunk_id INTEGER PRIMARY KEY REFERENCES chunks(chunk_id) ON DELETE CASCADE,
  vector   BLOB NOT NULL
);
CREATE TABLE IF NOT EXISTS terms (
  term   TEXT PRIMARY KEY,
  vector BLOB
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS file_stamps (
  path         TEXT PRIMARY KEY,
  mtime_ns     INTEGER NOT NULL,
  size         INTEGER NOT NULL,
  content_hash TEXT NOT NULL
);
)sql";

// The indexes that no constraint needs. A fresh build drops them and creates them again from
// kCreate at its end: sorting each index once costs far less than a random insert per row.
inline constexpr std::string_view kDropSecondaryIndexes = R"sql(
DROP INDEX IF EXISTS notes_stem;
DROP INDEX IF EXISTS notes_title;
DROP INDEX IF EXISTS chunks_note;
DROP INDEX IF EXISTS links_from;
DROP INDEX IF EXISTS links_target;
DROP INDEX IF EXISTS tags_note;
DROP INDEX IF EXISTS aliases_note;
DROP INDEX IF EXISTS assets_note;
)sql";

// Dependent tables before the tables they reference.
inline constexpr std::string_view kDrop = R"sql(
DROP TABLE IF EXISTS chunk_vectors;
DROP TABLE IF EXISTS file_stamps;
DROP TABLE IF EXISTS terms;
DROP TABLE IF EXISTS chunks_fts;
DROP TABLE IF EXISTS tags;
DROP TABLE IF EXISTS aliases;
DROP TABLE IF EXISTS assets;
DROP TABLE IF EXISTS links;
DROP TABLE IF EXISTS chunks;
DROP TABLE IF EXISTS notes;
DROP TABLE IF EXISTS meta;
)sql";

// A version-5 database made before `aliases` existed: forget every stamp so the next rescan
// reads every note again, and remember the debt in meta so it survives a restart.
inline constexpr std::string_view kAliasBackfill = R"sql(
BEGIN;
DELETE FROM file_stamps;
INSERT OR REPLACE INTO meta(key, value) VALUES ('alias_backfill', '1');
COMMIT;
)sql";

inline constexpr std::string_view kReadVersion =
    "SELECT value FROM meta WHERE key = 'schema_version'";
inline constexpr std::string_view kWriteVersion =
    "INSERT OR IGNORE INTO meta(key, value) VALUES ('schema_version', ?1)";
inline constexpr std::string_view kReadAliasBackfill =
    "SELECT 1 FROM meta WHERE key = 'alias_backfill'";
inline constexpr std::string_view kFinishAliasBackfill =
    "DELETE FROM meta WHERE key = 'alias_backfill'";
inline constexpr std::string_view kTableExists =
    "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1";

}  // namespace quorvane::index::schema
