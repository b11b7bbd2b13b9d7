// The bodies of the attachment commands import_asset, read_asset and open_asset, and of
// reveal_path, which shows a path of the cortex in the file manager. Storage rules (names,
// numbering, reuse of identical files, what counts as a note) are the facade's; what is
// decided here is how a call carries its file, and how reveal_path confines a path the page
// sends. Failures are the texts the page sees: the core error's message, or a text made here.
// Any thread; they block for file work. open_asset and reveal_path let go of the facade handle
// before they start the opener.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "app/backend/desk/command.h"
#include "core/facade/quorvane.h"

namespace quorvane::app {

// The file an import_asset call carries: its name, and its bytes borrowed from the call.
struct ImportedFile {
  std::string name;
  std::string_view bytes;
};

// Reads the file of an import_asset call, before the cortex is touched: "expected the file's
// bytes" for a JSON body; "missing x-file-name header" when the call has no x-file-name header
// (names compared without regard to case, the first one counting) or its value holds a byte
// outside 0x20..0x7E other than a tab. The name is percent-decoded (kept as sent when the
// decoded bytes are not UTF-8); an empty name passes. The result borrows `call`.
[[nodiscard]] std::expected<ImportedFile, std::string> imported_file(const desk::CommandCall& call);

// Stores the file under assets/ as the person at the desktop and returns the attachment's
// path; the same bytes already stored there give that path unwritten. Invalid "{name} needs
// a file extension other than .md" without a usable extension.
[[nodiscard]] Result<std::string> import_asset(const Quorvane& cortex, const ImportedFile& file);

// The bytes of a file of the cortex that is not a note. InvalidPath "{path} is a note" for an
// md extension in any case, InvalidPath for paths outside the cortex or in .quorvane,
// NotFound with the path when it is missing.
[[nodiscard]] Result<desk::Bytes> read_asset(const Quorvane& cortex, std::string_view path);

// Hands an attachment (any regular file of the cortex that is not a note) to the desktop's
// default application. The facade's error message first ("invalid path: {path} is a note",
// "note not found: {path}", ...); then the handle is released and the opener started, whose
// start failure is the system's text. Does not wait for the opener.
[[nodiscard]] std::expected<void, std::string> open_asset(std::shared_ptr<Quorvane> cortex,
                                                          std::string_view path);

// The folder reveal_path opens for `path` under `root` (the cortex root): the folder holding
// it, or the path itself when it has no parent. `path` is confined without touching the file
// system: "{path} is outside the cortex" when it starts with "/" or has a "." or ".."
// component (empty components count as nothing, hidden names are allowed). "{path} doesn't
// exist" when the joined path cannot be found, links followed. Both texts name the path as sent.
[[nodiscard]] std::expected<std::filesystem::path, std::string> reveal_folder(
    const std::filesystem::path& root, std::string_view path);

// Opens reveal_folder(root of `cortex`, path) in the file manager, after letting go of the
// handle. Its texts, or the system's text when the opener cannot start.
[[nodiscard]] std::expected<void, std::string> reveal_path(std::shared_ptr<Quorvane> cortex,
                                                           std::string_view path);

}  // namespace quorvane::app
