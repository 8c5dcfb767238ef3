#pragma once
// An application handle for tests: runtime, in-process main loop, settings store in a
// temporary data folder, in-memory credential store, the commands of the registration
// functions a test names, and a helper that invokes a command the way the shell does and waits
// for its answer. A subsystem's tests register their own commands and set the services they
// need on `app`.

#include <future>
#include <memory>
#include <optional>

#include <initializer_list>

#include "core/app.h"
#include "core/dispatcher.h"
#include "credentials/memory_credential_store.h"
#include "storage/settings_store.h"
#include "support/temp_dir.h"
#include "util/main_loop.h"
#include "util/runtime.h"

namespace zx::test {

struct Answer {
    bool ok = false;
    json value;         // when ok
    std::string error;  // when not
};

class AppFixture {
public:
    using Registration = void (*)(CommandTable&);

    AppFixture() : AppFixture(std::initializer_list<Registration>{}) {}
    explicit AppFixture(std::initializer_list<Registration> registrations) : runtime(Runtime::create(4, 4)) {
        clock = std::make_shared<ManualClock>();
        runtime->set_clock(clock);
        app.runtime = runtime.get();
        app.main_loop = &loop;
        app.paths.data_dir = dir / "data";
        app.paths.log_dir = dir / "logs";
        app.paths.temp_dir = dir / "tmp";
        app.paths.cache_dir = dir / "cache";
        settings = std::make_unique<SettingsStore>(*runtime, app.paths.data_dir);
        app.settings = settings.get();
        app.credentials = &credentials;
        for (Registration add : registrations) add(table);
    }
    ~AppFixture() { runtime->stop_and_join(); }

    // Invokes `command` with the raw argument text; waits for the answer.
    Answer invoke(const std::string& command, const std::string& args_text = "{}", const std::string& window = "main") {
        auto parsed = parse_json_strict(args_text);
        if (!parsed) return Answer{false, nullptr, "bad test input: " + parsed.error()};
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        Invocation inv{command, std::move(*parsed), window, Responder(command, [promise](Result<json> r) {
                           promise->set_value(r.ok() ? Answer{true, r.value(), ""} : Answer{false, nullptr, r.error()});
                       })};
        command_invoke(table, app, std::move(inv));
        return future.get();
    }

    // The same, for commands that reach the main thread (window operations): the test's thread
    // is the main loop, so it runs the loop until the answer comes.
    Answer invoke_pumping(const std::string& command, const std::string& args_text = "{}",
                          const std::string& window = "main") {
        auto parsed = parse_json_strict(args_text);
        if (!parsed) return Answer{false, nullptr, "bad test input: " + parsed.error()};
        auto answer = std::make_shared<std::optional<Answer>>();
        Invocation inv{command, std::move(*parsed), window, Responder(command, [this, answer](Result<json> r) {
                           Answer got = r.ok() ? Answer{true, r.value(), ""} : Answer{false, nullptr, r.error()};
                           // Handed over on the main loop, which also wakes it up.
                           loop.post([answer, got] { *answer = got; });
                       })};
        command_invoke(table, app, std::move(inv));
        loop.pump_until([&] { return answer->has_value(); });
        return answer->value_or(Answer{false, nullptr, "no answer"});
    }

    TempDir dir;
    std::unique_ptr<Runtime> runtime;
    std::shared_ptr<ManualClock> clock;
    QueueMainLoop loop;
    App app;
    std::unique_ptr<SettingsStore> settings;
    MemoryCredentialStore credentials;
    CommandTable table;
};

}  // namespace zx::test
