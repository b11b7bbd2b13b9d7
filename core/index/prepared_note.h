// PreparedNote: everything the index stores for one note that can be worked out from its
// path and text alone (digest, metadata, chunks, attachment references, vocabulary). Making
// one is pure and may run on any thread; the rescan prepares notes on worker threads while
// its writer thread stores them with Index::index_prepared.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder/folder.h"
#include "core/index/chunk.h"
#include "core/note/meta.h"

namespace quorvane::index {

struct PreparedNote {
  std::string path;    // cortex-relative
  std::string digest;  // SHA-256 of the text, lower-case hex
  Folder folder = Folder::User;
  note::NoteMeta meta;
  std::optional<std::string> status;      // the status stored for the note's folder class
  std::optional<std::string> review_due;  // facts only
  std::string stem_key;
  std::string title_key;
  std::vector<Chunk> chunks;
  std::vector<std::string> assets;
  std::vector<std::string> vocabulary;
};

// Works out the rows of a note from its cortex-relative path and whole text.
PreparedNote prepare_note(std::string_view path, std::string_view text);

}  // namespace quorvane::index
