#pragma once
#include "core/dispatcher.h"

namespace zx {

// The desktop's commands of the remote control: remote_enable, remote_disable, remote_status,
// remote_generate_pin, remote_invalidate_pin, remote_list_clients, remote_revoke_client and
// remote_revoke_all_clients. Each runs as a task whose work goes to the blocking pool.
void register_remote_commands(CommandTable& table);

}  // namespace zx
