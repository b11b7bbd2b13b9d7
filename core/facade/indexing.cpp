// Whether the index is catching up with the notes, and telling the program when that changes.
#include <utility>

#include "core/facade/internal/indexing_work.h"
#include "core/facade/quorvane.h"

namespace quorvane {

void Quorvane::on_indexing(IndexingCallback callback) {
  std::lock_guard lock(indexing_mutex_);
  indexing_callback_ = std::move(callback);
}

bool Quorvane::indexing() const {
  std::lock_guard lock(indexing_mutex_);
  return indexing_work_ > 0;
}

namespace internal {

IndexingWork::IndexingWork(Quorvane& facade) : facade_(facade) {
  std::lock_guard lock(facade_.indexing_mutex_);
  if (facade_.indexing_work_++ == 0 && facade_.indexing_callback_) facade_.indexing_callback_(true);
}

IndexingWork::~IndexingWork() {
  std::lock_guard lock(facade_.indexing_mutex_);
  if (--facade_.indexing_work_ == 0 && facade_.indexing_callback_)
    facade_.indexing_callback_(false);
}

}  // namespace internal
}  // namespace quorvane
