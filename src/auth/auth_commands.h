#pragma once
// The account commands of the pages: sign-in (configuration, magic link, password, reset,
// pasted code, recovery token, browser page), the account state, sign-out and forgetting this
// device, the sign-in methods and the password, the account's devices, and the answer about a
// held sign-in link. Every failure answers `auth_error_message` of an AuthError (but the
// browser page's plain French messages).

#include "core/dispatcher.h"

namespace zx {

void register_auth_commands(CommandTable& table);

}  // namespace zx
