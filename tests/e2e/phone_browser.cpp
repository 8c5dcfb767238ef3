#include "e2e/phone_browser.h"

#include <unistd.h>

#include <fstream>
#include <iterator>

#include "support/loopback_port.h"
#include "support/temp_dir.h"

#ifndef ZX_E2E_SOURCE_DIR
#error "ZX_E2E_SOURCE_DIR"
#endif

extern char** environ;

namespace zx::e2e {

Result<PhoneServer> enable_phone_server(E2eApp& app) {
    const int port = test::free_loopback_port();
    if (port <= 0) return make_error("no free loopback port");
    auto enabled =
        app.eval("return await window.__ZEPHYRIX__.invoke('remote_enable', {port: " + std::to_string(port) + "})");
    if (!enabled) return make_error("remote_enable: " + enabled.error());
    auto pin = app.eval("return (await window.__ZEPHYRIX__.invoke('remote_generate_pin')).pin");
    if (!pin || !pin->is_string()) return make_error("remote_generate_pin: " + (pin ? pin->dump() : pin.error()));
    return PhoneServer{"http://127.0.0.1:" + std::to_string(port), pin->get<std::string>()};
}

PhoneRun run_phone_script(const std::string& script, const PhoneServer& server,
                          const std::map<std::string, std::string>& env, std::chrono::milliseconds timeout) {
    PhoneRun run;
    test::TempDir dir;
    const auto log = dir.path() / "phone.log";
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    vars.push_back("ZX_PHONE_ORIGIN=" + server.origin);
    vars.push_back("ZX_PHONE_PIN=" + server.pin);
    vars.push_back("ZX_ARTIFACTS_DIR=" + artifacts_dir().string());
    for (const auto& [key, value] : env) vars.push_back(key + "=" + value);
    // A script of tests/e2e/phone/ is a node:test file; a full path (a benchmark's) a plain script.
    const bool plain = script.starts_with('/');
    const std::string path = plain ? script : std::string(ZX_E2E_SOURCE_DIR) + "/tests/e2e/phone/" + script;
    // Bounds inside the one given here (tests/web/time-bounds.mjs): a hung test fails by name and
    // the file goes on to its other tests and its `after` (which closes the browser), and the file
    // as a whole ends, failed, before this process would have to be killed without a report.
    const auto file_limit = timeout * 9 / 10;
    vars.push_back("ZX_TEST_LIMIT_MS=" + std::to_string((timeout * 3 / 5).count()));
    auto pid = spawn_process(
        plain ? std::vector<std::string>{"node", path}
              : std::vector<std::string>{"node", "--test", "--test-reporter=spec",
                                         "--test-timeout=" + std::to_string(file_limit.count()), "--import",
                                         std::string(ZX_E2E_SOURCE_DIR) + "/tests/web/time-bounds.mjs", path},
        vars, log);
    if (!pid) {
        run.output = pid.error();
        return run;
    }
    auto code = wait_process(*pid, timeout);
    if (!code) {
        stop_process(*pid);
        run.output = "timed out\n";
    }
    run.exit_code = code.value_or(-1);
    std::ifstream in(log);
    run.output += std::string(std::istreambuf_iterator<char>(in), {});
    return run;
}

}  // namespace zx::e2e
