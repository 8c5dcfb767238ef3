#pragma once
// The phone application's page routes: its pages, scripts and style sheet, built into the program
// from phone/ and answered from memory, byte for byte, with "Cache-Control: no-store".

#include <string_view>

#include "remote/router.h"
#include "shell/asset_table.h"

namespace zx {

// One public GET route for each file of the phone application that `table` holds: "/" is the
// pairing page (pair.html), "/<name>" a page <name>.html, "/<name>.js" and "/<name>.css" the
// files themselves.
void add_page_routes(Router& router, const AssetTable& table = kPhoneAssets);

}  // namespace zx
