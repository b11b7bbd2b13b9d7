// The bodies of the attachment commands import_asset, read_asset and open_asset, and of
// reveal_path, which shows a path of the cortex in the file manager. Storage rules (names,
// numbering, reuse of identical files, what counts as a note) are the facade's; what is
// decided here is how a call carries its file, and how reveal_path confines a path the page
// sends. Errors of the facade are core errors; the texts made here are plain strings, replied
// unchanged. Any thread; they block for file work.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/backend/desk/command.h"
#include "core/facade/quorvane.h"

namespace quorvane::app {

// The file name an import_asset call carries, checked before the cortex is touched:
// "expected the file's bytes" for a JSON body; "missing x-file-name header" when the call has
// no x-file-name header (names compared without regard to case, the first one counting) or its
// value holds a byte outside 0x20..0x7E other than a tab. The value is percent-decoded (kept as
// sent when the decoded bytes are not UTF-8); an empty value passes.
[[nodiscard]] std::expected<std::string, std::string> imported_file_name(
    const desk::CommandCall& call);

// Stores `bytes` under assets/ as the person at the desktop, named after `file_name`, and
// returns the attachment's path; the same bytes already stored there give that path unwritten.
// Invalid "{name} needs a file extension other than .md" without a usable extension.
[[nodiscard]] Result<std::string> import_asset(const Quorvane& cortex, std::string_view file_name,
                                               std::string_view bytes);

// The bytes of a file of the cortex that is not a note. InvalidPath "{path} is a note" for an
// md extension in any case, InvalidPath for paths outside the cortex or in .quorvane,
// NotFound with the path when it is missing.
[[nodiscard]] Result<std::string> read_asset(const Quorvane& cortex, std::string_view path);

// The folder reveal_path opens for `path` under `root` (the cortex root): the folder holding
// it, or the path itself when it has no parent. `path` is confined without touching the file
// system: "{path} is outside the cortex" when it starts with "/" or has a "." or ".."
// component (empty components count as nothing, hidden names are allowed). "{path} doesn't
// exist" when the joined path cannot be found, links followed. Both texts name the path as sent.
[[nodiscard]] std::expected<std::filesystem::path, std::string> reveal_folder(
    const std::filesystem::path& root, std::string_view path);

}  // namespace quorvane::app
