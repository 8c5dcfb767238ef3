#pragma once
// The phone of the end-to-end tests, from the C++ side: switches the program's remote-control
// server on at a free loopback port with a fresh PIN, and runs a node:test script of
// tests/e2e/phone/ that drives Debian's chromium through playwright-core (phone-browser.mjs)
// against that server. See docs/e2e.md.

#include <map>
#include <string>

#include "e2e/e2e_app.h"
#include "util/result.h"

namespace zx::e2e {

struct PhoneServer {
    std::string origin;  // http://127.0.0.1:<port>
    std::string pin;     // six digits, valid for one pairing
};

// remote_enable on a port nobody holds, then remote_generate_pin.
Result<PhoneServer> enable_phone_server(E2eApp& app);

struct PhoneRun {
    int exit_code = -1;
    std::string output;  // the script's own report (spec reporter) and errors
};

// Runs `node --test tests/e2e/phone/<script>` (or `node <script>` for a full path, as the
// benchmarks do) with ZX_PHONE_ORIGIN, ZX_PHONE_PIN and ZX_ARTIFACTS_DIR set, plus `env`;
// screenshots land in build/e2e-artifacts/.
PhoneRun run_phone_script(const std::string& script, const PhoneServer& server,
                          const std::map<std::string, std::string>& env = {},
                          std::chrono::milliseconds timeout = std::chrono::minutes(5));

}  // namespace zx::e2e
