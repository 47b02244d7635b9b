#pragma once

#include "context/asset_table.h"

namespace quoll::test {

// The table the build generates from tests/context/fixtures/site.
const context::AssetTable& fixture_site_assets();

}
