// The profile file of a full store: 10,000 media states and 5,000 favourites.
//
// Prints the medians of 7 runs: `export_ms` (the copy of the store and the pretty profile text,
// what the export command does) and `import_ms` (that text read and merged into an empty store in
// a fresh data folder, every record accepted, and the one save at its end), with `profile_mb`.
//
// Usage: profile_import
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/store_updates.h"
#include "sync/sync_commands.h"
#include "sync/sync_store.h"
#include "util/clock.h"
#include "util/digest.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr int64_t kNow = 1'700'000'000;

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::string media_id(int i) { return zx::sha256_hex(std::to_string(i)).substr(0, 32); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Fills the service's store, as years of watching leave it, and saves it once.
bool fill(zx::SyncStoreService& service) {
    if (!zx::sync_store_load(service)) return false;
    {
        auto s = zx::sync_store_lock(service);
        for (int i = 0; i < 10000; ++i) {
            zx::LocalMediaState m;
            m.media_id = media_id(i);
            m.kind = i % 3 ? "series_episode" : "movie";
            m.position_ms = 1000 * i;
            m.duration_ms = 2'700'000;
            if (i % 3) {
                m.series_id = std::to_string(5000 + i / 20);
                m.season_num = 1 + i % 5;
                m.episode_num = 1 + i % 20;
            }
            m.title_hint = "Épisode de la série numéro " + std::to_string(i);
            m.year_hint = 1990 + i % 30;
            m.last_played_at = kNow - 100000 + i;
            m.updated_at = kNow - 100000 + i;
            m.device_id = "3f2a9c0d1e8b47a6b5c4d3e2f1a0b9c8";
            if (i % 10 == 0) m.removed_at = kNow - 50000 + i;
            s->media_state[m.media_id] = m;
        }
        for (int i = 0; i < 5000; ++i) {
            zx::LocalFavorite f;
            f.media_id = i % 2 ? std::to_string(100000 + i) : media_id(50000 + i);
            f.kind = i % 2 ? "live" : "movie";
            f.title_hint = "Chaîne ou film " + std::to_string(i);
            f.added_at = kNow - 200000 + i;
            f.updated_at = kNow - 200000 + i;
            s->favorites[zx::favorite_key(f)] = f;
        }
        s->tv_last_channel = zx::LocalTvLastChannel{{"bcfe9aafc1fa3625cac762bd6e82a7aa", "Canal 7", 7, kNow - 10, {}}};
        s->prefs = zx::LocalPrefs{{R"({"theme":"dark"})", kNow - 10}};
    }
    return static_cast<bool>(zx::sync_store_save(service));
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/zx-bench-profile-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    zx::ManualClock clock(static_cast<uint64_t>(kNow) * 1000);
    zx::SyncStoreService source(dir / "source", clock);
    if (!fill(source)) return 1;

    std::vector<double> exports, imports;
    std::string text;
    for (int run = 0; run < 7; ++run) {
        auto start = Steady::now();
        auto copy = zx::sync_store_snapshot(source);
        if (!copy) return 1;
        text = zx::sync_profile_export(*copy, kNow);
        exports.push_back(ms_since(start));

        const std::filesystem::path target = dir / ("target-" + std::to_string(run));
        zx::SyncStoreService empty(target, clock);
        start = Steady::now();
        auto stats = zx::sync_profile_import(empty, text);
        imports.push_back(ms_since(start));
        if (!stats || stats->media_state != 10000 || stats->favorites != 5000 || !stats->tv_last_channel ||
            !stats->prefs) {
            std::fprintf(stderr, "import: %s\n", stats ? "records refused" : stats.error().c_str());
            return 1;
        }
        std::filesystem::remove_all(target);
    }
    std::printf("profile_mb=%.2f\nexport_ms=%.2f\nimport_ms=%.2f\n", text.size() / 1048576.0, median(exports),
                median(imports));
    std::filesystem::remove_all(dir);
    return 0;
}
