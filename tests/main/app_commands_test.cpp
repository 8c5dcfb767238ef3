/*
 * Runs the app's commands against a fixture and checks both the JSON they answer and the text they
 * leave in the settings. Unknown modes and unreadable reminders are expected to fall back to exit
 * and to no pending work instead of failing. FakeAutostart stands in for the system's autostart so
 * that a failing query can be switched on.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/autostart.h"
#include "main/close_policy.h"
#include "main/main_fixture.h"

using AppFixture = zx::test::MainFixture;

namespace {
class FakeAutostart : public zx::Autostart {
public:
    // Affects is_enabled() alone; enable() and disable() still succeed.
    bool fail = false;
    bool enabled = false;
    zx::Result<bool> is_enabled() override {
        if (fail) return zx::make_error("no");
        return enabled;
    }
    zx::Result<void> enable() override {
        enabled = true;
        return {};
    }
    zx::Result<void> disable() override {
        enabled = false;
        return {};
    }
};
}  // namespace

TEST(AppCommands, VersionAndBuildHash) {
    AppFixture f;
    // A literal that has to change together with the program's version.
    EXPECT_EQ(f.invoke("app_get_version").value, "0.1.10");
    auto hash = f.invoke("app_get_build_hash").value.get<std::string>();
    EXPECT_EQ(hash.size(), 7u);
    EXPECT_EQ(hash.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Built from a git checkout, the identifier is a commit's, not the zeros of an unknown build.
    if (std::filesystem::exists(std::filesystem::path(ZX_SOURCE_DIR) / ".git")) {
        EXPECT_NE(hash, "0000000");
    }
}

TEST(AppCommands, CloseBehaviorIsStoredCanonically) {
    AppFixture f;
    const std::pair<std::string, std::string> cases[] = {
        {"tray-always", "tray-always"},
        {"tray-if-pending", "tray-if-pending"},
        {"TRAY-ALWAYS", "exit"},
        {"tray", "exit"},
        {"", "exit"},
        {"exit", "exit"},
    };
    // Modes match exactly, case included, so TRAY-ALWAYS is stored as exit. The command still
    // reports success, and the settings query returns the stored value, not the one sent.
    for (const auto& [mode, stored] : cases) {
        ASSERT_TRUE(f.invoke("app_set_close_behavior", zx::json{{"mode", mode}}.dump()).ok);
        EXPECT_EQ(f.settings->get("background.close-behavior"), stored) << mode;
        EXPECT_EQ(f.invoke("app_get_background_settings").value["closeBehavior"], stored);
    }
}

TEST(AppCommands, BackgroundSettingsKeyOrderAndFailedAutostartQuery) {
    AppFixture f;
    FakeAutostart autostart;
    autostart.fail = true;
    f.app.autostart = &autostart;
    ASSERT_TRUE(f.invoke("app_set_start_hidden", R"({"enabled":true})").ok);
    EXPECT_EQ(f.settings->get("background.start-hidden"), "1");
    // A failed query reads as disabled and raises no error, while autostartSupported stays true.
    // Comparing text also fixes the key order.
    EXPECT_EQ(f.invoke("app_get_background_settings").value.dump(),
              R"({"closeBehavior":"exit","autostartEnabled":false,"autostartSupported":true,"startHidden":true})");
    autostart.fail = false;
    autostart.enabled = true;
    EXPECT_EQ(f.invoke("app_get_background_settings").value["autostartEnabled"], true);
}

TEST(AppCommands, PendingTasksFromRemindersTable) {
    AppFixture f;
    // Passed in so that the rows do not depend on the clock. A start must be later than this:
    // 1800000000 is not pending, 1800000001 is.
    const uint64_t now = 1'800'000'000;
    struct Case {
        std::string reminders;
        bool pending;
    };
    // A start written as 1.9e9 or in quotes is ignored although it names a later time, and so is
    // 2^64 - 1. Unusable entries are skipped singly, so the last row still finds its third
    // element.
    const Case cases[] = {
        {"", false},
        {"not json", false},
        {R"({"start":1900000000})", false},
        {R"([{"start":1700000000}])", false},
        {R"([{"start":1800000000}])", false},
        {R"([{"start":1800000001}])", true},
        {R"([{"start":1.9e9}])", false},
        {R"([{"start":"1900000000"}])", false},
        {R"([{"start":18446744073709551615}])", false},
        {R"([5,{"x":1},{"start":1900000000}])", true},
    };
    for (const auto& c : cases) {
        (void)f.settings->set("reminders.entries", c.reminders);
        EXPECT_EQ(zx::app_has_pending_work(f.app, now), c.pending) << c.reminders;
    }
    (void)f.settings->remove("reminders.entries");
    // No time is passed to the command, so it is asked with no reminders stored, where the answer
    // is false at any moment.
    EXPECT_FALSE(f.invoke("app_has_pending_tasks").value.get<bool>());
}
