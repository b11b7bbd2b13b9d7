// The front end of quorvane-app, packed from the page's build (see CMakeLists.txt).
#pragma once

#include "app/backend/desk/asset_table.h"

namespace quorvane::desk {

const AssetTable& app_assets();

}  // namespace quorvane::desk
