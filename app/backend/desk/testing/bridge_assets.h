// The embedded page of bridge_e2e (testdata/bridge-dist), packed by the build.
#pragma once

#include "app/backend/desk/asset_table.h"

namespace quorvane::desk::testing {

const AssetTable& bridge_assets();

}  // namespace quorvane::desk::testing
