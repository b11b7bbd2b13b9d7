// IndexingWork: marks one piece of index catch-up work (a whole-cortex rescan, a watcher
// batch, an embedding pass) for as long as it lives, so the facade can tell the program when
// the index starts and stops catching up (Quorvane::on_indexing). Pieces may overlap on
// several threads; only the first start and the last end are told.
#pragma once

#include "core/facade/quorvane.h"

namespace quorvane::internal {

class IndexingWork {
 public:
  explicit IndexingWork(Quorvane& facade);
  ~IndexingWork();
  IndexingWork(const IndexingWork&) = delete;
  IndexingWork& operator=(const IndexingWork&) = delete;

 private:
  Quorvane& facade_;
};

}  // namespace quorvane::internal
