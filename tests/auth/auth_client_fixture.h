#pragma once
// An account client for tests: its own runtime on a manual clock, an origin given by the test in
// place of ZEPHYRIX_API_URL, and a way to run a call to its end while recording the waits
// between its attempts.

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "auth/client/auth_client.h"
#include "util/clock.h"
#include "util/runtime.h"

namespace zx::test {

struct AuthClientFixture {
    std::unique_ptr<Runtime> runtime = Runtime::create(2, 4);
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AuthHttpClient> client;

    // `origin`: the value of ZEPHYRIX_API_URL as the client sees it.
    explicit AuthClientFixture(std::optional<std::string> origin, AuthClientOptions options = {}) {
        runtime->set_clock(clock);
        options.runtime = runtime.get();
        options.origin_variable = [origin] { return origin; };
        client = std::make_unique<AuthHttpClient>(std::move(options));
    }
    ~AuthClientFixture() { runtime->stop_and_join(); }

    // Runs the task to its end; each time it sleeps, the clock is moved on one millisecond at a
    // time until it wakes, and the length of that wait is recorded.
    template <typename T>
    T run(Task<T> task, std::vector<long>* waits = nullptr) {
        auto done = std::make_shared<std::promise<T>>();
        auto future = done->get_future();
        runtime->spawn([](Task<T> t, std::shared_ptr<std::promise<T>> p) -> Task<void> {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(t);
                p->set_value();
            } else {
                p->set_value(co_await std::move(t));
            }
        }(std::move(task), done));
        while (future.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
            if (clock->sleepers() == 0) continue;
            long waited = 0;
            while (clock->sleepers() > 0) {
                clock->advance(std::chrono::milliseconds(1));
                ++waited;
            }
            if (waits) waits->push_back(waited);
        }
        return future.get();
    }

    AuthResult<AuthAnswer> call(AuthCall c, std::vector<long>* waits = nullptr) {
        return run(auth_call(*client, std::move(c)), waits);
    }
};

}  // namespace zx::test
