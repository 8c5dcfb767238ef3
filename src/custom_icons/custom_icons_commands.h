#pragma once
#include "core/dispatcher.h"

namespace zx {
// custom_icon_list, custom_icon_add, custom_icon_rename and custom_icon_delete, all on the main
// thread, so that two of them never work on the manifest at once.
void register_custom_icons_commands(CommandTable& table);
}  // namespace zx
