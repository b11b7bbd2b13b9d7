// The test page packed from testdata/probe-dist (see CMakeLists.txt).
#pragma once

#include "app/backend/desk/asset_table.h"

namespace quorvane::desk::testing {

const AssetTable& probe_assets();

}  // namespace quorvane::desk::testing
