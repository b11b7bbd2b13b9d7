// The facade's core: building it, the write rules, and looking notes up.
#include "core/facade/quorvane.h"

#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "core/embed/embedder.h"
#include "core/index/index.h"

namespace quorvane {

Folder target_folder(std::string_view rel_path) {
  // resolve skips every "." component; folder_of treats a leading one as "not a plain name"
  // and answers User. Classify the path resolve will actually use.
  std::string normal;
  for (std::string_view component : path_components(rel_path)) {
    if (component == "/") return Folder::User;  // resolve refuses absolute paths anyway
    if (component == ".") continue;
    if (!normal.empty()) normal += '/';
    normal += component;
  }
  return folder_of(normal);
}

Quorvane::Quorvane(Cortex cortex, std::unique_ptr<index::Index> index,
                   std::shared_ptr<embed::Embedder> embedder)
    : cortex_(std::move(cortex)), index_(std::move(index)), embedder_(std::move(embedder)) {}

Quorvane::~Quorvane() = default;

// Opening has one path, with or without embeddings: open_with (embedding.cpp).
Result<std::shared_ptr<Quorvane>> Quorvane::open(const std::filesystem::path& folder) {
  return open_with(folder, nullptr);
}

Result<std::shared_ptr<Quorvane>> Quorvane::assemble(Cortex cortex,
                                                     std::unique_ptr<index::Index> index,
                                                     std::shared_ptr<embed::Embedder> embedder,
                                                     FirstScan first_scan) {
  std::shared_ptr<Quorvane> facade(
      new Quorvane(std::move(cortex), std::move(index), std::move(embedder)));
  // Before the first scan, so that the scan indexes the finished move.
  facade->finish_move_or_report();
  // Damage inside the file's pages may show only now, in the first statements that read
  // them: such an index is replaced and rebuilt here, and the cortex opens.
  auto prepared = facade->prepare_index(first_scan);
  if (!prepared && is_index_damage(prepared.error())) prepared = facade->repair_index();
  if (!prepared && (index::Index::is_disk_full(prepared.error()) ||
                    index::Index::is_read_only_folder(prepared.error()))) {
    // A full disk or a read-only data folder keeps the index from catching up, not the cortex
    // from opening: searches and reads answer from the index as it is, and writes fail saying
    // why.
    // The next rescan (the watcher's, a move's, the next open) catches up once there is room.
    std::fprintf(stderr, "quorvane: the index is not up to date: %s\n",
                 prepared.error().message().c_str());
    std::fflush(stderr);
    return facade;
  }
  if (!prepared) return std::unexpected(std::move(prepared).error());
  if (first_scan == FirstScan::Deferred) facade->first_scan_pending_.store(true);
  return facade;
}

void Quorvane::finish_move_or_report() {
  if (auto finished = finish_interrupted_move(); !finished) {
    // The cortex still opens; the journal stays and the next rescan tries again.
    std::fprintf(stderr, "quorvane: could not finish an interrupted move: %s\n",
                 finished.error().message().c_str());
    std::fflush(stderr);
  }
}

bool Quorvane::is_index_damage(const Error& error) { return index::Index::is_damage(error); }

bool Quorvane::refused_as_read_only(const Error& error) const {
  return index_ && index_->read_only() && index::Index::is_read_only_refusal(error);
}

Result<void> Quorvane::reopen_for_writing() {
  auto reopened = QV_TRY(index::Index::open(index_path()));
  if (reopened->read_only()) {
    if (folder_is_read_only(cortex_.data_dir())) return std::unexpected(read_only_data_folder());
    return std::unexpected(index::Index::disk_full("the index cannot be written"));
  }
  index_ = std::move(reopened);
  if (embedder_) (void)QV_TRY(index_->set_embedding_model(embedder_->model_id()));
  return {};
}

Result<void> Quorvane::prepare_index(FirstScan first_scan) {
  if (embedder_) {
    // Whether vectors were discarded does not matter here: the thread embeds what is missing.
    (void)QV_TRY(with_index([&](index::Index& ix) { return ix.set_embedding_model(embedder_->model_id()); }));
  }
  if (first_scan == FirstScan::Deferred) return {};
  // The report is for diagnostics only; per-file failures must not keep a cortex closed.
  (void)QV_TRY(rescan());
  return {};
}

Result<void> Quorvane::repair_index() {
  return with_index([](index::Index&) -> Result<void> { return {}; });
}

Result<void> Quorvane::rebuild_index() {
  const Error cause = *index_damage_;
  {
    std::lock_guard lock(readers_mutex_);
    ++readers_generation_;
    free_readers_.clear();
  }
  // Closed before the file moves, so nothing more is written into the damaged file.
  index_.reset();
  index_ = QV_TRY(index::Index::replace_damaged(index_path(), cause));
  index_damage_.reset();
  if (embedder_) (void)QV_TRY(index_->set_embedding_model(embedder_->model_id()));
  ScanReport report;
  return scan_locked(*index_, report);
}

std::string Quorvane::index_path() const {
  return (cortex_.data_dir() / "index.sqlite").string();
}

void Quorvane::request_embedding() {
  std::lock_guard lock(embed_requests_mutex_);
  if (embed_requests_) (*embed_requests_)();
}

Result<void> Quorvane::require_write(const Caller& caller, Folder folder) {
  if (!caller) {
    if (folder == Folder::User) return {};
    return std::unexpected(Error::access_denied(std::string(folder_text(folder)) +
                                                "/ is managed by your agents; ask an agent "
                                                "to change it"));
  }
  if (is_agent_folder(folder)) return {};
  return std::unexpected(
      Error::access_denied("agents can only write to memory/, decisions/ and facts/; the "
                           "user's own folders are read-only"));
}

Result<void> Quorvane::require_user_folder(const Caller& caller, std::string_view path) const {
  if (path.empty()) return std::unexpected(Error::invalid("not a folder"));
  QV_TRY(require_write(caller, target_folder(std::string(path) + "/x.md")));
  const auto abs = QV_TRY(cortex_.resolve(path));
  QV_TRY(confine_folder(path));
  std::error_code ec;
  if (!std::filesystem::is_directory(abs, ec)) {
    return std::unexpected(Error::not_found(std::string(path)));
  }
  return {};
}

Result<void> Quorvane::confine_folder(std::string_view path) const {
  // The folder itself is the folder of a file inside it.
  if (auto inside = cortex_.confine(std::string(path) + "/x"); !inside) {
    return std::unexpected(Error::invalid_path(std::string(path) + " leads outside the cortex"));
  }
  return {};
}

Result<index::NoteSummary> Quorvane::find(std::string_view key) {
  auto found = with_index([&](index::Index& ix) { return ix.find(key); });
  if (!found) return std::unexpected(std::move(found).error());
  if (!*found) return std::unexpected(Error::not_found(std::string(key)));
  return std::move(**found);
}

Result<std::optional<index::NoteSummary>> Quorvane::find_note(const Caller& /*caller*/,
                                                              std::string_view text) {
  // The caller does not change the answer: agents and the user see the same notes.
  auto found = with_index([&](index::Index& ix) -> Result<std::optional<index::NoteSummary>> {
    auto by_key = QV_TRY(ix.find(text));
    if (by_key) return by_key;
    return ix.find_by_name(text);
  });
  if (!found) return found;
  if (*found && (*found)->folder == Folder::Assets) return std::optional<index::NoteSummary>();
  return found;
}

std::vector<TreeEntry> Quorvane::tree() const { return cortex_.tree(); }

Result<FreePath> Quorvane::unique_path(std::string_view folder, std::string_view stem) const {
  return quorvane::unique_path(cortex_, folder, stem);
}

Result<std::vector<index::NoteSummary>> Quorvane::facts_due() {
  return with_index([](index::Index& ix) { return ix.with_status(Folder::Facts, "needs-review"); });
}

}  // namespace quorvane
