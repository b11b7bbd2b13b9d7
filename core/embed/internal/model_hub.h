// The model files on disk: where the embedding model lives inside the model cache folder, when
// a downloaded copy is complete, and the download client that fetches it from the model hub.
//
// Layout inside the cache folder (the hub's own cache layout):
//
//   models--BAAI--bge-small-en-v1.5/
//     blobs/<name>                 downloaded files; "<id>.incomplete" while one is arriving
//     snapshots/<revision>/<file>  relative symbolic links into blobs/
//     refs/main                    the revision that "main" resolved to
//
// A revision folder is complete when "onnx/model.onnx" and "tokenizer.json" are both files
// (links followed). A blob gets its final name only once it is whole, and links are made only
// to final names, so an interrupted download never leaves a revision that looks complete.
//
// Any thread may call these. fetch_model serialises downloads into one cache folder across
// threads and processes with a lock file, and blocks for the whole download.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace quorvane::embed::internal {

inline constexpr std::string_view kRepoId = "BAAI/bge-small-en-v1.5";
inline constexpr std::string_view kRepoFolderName = "models--BAAI--bge-small-en-v1.5";
inline constexpr std::string_view kModelFile = "onnx/model.onnx";
inline constexpr std::string_view kTokenizerFile = "tokenizer.json";
inline constexpr std::string_view kDefaultEndpoint = "https://huggingface.co";

// The repository folder inside a model cache folder.
std::filesystem::path repo_folder(const std::filesystem::path& model_folder);

// Whether a revision folder holds both model files as files (links followed).
bool revision_complete(const std::filesystem::path& revision_folder);

// The complete revision folder to use: the one refs/main names when it is complete, else the
// first complete one in name order; none when no revision is complete (or nothing is there).
std::optional<std::filesystem::path> complete_revision(const std::filesystem::path& model_folder);

// The hub's base address: HF_ENDPOINT when set and not empty, else kDefaultEndpoint; without
// a trailing "/".
std::string hub_endpoint();

// Makes sure a complete revision exists in model_folder, downloading the model files from
// {endpoint}/{kRepoId}/resolve/{revision}/{file} when none does, and returns its folder.
// Blocks until done. Fails with Embedding (the text says which file and why) on a network,
// HTTP, checksum or disk failure; what was partly written is removed, and revisions that
// were complete before stay as they were.
[[nodiscard]] Result<std::filesystem::path> fetch_model(const std::filesystem::path& model_folder,
                                                        std::string_view endpoint);

}  // namespace quorvane::embed::internal
