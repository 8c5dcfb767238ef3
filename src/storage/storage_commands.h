#pragma once
#include "core/dispatcher.h"

namespace zx {
// storage_get, storage_set, storage_delete, storage_list: main thread.
void register_storage_commands(CommandTable& table);
}  // namespace zx
