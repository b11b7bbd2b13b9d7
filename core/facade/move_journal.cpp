// The move journal on disk.
//
// NOTES ON THE DESIGN
//
// 1. The journal appears complete or not at all: it is written to a temporary file, synced,
//    locked, and only then renamed to "move.journal"; the folder is synced after the rename.
//    So a journal that exists was whole before the first file of its move changed.
// 2. The writer locks the temporary file before the rename, so the lock comes with the name:
//    no other program ever sees an unlocked journal of a running move.
// 3. A program that takes over a journal locks the file it opened and then checks that the
//    name still leads to that very file; otherwise the journal it opened was finished and
//    removed meanwhile, and there is nothing to do.
// 4. The journal is removed before its lock is released, so a journal that is found unlocked
//    belongs to a move that can no longer finish by itself.
#include "core/facade/internal/move_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "core/util/ulid.h"

namespace fs = std::filesystem;

namespace quorvane::internal {

namespace {

constexpr const char* kJournal = "move.journal";

Error damaged() { return Error::io("the move journal is damaged", EILSEQ); }

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buf[16 * 1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error::from_errno(errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  // A folder that cannot be synced only makes the journal less durable, not wrong.
  (void)::fsync(fd);
  (void)::close(fd);
}

// Whether path still names the file open as fd (note 3).
bool names_file(const fs::path& path, int fd) {
  struct stat by_name, by_fd;
  return ::stat(path.c_str(), &by_name) == 0 && ::fstat(fd, &by_fd) == 0 &&
         by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

}  // namespace

std::string plan_text(const MovePlan& plan) {
  nlohmann::ordered_json notes = nlohmann::ordered_json::array();
  for (const PlannedRewrite& note : plan.notes) {
    nlohmann::ordered_json entry = {
        {"path", note.path}, {"old_path", note.old_path}, {"digest", note.digest}};
    if (note.any_text) entry["any_text"] = true;
    notes.push_back(std::move(entry));
  }
  nlohmann::ordered_json j = {{"from", plan.from},   {"to", plan.to},
                              {"moved", plan.moved}, {"titles", plan.titles},
                              {"notes", notes}};
  // A move's journal keeps the form older programs wrote; an undo's says what it is.
  if (plan.kind == PlanKind::Undo) {
    nlohmann::ordered_json restores = nlohmann::ordered_json::array();
    for (const PlannedRestore& note : plan.restores) {
      restores.push_back({{"path", note.path}, {"digest", note.digest}, {"before", note.before}});
    }
    j["kind"] = "undo";
    j["restores"] = std::move(restores);
  }
  // Paths come from the file system and are UTF-8 (the cortex drops names that are not).
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

Result<MovePlan> parse_plan(std::string_view text) {
  try {
    const nlohmann::json j = nlohmann::json::parse(text);
    MovePlan plan;
    plan.from = j.at("from").get<std::string>();
    plan.to = j.at("to").get<std::string>();
    plan.moved = j.at("moved").get<std::vector<std::pair<std::string, std::string>>>();
    plan.titles = j.at("titles").get<std::vector<std::pair<std::string, std::string>>>();
    for (const auto& note : j.at("notes")) {
      plan.notes.push_back(PlannedRewrite{note.at("path").get<std::string>(),
                                          note.at("old_path").get<std::string>(),
                                          note.at("digest").get<std::string>(),
                                          note.value("any_text", false)});
    }
    const std::string kind = j.value("kind", std::string("move"));
    if (kind == "undo") {
      plan.kind = PlanKind::Undo;
      for (const auto& note : j.at("restores")) {
        plan.restores.push_back(PlannedRestore{note.at("path").get<std::string>(),
                                               note.at("digest").get<std::string>(),
                                               note.at("before").get<std::string>()});
      }
    } else if (kind != "move") {
      return std::unexpected(damaged());
    }
    return plan;
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(damaged());
  }
}

Result<MoveJournal> MoveJournal::write(const fs::path& data_dir, const MovePlan& plan) {
  const fs::path path = data_dir / kJournal;
  {
    // A journal held by a running program is never replaced: its move would lose its plan.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
      (void)::close(fd);  // Only looked at.
      if (held) return std::unexpected(Error::invalid("another move is in progress"));
    }
  }
  const fs::path tmp = data_dir / (std::string(kJournal) + "." + util::new_ulid() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  MoveJournal journal(tmp, fd);
  // Note 2: locked before it gets its name.
  if (::flock(fd, LOCK_EX) != 0) return std::unexpected(Error::from_errno(errno));
  QV_TRY(write_all(fd, plan_text(plan)));
  if (::fsync(fd) != 0) return std::unexpected(Error::from_errno(errno));
  if (::rename(tmp.c_str(), path.c_str()) != 0) return std::unexpected(Error::from_errno(errno));
  journal.path_ = path;
  sync_folder(data_dir);
  return journal;
}

Result<std::optional<std::pair<MoveJournal, MovePlan>>> MoveJournal::take_interrupted(
    const fs::path& data_dir) {
  using Taken = std::optional<std::pair<MoveJournal, MovePlan>>;
  const fs::path path = data_dir / kJournal;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return Taken();
    return std::unexpected(Error::from_errno(errno));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    (void)::close(fd);  // Held by a running move.
    return Taken();
  }
  if (!names_file(path, fd)) {
    (void)::close(fd);  // Note 3: finished meanwhile.
    return Taken();
  }
  MoveJournal journal(path, fd);
  const std::string text = QV_TRY(read_all(fd));
  auto plan = parse_plan(text);
  // Note 1: a journal that is not a whole plan was never acted on; dropping the handle
  // removes it.
  if (!plan) return Taken();
  return Taken(std::in_place, std::move(journal), std::move(*plan));
}

MoveJournal::MoveJournal(MoveJournal&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)) {}

Result<void> MoveJournal::rewrite(const MovePlan& plan) {
  if (fd_ < 0) return std::unexpected(Error::from_errno(EBADF));
  const fs::path data_dir = path_.parent_path();
  const fs::path tmp = data_dir / (std::string(kJournal) + "." + util::new_ulid() + ".tmp");
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(Error::from_errno(errno));
  // Locked before it takes the name (note 2), so the journal is never seen unlocked.
  MoveJournal next(tmp, fd);
  if (::flock(fd, LOCK_EX) != 0) return std::unexpected(Error::from_errno(errno));
  QV_TRY(write_all(fd, plan_text(plan)));
  if (::fsync(fd) != 0) return std::unexpected(Error::from_errno(errno));
  if (::rename(tmp.c_str(), path_.c_str()) != 0) return std::unexpected(Error::from_errno(errno));
  sync_folder(data_dir);
  // The old file no longer has the name; its lock guards nothing now.
  (void)::close(std::exchange(fd_, std::exchange(next.fd_, -1)));
  return {};
}

void MoveJournal::keep() {
  if (fd_ < 0) return;
  (void)::close(std::exchange(fd_, -1));  // Nothing was written through it since the sync.
}

MoveJournal::~MoveJournal() {
  if (fd_ < 0) return;
  // Note 4: removed while still locked. A journal that cannot be removed is finished again
  // by the next program, which is harmless: every step of a move can be repeated.
  (void)::unlink(path_.c_str());
  (void)::close(fd_);  // Releases the lock; nothing was written through it since the sync.
}

}  // namespace quorvane::internal
