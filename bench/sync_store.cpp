// The sync store at its quotas: 10,000 media states, 5,000 favourites and 500 outbox entries.
//
// Prints the medians of 15 runs: `save_ms` (one position change and its save, as the player
// does every 10 s during playback), `snapshot_ms` (the copy the readers take) and `load_ms`
// (the first load of the file in a process, read and parse), with `file_mb`.
//
// Usage: sync_store
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "sync/store_updates.h"
#include "sync/sync_store.h"
#include "util/atomic_write.h"
#include "util/clock.h"
#include "util/digest.h"

namespace {

using Steady = std::chrono::steady_clock;

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// A media id of the hash form, as the store holds them.
std::string media_id(int i) { return zx::sha256_hex(std::to_string(i)).substr(0, 32); }

// Sorts its own copy, so the caller's order is kept. The list must not be empty; with the 15
// values of a full run the result is element 7, with an even count it would be the upper of the
// two middle ones.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Every field is computed from the loop index, so each start of the benchmark serialises the same
// records and its figures can be compared with earlier ones.
zx::SyncStore make_store() {
    zx::SyncStore s;
    s.version = 1;
    for (int i = 0; i < 10000; ++i) {
        zx::LocalMediaState m;
        m.media_id = media_id(i);
        m.kind = i % 3 ? "series_episode" : "movie";
        m.position_ms = 1000 * i;
        m.duration_ms = 2'700'000;
        // Two records in three are episodes. For i = 47 (47 % 3 = 2) this gives series 5002,
        // season 3, episode 8; for i = 48 the record is a movie and these three fields keep their
        // defaults.
        if (i % 3) {
            m.series_id = std::to_string(5000 + i / 20);
            m.season_num = 1 + i % 5;
            m.episode_num = 1 + i % 20;
        }
        m.title_hint = "Épisode de la série numéro " + std::to_string(i);
        m.year_hint = 1990 + i % 30;
        m.last_played_at = 1'700'000'000 + i;
        m.updated_at = 1'700'000'000 + i;
        m.device_id = "3f2a9c0d1e8b47a6b5c4d3e2f1a0b9c8";
        // One record in ten carries a removal time 500 s after its update and still stays in the
        // map, so it counts towards the 10,000.
        if (i % 10 == 0) m.removed_at = 1'700'000'500 + i;
        m.dirty = i % 7 == 0;
        s.media_state[m.media_id] = m;
    }
    for (int i = 0; i < 5000; ++i) {
        zx::LocalFavorite f;
        // Odd entries get a short decimal id, even ones a hash id. The offset of 50000 keeps the
        // hashed numbers apart from the 0 to 9999 used for the media states.
        f.media_id = i % 2 ? std::to_string(100000 + i) : media_id(50000 + i);
        f.kind = i % 2 ? "live" : "movie";
        f.title_hint = "Chaîne ou film " + std::to_string(i);
        f.added_at = 1'600'000'000 + i;
        f.updated_at = 1'600'000'000 + i;
        // The key is derived from the record, so the fields above have to be filled first.
        s.favorites[zx::favorite_key(f)] = f;
    }
    for (int i = 0; i < 500; ++i)
        s.history_outbox.push_back({media_id(i), "series_episode", 60000, 2'700'000, false,
                                    "Épisode " + std::to_string(i), 1'700'000'000 + i});
    s.prefs = zx::LocalPrefs{{std::string(3000, 'p'), 1'700'000'000}, true};
    return s;
}

}  // namespace

int main() {
    // mkdtemp overwrites the X's in place, hence a writable array and not a string literal.
    char tmpl[] = "/tmp/zx-bench-sync-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const std::filesystem::path dir = tmpl;
    const std::string text = zx::sync_store_serialize(make_store());
    if (!zx::storage_write_atomic(dir / "sync.json", text)) return 1;
    zx::ManualClock clock;

    std::vector<double> load, snapshot, save;
    for (int run = 0; run < 15; ++run) {
        // A new service for each run makes the load below a first load; a service kept from the
        // run before would already hold the store.
        zx::SyncStoreService service(dir, clock);
        auto start = Steady::now();
        if (!zx::sync_store_load(service)) return 1;
        load.push_back(ms_since(start));

        start = Steady::now();
        auto copy = zx::sync_store_snapshot(service);
        snapshot.push_back(ms_since(start));
        // Checked after the time is taken. It also proves that no two media ids collided, and that
        // begin() below has a record to point to.
        if (!copy || copy->media_state.size() != 10000) return 1;

        zx::MediaStateDto position = copy->media_state.begin()->second;
        // The position moves on by 10 s and its update time by the same 10 s, so the change is
        // newer than the stored record, as a step of playback would be.
        position.position_ms += 10000;
        position.updated_at += 10;
        start = Steady::now();
        if (!zx::sync_store_upsert_media_state(service, position)) return 1;
        save.push_back(ms_since(start));
    }
    // file_mb is the size of the text first written, before the runs changed positions, in units
    // of 1,048,576 bytes.
    std::printf("file_mb=%.2f\nsave_ms=%.2f\nsnapshot_ms=%.2f\nload_ms=%.2f\n", text.size() / 1048576.0, median(save),
                median(snapshot), median(load));
    std::filesystem::remove_all(dir);
    return 0;
}
