// Attachments: the non-note files notes link to. New ones always land in assets/, and only the
// desktop program adds them, on behalf of the user; agents never do. Reading one is open to any
// file of the cortex that is not a note, wherever it lies, since a note may link to an image
// beside it. No index work happens here: attachments are not notes, and the file watcher tells
// the page about new ones.
#include "core/facade/quorvane.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/cortex/names.h"
#include "core/facade/internal/agent_memory.h"
#include "core/facade/internal/paths.h"
#include "core/util/unicode.h"

namespace quorvane {
namespace {

// The name an attachment is stored under: its slugged stem and its cleaned extension.
struct AssetName {
  std::string stem;
  std::string ext;
};

// Splits a dropped file's name into what its attachment is called. Only the last part counts
// ("C:\Users\me\Photo.JPG" is "Photo.JPG"); a dot that starts or ends that part is no
// extension dot. The extension keeps only ASCII letters and digits, so nothing it holds can
// reach the file system as a path character. Invalid when it is empty or "md": an attachment
// must never be taken for a note.
Result<AssetName> asset_name(std::string_view name) {
  const auto sep = name.find_last_of("/\\");
  const std::string_view base = sep == std::string_view::npos ? name : name.substr(sep + 1);
  std::string_view stem = base;
  std::string_view raw_ext;
  const auto dot = base.rfind('.');
  if (dot != std::string_view::npos && dot != 0 && dot + 1 != base.size()) {
    stem = base.substr(0, dot);
    raw_ext = base.substr(dot + 1);
  }
  AssetName out;
  for (char c : raw_ext) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out.ext += c;
    }
  }
  out.ext = util::ascii_lower(out.ext);
  if (out.ext.empty() || out.ext == "md") {
    return std::unexpected(
        Error::invalid(fmt::format("{} needs a file extension other than .md", base)));
  }
  out.stem = slug(stem);
  if (out.stem.empty()) out.stem = "file";
  return out;
}

Result<void> refuse_notes(std::string_view path) {
  if (internal::path_has_md_extension(path)) {
    return std::unexpected(Error::invalid_path(fmt::format("{} is a note", path)));
  }
  return {};
}

}  // namespace

Result<std::string> Quorvane::import_asset(const Caller& caller, std::string_view name,
                                           std::string_view bytes) const {
  // Not the ordinary write rule: that one keeps the user out of assets/, yet the desktop
  // program adds attachments there on the user's behalf; agents never may.
  if (caller) return std::unexpected(Error::access_denied("only the app adds files to assets/"));
  const AssetName asset = QV_TRY(asset_name(name));
  std::string candidate = fmt::format("assets/{}.{}", asset.stem, asset.ext);
  for (unsigned long long n = 2;; ++n) {
    // Created only while the name is free, so an attachment another program stored under
    // this name a moment ago is never replaced.
    auto created = cortex_.create_bytes(candidate, bytes);
    if (created) return candidate;
    if (!internal::path_taken(created.error())) return std::unexpected(created.error());
    // The same file dropped twice is one attachment, not a growing row of copies.
    auto existing = cortex_.read_bytes(candidate);
    if (existing && *existing == bytes) return candidate;
    if (!existing && !existing.error().is(ErrorKind::NotFound)) {
      return std::unexpected(existing.error());
    }
    candidate = fmt::format("assets/{}-{}.{}", asset.stem, n, asset.ext);
  }
}

Result<std::string> Quorvane::read_asset(std::string_view path) const {
  QV_TRY(refuse_notes(path));
  return cortex_.read_bytes(path);
}

Result<std::filesystem::path> Quorvane::asset_path(std::string_view path) const {
  QV_TRY(refuse_notes(path));
  std::filesystem::path abs = QV_TRY(cortex_.confine(path));
  std::error_code ec;
  if (!std::filesystem::is_regular_file(abs, ec)) {
    return std::unexpected(Error::not_found(std::string(path)));
  }
  return abs;
}

}  // namespace quorvane
