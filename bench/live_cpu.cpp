// Processor time of a live picture: the real program under its own X server and openbox (no
// compositor), signed in to the fake provider, on the Live page. Two stretches of 30 s each, the
// processor time of every process of the program (the program itself, the browser engine's web and
// network processes, any other child) read from /proc/<pid>/stat (utime + stime):
//   idle_*   nothing plays
//   live_*   a channel of the first category plays full screen (the fake provider's 640 × 360
//            clip at 25 frames a second, drawn by the engine through X11), its controls hidden
// Each figure is the percentage of one core over the stretch: `<stretch>_total_pct` for all the
// program's processes, `<stretch>_main_pct` for the program's own process, `<stretch>_web_pct` for
// its web processes together, `live_overlay_web_pct` for the web process that came with the player
// (the overlay's page), and one line per process on stderr.
//
//   build/bench/live_cpu [program ...]
// Several programs are measured one after the other with the same steps (an older build's
// zephyrix-desktop-test beside this one's, to compare); each figure line then starts with the
// program's place in the list ("1 live_total_pct=...").

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "browse/browse.h"
#include "e2e/x11_windows.h"

using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

constexpr auto kStretch = 30s;

struct ProcStat {
    std::string comm;
    int ppid = 0;
    unsigned long long ticks = 0;  // utime + stime
};

// /proc/<pid>/stat: "pid (comm) state ppid ... utime(14) stime(15) ..."; the name may hold spaces
// and brackets, so the fields are read after its last ')'.
bool read_stat(int pid, ProcStat& out) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    out.comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) fields.push_back(f);
    // fields[0] is the state (field 3): ppid is field 4, utime 14, stime 15.
    if (fields.size() < 13) return false;
    out.ppid = std::stoi(fields[1]);
    out.ticks = std::stoull(fields[11]) + std::stoull(fields[12]);
    return true;
}

// Every process under `root` (itself excluded), by pid.
std::map<int, ProcStat> descendants(int root) {
    std::map<int, ProcStat> all;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        ProcStat st;
        if (read_stat(std::stoi(name), st)) all[std::stoi(name)] = st;
    }
    std::set<int> under{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, st] : all)
            if (under.count(st.ppid) && under.insert(pid).second) grew = true;
    }
    std::map<int, ProcStat> out;
    for (int pid : under)
        if (pid != root && all.count(pid)) out[pid] = all[pid];
    return out;
}

// The harness's session bus runs beside the program under dbus-run-session: not the program's.
bool harness_process(const std::string& comm) { return comm == "dbus-daemon" || comm == "dbus-run-session"; }
bool web_process(const std::string& comm) { return comm.rfind("WebKitWebProces", 0) == 0; }
bool program_process(const std::string& comm) { return comm.rfind("zephyrix-deskto", 0) == 0; }

struct Stretch {
    std::map<int, std::pair<std::string, double>> pct;  // pid → (name, % of a core)
    double total = 0, main = 0, web = 0;
};

Stretch measure(int root) {
    const long hz = sysconf(_SC_CLK_TCK);
    const auto before = descendants(root);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kStretch);
    const auto after = descendants(root);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    Stretch s;
    for (const auto& [pid, st] : after) {
        if (harness_process(st.comm)) continue;
        const auto was = before.find(pid);
        const unsigned long long start = was != before.end() ? was->second.ticks : 0;
        const double pct = 100.0 * static_cast<double>(st.ticks - start) / static_cast<double>(hz) / seconds;
        s.pct[pid] = {st.comm, pct};
        s.total += pct;
        if (program_process(st.comm)) s.main += pct;
        if (web_process(st.comm)) s.web += pct;
    }
    return s;
}

void print(const std::string& prefix, const char* name, const Stretch& s) {
    std::printf("%s%s_total_pct=%.1f\n%s%s_main_pct=%.1f\n%s%s_web_pct=%.1f\n", prefix.c_str(), name, s.total,
                prefix.c_str(), name, s.main, prefix.c_str(), name, s.web);
    for (const auto& [pid, p] : s.pct)
        std::fprintf(stderr, "%s%s: %s (pid %d) %.1f %%\n", prefix.c_str(), name, p.first.c_str(), pid, p.second);
}

// One program through both stretches; false with the reason on stderr when a step fails.
bool run(const std::string& program, const std::string& prefix, const zx::test::FakeProvider& provider) {
    AppOptions options;
    if (!program.empty()) options.executable = program;
    options.env = {{"ZX_TEST_MPV_OPTIONS", "vo=x11,ao=null"}};
    auto started = E2eApp::start(options);
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return false;
    }
    auto& app = **started;
    auto wm = WindowManager::start(app);
    if (!wm) {
        std::fprintf(stderr, "openbox: %s\n", wm.error().c_str());
        return false;
    }
    if (!browse_sign_in(app, provider)) {
        std::fprintf(stderr, "sign-in:\n%s\n", app.log().c_str());
        return false;
    }
    (void)app.close_sign_in_dialog();
    wait_for_quiet_provider(app, provider);
    auto opened = app.eval("document.querySelector('#app-nav [data-route=live]').click(); return true");
    if (!opened || !app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 60s)) {
        std::fprintf(stderr, "the live grid did not show\n%s\n", app.log().c_str());
        return false;
    }

    const Stretch idle = measure(app.pid());
    std::set<int> before_player;
    for (const auto& [pid, p] : idle.pct) before_player.insert(pid);

    auto clicked = app.eval("document.querySelector('#channel-grid .channel-card').click(); return true");
    const char* playing =
        "((s) => s && s.active && !s.paused && s.position > 1)(await window.__ZEPHYRIX__.invoke('player_get_state'))";
    if (!clicked || !app.wait_for(playing, "main", 60s)) {
        std::fprintf(stderr, "the channel did not play\n%s\n", app.log().c_str());
        return false;
    }
    if (!app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === true", "main", 5s)) {
        (void)app.eval("return await window.__ZEPHYRIX__.invoke('player_set_fullscreen', {enable: true})");
        if (!app.wait_for("(await window.__ZEPHYRIX__.invoke('player_get_state')).fullscreen === true")) {
            std::fprintf(stderr, "the player never went full screen\n");
            return false;
        }
    }
    // The controls hide 4 s after the last activity; the stretch starts once they have.
    const char* hidden = "document.getElementById('ov-content')?.classList.contains('hidden') === true";
    if (!app.wait_for(hidden, "player-overlay", 30s)) {
        std::fprintf(stderr, "the overlay's controls never hid\n%s\n", app.log().c_str());
        return false;
    }
    (void)app.screen_capture("live_cpu");
    const Stretch live = measure(app.pid());
    // The stretch counts only if it ended as it began: controls hidden, the channel playing.
    if (!app.wait_for(hidden, "player-overlay", 1s) || !app.wait_for(playing, "main", 5s)) {
        std::fprintf(stderr, "the live stretch did not stay as measured\n");
        return false;
    }
    double overlay_web = 0;
    for (const auto& [pid, p] : live.pct)
        if (web_process(p.first) && !before_player.count(pid)) overlay_web += p.second;

    print(prefix, "idle", idle);
    print(prefix, "live", live);
    std::printf("%slive_overlay_web_pct=%.1f\n", prefix.c_str(), overlay_web);
    std::fflush(stdout);
    app.quit(0);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    zx::test::FakeProvider provider;
    if (!provider.prepare_media()) return 1;
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) programs.emplace_back(argv[i]);
    if (programs.empty()) programs.emplace_back();
    for (size_t i = 0; i < programs.size(); ++i) {
        const std::string prefix = programs.size() > 1 ? std::to_string(i + 1) + " " : "";
        if (programs.size() > 1) std::printf("%sprogram=%s\n", prefix.c_str(), programs[i].c_str());
        if (!run(programs[i], prefix, provider)) return 1;
    }
    return 0;
}
