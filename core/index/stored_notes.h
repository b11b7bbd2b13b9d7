// StoredNotes: what a rescan needs to know of the stored notes before it walks the cortex.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "core/cortex/cortex.h"

namespace quorvane::index {

struct StoredNotes {
  // The stamps that still describe the indexed text (see Index::stamps), by path.
  std::unordered_map<std::string, FileStamp> stamps;
  // The path of every indexed note.
  std::vector<std::string> paths;
};

}  // namespace quorvane::index
