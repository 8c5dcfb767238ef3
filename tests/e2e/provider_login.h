#pragma once
// Signs the program's page in to a provider through the welcome form, as a user would, and closes
// the first-run wizard that the first sign-in opens.

#include <string>

#include "e2e/e2e_app.h"

namespace zx::e2e {

// Gives "" on success, else what went wrong.
std::string sign_in_to_provider(E2eApp& app, const std::string& server, const std::string& user,
                                const std::string& password);

}  // namespace zx::e2e
