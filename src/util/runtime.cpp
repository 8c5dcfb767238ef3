/*
 * Builds the worker and blocking pools and reports exceptions that escape spawned tasks. Such an
 * exception aborts the process. Shut-down stops both pools, then joins them, and a detached timer
 * can cut that wait short.
 */
#include "util/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

namespace zx {

std::unique_ptr<Runtime> Runtime::create(size_t workers, size_t blocking_threads) {
    // hardware_concurrency may return 0 when the count is unknown; one worker is the least.
    if (workers == 0) workers = std::max(1u, std::thread::hardware_concurrency());
    return std::unique_ptr<Runtime>(new Runtime(workers, blocking_threads));
}

Runtime::Runtime(size_t workers, size_t blocking_threads)
    : m_workers(workers), m_blocking(blocking_threads), m_clock(std::make_shared<SystemClock>()) {}

Runtime::~Runtime() { stop_and_join(); }

void Runtime::stop_and_join() {
    // Both pools stop before either join, so that neither starts queued jobs while the other is
    // waited for.
    m_workers.stop();
    m_blocking.stop();
    m_workers.join();
    m_blocking.join();
}

void runtime_fatal(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        std::cerr << "[runtime] tâche interrompue : " << ex.what() << std::endl;
    } catch (...) {
        std::cerr << "[runtime] tâche interrompue" << std::endl;
    }
    std::abort();
}

void exit_after(std::chrono::milliseconds bound, int code) {
    std::thread([bound, code] {
        std::this_thread::sleep_for(bound);
        std::cerr << "[runtime] arrêt : des tâches bloquantes tournent encore, fin sans les attendre" << std::endl;
        std::fflush(stdout);
        // _Exit skips destructors and atexit handlers, which could wait on the running work;
        // stdout is flushed by hand before it.
        std::_Exit(code);
    }).detach();
}

void Runtime::spawn(Task<void> task) {
    boost::asio::co_spawn(m_workers.get_executor(), std::move(task), [](std::exception_ptr e) {
        if (e) runtime_fatal(e);
    });
}

}  // namespace zx
