// Start-up benchmark, run by hand: starts the program N times (default 5), each on an X server
// of its own with fresh folders and the environment of a user's session (no variable of the
// test harness that steers the browser engine), and prints the median time from the launch to
// the main page's load event and the memory of the program once the page is up: the main
// process and every process it started (the engine's web and network processes).
//
//   build/bench/startup [runs] [program]
//
// Prints: first_paint_ms=<median> rss_mb=<median> pss_mb=<median>
// then the same figures of a bare engine window with a one-line page started the same way
// (engine_floor_window.cpp), what any page of this engine pays on this machine before its own work:
// engine_floor_ms=<median> engine_floor_pss_mb=<median>
// then, from one start of a signed-in user against the fake provider (5,000 live channels,
// 20,000 films) whose image cache holds 15,000 pictures (those of a first session, then filler):
// start_cpu_s=<CPU seconds of all the program's processes over the first 30 s>
// idle_cpu_pct=<their CPU over 30 s at rest on the Live page, in per cent of one core>
// idle_focused_field_cpu_pct=<the same with the account's sign-in dialog open, its field focused>
// rss_mb adds the resident memory of each process, so a page of a shared library that several
// of them map counts once per process; pss_mb shares such a page out between them, and so adds
// up to the memory the program really holds. Each run's figures per process go to stderr.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browse/browse.h"
#include "e2e/e2e_app.h"
#include "fakes/fake_provider.h"

namespace fs = std::filesystem;
using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

struct ProcInfo {
    int ppid = 0;
    std::string comm;
    double cpu_s = 0;  // user and system time, with that of its children that ended
};

std::map<int, ProcInfo> processes() {
    std::map<int, ProcInfo> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream in(entry.path() / "stat");
        std::string line;
        if (!std::getline(in, line)) continue;
        // "pid (comm) state ppid ...": comm may hold spaces, so split at the last ')'.
        auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcInfo info;
        info.comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        char state;
        rest >> state >> info.ppid;
        // Fields 5 to 13, then utime, stime, cutime, cstime in clock ticks.
        std::string skip;
        for (int i = 0; i < 9; ++i) rest >> skip;
        double ticks[4] = {};
        for (double& t : ticks) rest >> t;
        info.cpu_s = (ticks[0] + ticks[1] + ticks[2] + ticks[3]) / static_cast<double>(sysconf(_SC_CLK_TCK));
        out[std::stoi(name)] = info;
    }
    return out;
}

struct Memory {
    double rss_mb = 0;
    double pss_mb = 0;
};

// Resident and proportional memory of one process, from its summed mappings.
Memory memory_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    Memory m;
    std::string key;
    while (in >> key) {
        double kb = 0;
        if (key == "Rss:" && in >> kb) m.rss_mb = kb / 1024.0;
        if (key == "Pss:" && in >> kb) m.pss_mb = kb / 1024.0;
        std::string rest;
        std::getline(in, rest);
    }
    return m;
}

// The program (the child of dbus-run-session whose name starts with `program`) and every process
// below it. The session bus and the services it starts on demand are the desktop's, not the
// program's.
std::vector<int> app_processes(int session_pid, std::map<int, ProcInfo>& procs,
                               const std::string& program = "zephyrix") {
    procs = processes();
    std::vector<int> todo, out;
    for (const auto& [pid, info] : procs)
        if (info.ppid == session_pid && info.comm.rfind(program, 0) == 0) todo.push_back(pid);
    while (!todo.empty()) {
        const int pid = todo.back();
        todo.pop_back();
        out.push_back(pid);
        for (const auto& [child, info] : procs)
            if (info.ppid == pid) todo.push_back(child);
    }
    return out;
}

// Resident and proportional memory of the program's processes added up; each on stderr.
Memory app_memory(int session_pid, int run, const std::string& program = "zephyrix") {
    std::map<int, ProcInfo> procs;
    Memory total;
    for (int pid : app_processes(session_pid, procs, program)) {
        Memory m = memory_of(pid);
        total.rss_mb += m.rss_mb;
        total.pss_mb += m.pss_mb;
        std::fprintf(stderr, "run %d: %-16s rss %6.1f MB pss %6.1f MB\n", run, procs[pid].comm.c_str(), m.rss_mb,
                     m.pss_mb);
    }
    return total;
}

// CPU seconds of each of the program's processes, by process id.
std::map<int, double> app_cpu(int session_pid, std::map<int, ProcInfo>& procs) {
    std::map<int, double> out;
    for (int pid : app_processes(session_pid, procs)) out[pid] = procs[pid].cpu_s;
    return out;
}

double sum(const std::map<int, double>& cpu) {
    double total = 0;
    for (const auto& [pid, s] : cpu) total += s;
    return total;
}

void sleep_until_ms(double unix_ms) {
    const auto now =
        std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
    if (unix_ms > now) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(unix_ms - now));
}

struct CpuFigures {
    double start_s = 0;
    double idle_pct = 0;
    double idle_focused_pct = 0;
};

// CPU of the program and its processes over 30 s, in per cent of one core; each share on stderr.
double rest_cpu_pct(E2eApp& app, std::map<int, ProcInfo>& procs, const char* label) {
    const auto before = app_cpu(app.pid(), procs);
    std::this_thread::sleep_for(30s);
    const auto after = app_cpu(app.pid(), procs);
    double spent_all = 0;
    for (const auto& [pid, s] : after) {
        const double spent = s - (before.count(pid) ? before.at(pid) : 0);
        std::fprintf(stderr, "%s: %-16s %.2f %% of a core\n", label, procs[pid].comm.c_str(), spent / 30 * 100);
        spent_all += spent;
    }
    return spent_all / 30 * 100;
}

struct Floor {
    double load_ms = 0;
    double pss_mb = 0;
};

// One start of the bare engine window: launch to its page's load event, and its memory.
zx::Result<Floor> measure_floor(int run) {
    AppOptions options;
    options.executable = ZX_ENGINE_FLOOR_WINDOW;
    options.wait_ready = false;
    options.engine_x11_hint = false;
    auto app = ZX_TRY(E2eApp::start(options));
    // The window writes both times on one line once its page has loaded.
    const std::string navigation_mark = "navigation_unix_ms=", load_mark = "load_event_unix_ms=";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::string log = app->log();
    while (log.find(load_mark) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) return zx::make_error("no load event:\n" + log);
        std::this_thread::sleep_for(20ms);
        log = app->log();
    }
    auto since_launch = [&](const std::string& mark) {
        return std::stod(log.substr(log.find(mark) + mark.size())) - app->launched_at_ms();
    };
    Floor floor;
    const double navigation_ms = since_launch(navigation_mark);
    floor.load_ms = since_launch(load_mark);
    const std::string program = fs::path(ZX_ENGINE_FLOOR_WINDOW).filename().string().substr(0, 15);
    floor.pss_mb = app_memory(app->pid(), run, program).pss_mb;
    std::map<int, ProcInfo> procs;
    for (int pid : app_processes(app->pid(), procs, program))
        if (procs[pid].ppid == app->pid()) kill(pid, SIGTERM);
    app->wait_exit();
    std::fprintf(stderr, "engine floor run %d: navigation %.0f ms, load event %.0f ms, pss %.1f MB\n", run,
                 navigation_ms, floor.load_ms, floor.pss_mb);
    return floor;
}

// A first session signs in and fills the image cache; the cache is filled up to 15,000 pictures;
// the second start is measured over its first 30 s, then 30 s at rest on the Live page.
zx::Result<CpuFigures> measure_cpu(const fs::path& executable) {
    zx::test::FakeProviderOptions provider_options;
    provider_options.size.live_channels = 5000;
    provider_options.size.films = 20000;
    provider_options.size.categories_per_kind = 20;
    zx::test::FakeProvider provider(provider_options);
    AppOptions options;
    options.engine_x11_hint = false;
    if (!executable.empty()) options.executable = executable;
    auto started = E2eApp::start(options);
    if (!started) return zx::make_error("start: " + started.error());
    E2eApp& app = **started;
    if (!browse_sign_in(app, provider)) return zx::make_error("sign-in:\n" + app.log());
    wait_for_quiet_provider(app, provider);
    if (!app.quit(0)) return zx::make_error("the first session did not end");

    const fs::path cache = app.data_dir() / "image-cache";
    size_t pictures = 0;
    for (const auto& entry : fs::directory_iterator(cache)) pictures += entry.is_regular_file();
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    for (size_t i = pictures; i < 15000; ++i) {
        char name[80];
        std::snprintf(name, sizeof name, "%064zx.png", i * 2654435761u + 1);
        std::ofstream(cache / name, std::ios::binary) << png << std::string(2000, 'p');
    }
    std::fprintf(stderr, "image cache: %zu pictures of the first session, filled to 15000\n", pictures);

    if (auto again = app.start_again(); !again) return zx::make_error("second start: " + again.error());
    std::map<int, ProcInfo> procs;
    sleep_until_ms(app.launched_at_ms() + 30'000);
    const auto at_start = app_cpu(app.pid(), procs);
    CpuFigures out;
    out.start_s = sum(at_start);
    for (const auto& [pid, s] : at_start) std::fprintf(stderr, "start: %-16s %.2f s\n", procs[pid].comm.c_str(), s);

    auto live = app.eval("document.querySelector('#app-nav [data-route=live]').click(); return true");
    if (!live || !app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 60s))
        return zx::make_error("the Live page did not show");
    // A user without an account finds its sign-in dialog open over the page, its e-mail field
    // focused; the caret's blinking repaints the page twice a second. Measured as the start left
    // it, then with the dialog closed, as the Live page rests once the user has dismissed it.
    std::this_thread::sleep_for(5s);
    out.idle_focused_pct = rest_cpu_pct(app, procs, "rest, sign-in dialog open");
    if (auto closed = app.eval("const b = document.getElementById('auth-login-close');"
                               "if (b && !document.getElementById('auth-login-modal').hidden) b.click(); return true");
        !closed)
        return zx::make_error("the sign-in dialog did not close: " + closed.error());
    std::this_thread::sleep_for(5s);
    if (auto moving =
            app.eval("const e = document.activeElement;"
                     "return {animations: document.getAnimations().filter(a => a.playState === 'running').length,"
                     " focus: e ? e.tagName + '#' + e.id : null}"))
        std::fprintf(stderr, "rest: %s\n", moving->dump().c_str());
    out.idle_pct = rest_cpu_pct(app, procs, "rest");
    app.quit(0);
    return out;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty()) return 0;
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> paint, rss, pss;
    for (int i = 0; i < runs; ++i) {
        AppOptions options;
        options.wait_ready = false;
        options.engine_x11_hint = false;
        if (argc > 2) options.executable = argv[2];
        auto app = E2eApp::start(options);
        if (!app) {
            std::cerr << "start failed: " << app.error() << "\n";
            return 1;
        }
        if (!(*app)->wait_for("document.readyState === 'complete' && performance.timing.loadEventEnd > 0", "main",
                              std::chrono::seconds(60))) {
            std::cerr << "the main page did not load:\n" << (*app)->log() << "\n";
            return 1;
        }
        auto timing = (*app)->eval(
            "const t = performance.timing; return [t.navigationStart, t.responseEnd, t.domContentLoadedEventEnd, "
            "t.loadEventEnd]");
        if (!timing || !timing->is_array() || timing->size() != 4 || !(*timing)[3].is_number()) {
            std::cerr << "no load time\n";
            return 1;
        }
        // Where the time goes: the program and its web process starting, the page arriving, its
        // modules running.
        const double launched = (*app)->launched_at_ms();
        paint.push_back((*timing)[3].get<double>() - launched);
        std::fprintf(stderr, "run %d: navigation %.0f ms, page %.0f ms, DOM ready %.0f ms\n", i + 1,
                     (*timing)[0].get<double>() - launched, (*timing)[1].get<double>() - launched,
                     (*timing)[2].get<double>() - launched);
        Memory m = app_memory((*app)->pid(), i + 1);
        rss.push_back(m.rss_mb);
        pss.push_back(m.pss_mb);
        (*app)->quit(0);
        std::fprintf(stderr, "run %d: %.0f ms, rss %.1f MB, pss %.1f MB\n", i + 1, paint.back(), rss.back(),
                     pss.back());
    }
    std::printf("first_paint_ms=%.0f rss_mb=%.1f pss_mb=%.1f\n", median(paint), median(rss), median(pss));
    std::fflush(stdout);
    std::vector<double> floor_ms, floor_pss;
    for (int i = 0; i < runs; ++i) {
        auto floor = measure_floor(i + 1);
        if (!floor) {
            std::cerr << "engine floor: " << floor.error() << "\n";
            return 1;
        }
        floor_ms.push_back(floor->load_ms);
        floor_pss.push_back(floor->pss_mb);
    }
    std::printf("engine_floor_ms=%.0f engine_floor_pss_mb=%.1f\n", median(floor_ms), median(floor_pss));
    std::fflush(stdout);
    auto cpu = measure_cpu(argc > 2 ? fs::path(argv[2]) : fs::path());
    if (!cpu) {
        std::cerr << "cpu: " << cpu.error() << "\n";
        return 1;
    }
    std::printf("start_cpu_s=%.1f idle_cpu_pct=%.1f idle_focused_field_cpu_pct=%.1f\n", cpu->start_s, cpu->idle_pct,
                cpu->idle_focused_pct);
    return 0;
}
