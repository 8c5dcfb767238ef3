/*
 * Each step runs a script or waits for the page state that the next step needs, and the first
 * failure returns at once, so its text tells how far the sign-in got.
 */
#include "e2e/provider_login.h"

namespace zx::e2e {

std::string sign_in_to_provider(E2eApp& app, const std::string& server, const std::string& user,
                                const std::string& password) {
    if (!app.wait_for("!document.getElementById('view-welcome').hidden && "
                      "!document.getElementById('zephyrix-preboot')"))
        return "the welcome form never showed";
    // Dumping each argument as JSON gives a quoted, escaped script literal: a"b becomes "a\"b" and
    // cannot end the string early. Unlike submit(), requestSubmit() validates the form and fires
    // its submit event.
    auto submit = app.eval(
        "const set = (id, v) => { document.getElementById(id).value = v; };"
        "set('xt-server', " +
        json(server).dump() + "); set('xt-username', " + json(user).dump() + "); set('xt-password', " +
        json(password).dump() + "); document.getElementById('xtream-form').requestSubmit(); return true");
    if (!submit) return submit.error();
    if (!app.wait_for("!document.getElementById('app-nav').hidden", "main", std::chrono::seconds(30)))
        return "the sign-in never reached the application";
    // A wizard that never opens counts as failure, even when already signed in.
    if (!app.wait_for("!document.getElementById('wizard-modal').hidden")) return "the first-run wizard never opened";
    auto skip = app.eval("document.getElementById('btn-wizard-skip').click(); return true");
    if (!skip) return skip.error();
    if (!app.wait_for("document.getElementById('wizard-modal').hidden")) return "the first-run wizard stayed open";
    return "";
}

}  // namespace zx::e2e
