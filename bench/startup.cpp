// Start-up benchmark, run by hand: starts the program N times (default 5), each on an X server
// of its own with fresh folders, and prints the median time from the launch to the main page's
// load event and the memory of the main process plus its web process once the page is up.
//
//   build/bench/startup [runs]
//
// Prints: first_paint_ms=<median> rss_mb=<median>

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

double rss_mb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

// The program (a child of dbus-run-session) plus its web processes.
double app_rss_mb(int session_pid) {
    auto procs = processes();
    double total = 0;
    for (const auto& [pid, info] : procs) {
        if (info.ppid != session_pid || info.comm.rfind("zephyrix", 0) != 0) continue;
        total += rss_mb(pid);
        for (const auto& [child, cinfo] : procs)
            if (cinfo.ppid == pid && cinfo.comm.rfind("WebKitWebProces", 0) == 0) total += rss_mb(child);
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
    std::vector<double> paint, rss;
    for (int i = 0; i < runs; ++i) {
        AppOptions options;
        options.wait_ready = false;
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
        auto load_end = (*app)->eval("return performance.timing.loadEventEnd");
        if (!load_end || !load_end->is_number()) {
            std::cerr << "no load time\n";
            return 1;
        }
        paint.push_back(load_end->get<double>() - (*app)->launched_at_ms());
        rss.push_back(app_rss_mb((*app)->pid()));
        (*app)->quit(0);
        std::fprintf(stderr, "run %d: %.0f ms, %.1f MB\n", i + 1, paint.back(), rss.back());
    }
    std::printf("first_paint_ms=%.0f rss_mb=%.1f\n", median(paint), median(rss));
    return 0;
}
