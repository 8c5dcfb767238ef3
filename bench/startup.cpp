// Start-up benchmark, run by hand: starts the program N times (default 5), each on an X server
// of its own with fresh folders and the environment of a user's session (no variable of the
// test harness that steers the browser engine), and prints the median time from the launch to
// the main page's load event and the memory of the program once the page is up: the main
// process and every process it started (the engine's web and network processes).
//
//   build/bench/startup [runs] [program]
//
// Prints: first_paint_ms=<median> rss_mb=<median> pss_mb=<median>
// rss_mb adds the resident memory of each process, so a page of a shared library that several
// of them map counts once per process; pss_mb shares such a page out between them, and so adds
// up to the memory the program really holds. Each run's figures per process go to stderr.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_app.h"

namespace fs = std::filesystem;
using namespace zx::e2e;

namespace {

struct ProcInfo {
    int ppid = 0;
    std::string comm;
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

// The program (a child of dbus-run-session) plus every process below it. The session bus and
// the services it starts on demand are the desktop's, not the program's.
Memory app_memory(int session_pid, int run) {
    auto procs = processes();
    std::vector<int> todo, seen;
    for (const auto& [pid, info] : procs)
        if (info.ppid == session_pid && info.comm.rfind("zephyrix", 0) == 0) todo.push_back(pid);
    Memory total;
    while (!todo.empty()) {
        int pid = todo.back();
        todo.pop_back();
        Memory m = memory_of(pid);
        total.rss_mb += m.rss_mb;
        total.pss_mb += m.pss_mb;
        std::fprintf(stderr, "run %d: %-16s rss %6.1f MB pss %6.1f MB\n", run, procs[pid].comm.c_str(), m.rss_mb,
                     m.pss_mb);
        for (const auto& [child, info] : procs)
            if (info.ppid == pid) todo.push_back(child);
    }
    return total;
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
    return 0;
}
