// A stand-in for the program in the restart tests: it takes the single-instance claim as the
// program does, then runs the update flow through the same page operations and dispatcher
// ("plugin:updater|check", "plugin:updater|download_and_install" with a progress channel,
// "plugin:process|restart"), and writes what happens to a log that the test reads. It is built
// twice, as the running version and as the version the update installs.
//
// Environment: ZX_FAKE_ENDPOINT (manifest address), ZX_FAKE_PUBKEY (release key), ZX_FAKE_STATE
// (folder of the claim and the log).

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "main/commands.h"
#include "updater/updater_service.h"
#include "util/main_loop.h"
#include "util/runtime.h"

namespace {

std::string g_log_path;

void log_line(const std::string& line) {
    // One write per line with O_APPEND, so that the old and the new process never mix lines.
    int fd = ::open(g_log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::string text = line + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
}

std::string read_log() {
    std::ifstream in(g_log_path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

zx::Result<zx::json> invoke(const zx::CommandTable& table, zx::App& app, const std::string& command, zx::json args) {
    auto parsed = zx::parse_json_strict(args.dump());
    auto promise = std::make_shared<std::promise<zx::Result<zx::json>>>();
    auto future = promise->get_future();
    zx::Invocation inv{command, std::move(*parsed), "main",
                       zx::Responder(command, [promise](zx::Result<zx::json> r) { promise->set_value(std::move(r)); })};
    zx::command_invoke(table, app, std::move(inv));
    return future.get();
}

}  // namespace

int main() {
    const char* endpoint = std::getenv("ZX_FAKE_ENDPOINT");
    const char* pubkey = std::getenv("ZX_FAKE_PUBKEY");
    const char* state = std::getenv("ZX_FAKE_STATE");
    if (!endpoint || !pubkey || !state) return 64;
    const std::string version = ZX_FAKE_APP_VERSION;
    g_log_path = std::string(state) + "/log";

    std::string lock_path = std::string(state) + "/instance.lock";
    int claim = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (claim < 0 || ::flock(claim, LOCK_EX | LOCK_NB) != 0) {
        log_line("handed over " + version);
        return 3;
    }
    log_line("started " + version);
    // A descriptor a library keeps open without close-on-exec: the version the restart starts
    // must not find it among its own.
    const std::filesystem::path held = std::filesystem::weakly_canonical(std::string(state) + "/held");
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
        if (std::filesystem::read_symlink(fd.path(), ec) == held) log_line("inherited " + version);
    (void)::open(held.c_str(), O_RDONLY | O_CREAT, 0600);

    auto exe = zx::current_executable();
    if (!exe) return 65;
    zx::UpdaterConfig config;
    config.endpoint = endpoint;
    config.pubkey = pubkey;
    config.current_version = version;
    config.target = zx::updater_default_target();
    config.install_dir = exe->parent_path();
    config.exe_name = exe->filename().string();
    config.stall_timeout = std::chrono::seconds(10);
    zx::UpdaterService service(config, *exe);
    service.set_progress_channel_opener(
        [](const zx::json& channel, const std::string&) -> zx::Result<zx::ProgressSink> {
            std::string id = channel.get<std::string>();
            return zx::ProgressSink([id](const zx::json& m) { log_line("progress " + id + " " + m.dump()); });
        });
    service.process().set_hooks({
        [&] {
            ::close(claim);
            log_line("released " + version);
        },
        [&] {
            claim = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            ::flock(claim, LOCK_EX | LOCK_NB);
        },
        [version](int code) {
            // Stay alive until the new process has started, so that a claim still held would
            // make it hand over; then leave.
            for (int i = 0; i < 2000 && read_log().find("started 0.1.11") == std::string::npos; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log_line("exit " + version + " " + std::to_string(code));
            std::_Exit(code);
        },
    });

    auto runtime = zx::Runtime::create(2, 2);
    zx::QueueMainLoop loop;
    zx::App app;
    app.runtime = runtime.get();
    app.main_loop = &loop;
    app.updater = &service;
    auto table = zx::build_command_table();

    auto offer = invoke(table, app, "plugin:updater|check", zx::json::object());
    if (!offer) {
        log_line("check failed " + offer.error());
        return 0;
    }
    if (offer->is_null()) {
        log_line("no update " + version);
        return 0;
    }
    log_line("offer " + (*offer)["version"].get<std::string>());
    auto installed =
        invoke(table, app, "plugin:updater|download_and_install", {{"rid", (*offer)["rid"]}, {"onEvent", "channel-1"}});
    if (!installed) {
        log_line("install failed " + installed.error());
        log_line("still running " + version);
        return 4;
    }
    log_line("installed");
    auto restarted = invoke(table, app, "plugin:process|restart", zx::json::object());
    log_line("restart failed " + (restarted ? std::string("?") : restarted.error()));
    return 5;
}
