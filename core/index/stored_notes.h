// StoredNotes: what a rescan needs to know of the stored notes, measured against a listing of
// the cortex.
#pragma once

#include <string>
#include <vector>

#include "core/cortex/cortex.h"

namespace quorvane::index {

struct StoredNotes {
  // One flag per listed file, in the listing's order: true when the index holds a stamp for
  // its path that equals the stamp it was listed with and that still describes the indexed
  // text (see Index::stamps). Such a file need not be read.
  std::vector<char> unchanged;
  // The indexed notes whose path is not in the listing.
  std::vector<std::string> vanished;
  // Whether the index holds any note at all.
  bool any = false;
};

}  // namespace quorvane::index
