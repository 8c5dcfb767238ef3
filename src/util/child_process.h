#pragma once
// A child program started on its own: its own session (it outlives the program and its
// terminal), standard streams on the null device, no descriptor of the program but those, an
// argument array and never a shell. It is followed through a pidfd, so that a signal can never
// reach another process that took over its id.

#include <poll.h>

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/result.h"
#include "util/runtime.h"

namespace zx {

// Which process a pid named when it was noted down: a pid is given again once its process has
// ended, so the process's start (clock ticks after boot, from /proc/<pid>/stat) and the boot it
// started in go with it. Kept in files to find a process again after this program has ended.
struct ProcessIdentity {
    int64_t pid = 0;
    uint64_t start_ticks = 0;
    std::string boot_id;
    bool operator==(const ProcessIdentity&) const = default;
};

// The identity of the process `pid` while it runs; none once it has ended (a zombie included) or
// when /proc cannot tell.
std::optional<ProcessIdentity> process_identity(int64_t pid);
// Its argument array, program first (/proc/<pid>/cmdline); empty when it cannot be read.
std::vector<std::string> process_arguments(int64_t pid);

// What a program run to its end wrote and how it ended.
struct ProgramRun {
    int exit_code = -1;  // -1 when a signal ended it
    std::string out;     // its standard output, up to the limit asked for
};

class ChildProcess {
public:
    // Starts `program` with `args` (argv[0] is the program's path); the error is the system's.
    static Result<std::shared_ptr<ChildProcess>> spawn(const std::filesystem::path& program,
                                                       const std::vector<std::string>& args);
    // The system's `poll`, or a stand-in that tests give to see its failures handled.
    using PollFunction = int (*)(pollfd* fds, nfds_t count, int timeout_ms);

    // Runs `program` with `args` as `spawn` does, except that its standard output comes back
    // (the first `max_output` bytes; the rest is read and dropped), and waits for its end. A
    // program still running after `timeout` is killed: "ne s'est pas terminé en <n> s". When the
    // wait itself fails ("poll : <reason>") the program is killed as well, so that neither it
    // nor the caller is left waiting. Blocks.
    static Result<ProgramRun> run(const std::filesystem::path& program, const std::vector<std::string>& args,
                                  size_t max_output, std::chrono::milliseconds timeout, PollFunction poll = ::poll);
    // The running process that `identity` names, followed through a pidfd like a child of this
    // program (it may be another's, such as a process of an earlier run of this program); none
    // when that process has ended, its pid now naming another process. `collect` does not wait
    // for a process that is not this program's child.
    static std::shared_ptr<ChildProcess> attach(const ProcessIdentity& identity);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Sends `signal` unless the process has been collected; a process already gone is no error.
    void signal(int signal);
    // Completes once the process has exited (true) or the wait was abandoned (false, the runtime
    // stops); never blocks a thread.
    Task<bool> exited(boost::asio::any_io_executor executor);
    // Collects the exited process (its exit status is not kept). Call after `exited`.
    void collect();
    bool collected();
    // The process's identity while it runs; none once it has ended or been collected.
    std::optional<ProcessIdentity> identity();

private:
    explicit ChildProcess(int pidfd) : m_pidfd(pidfd) {}
    std::mutex m_lock;  // guards m_pidfd
    int m_pidfd;        // -1 once collected
};

}  // namespace zx
