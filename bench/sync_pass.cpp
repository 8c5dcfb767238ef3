// One synchronisation pass over a full store against the fake account and sync servers, then the
// passes that clear the backlog. The store holds 10,000 dirty media states, 5,000 dirty favourites
// and 500 play events; the server offers 10,000 changed records (older versions of the same
// positions) in pages of 1,000.
//
// Prints pass_ms (one pass), bytes_sent (request lines, headers and bodies of that pass),
// records_json (the compact JSON of the records that pass sent), store_writes (writes of
// "sync.json" during that pass), then backlog_passes and backlog_ms (passes until nothing is
// dirty), records_sent and records_unique over the backlog.

#include <sys/inotify.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <cstring>
#include <future>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "auth/auth_client_fixture.h"
#include "auth/keyring.h"
#include "auth/session_issue.h"
#include "credentials/memory_credential_store.h"
#include "fakes/fake_account_server.h"
#include "fakes/fake_sync_server.h"
#include "support/temp_dir.h"
#include "sync/engine/sync_engine.h"

using namespace zx;
using Steady = std::chrono::steady_clock;

namespace {

double ms_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Writes of "sync.json" since the last call: each goes through a temporary file of its own name
// (distinct names, so the kernel never folds two of these events into one).
int store_writes(int fd) {
    int n = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        ssize_t len = ::read(fd, buffer, sizeof buffer);
        if (len <= 0) return n;
        for (char* p = buffer; p < buffer + len;) {
            auto* e = reinterpret_cast<inotify_event*>(p);
            if (e->len && std::strncmp(e->name, ".sync.json.", 11) == 0) ++n;
            p += sizeof(inotify_event) + e->len;
        }
    }
}

}  // namespace

int main() {
    test::FakeAccountServer account;
    test::FakeSyncServer server(account);
    test::AuthClientFixture auth_client(account.origin());
    MemoryCredentialStore credentials;
    AuthServiceOptions auth_options;
    auth_options.credentials = &credentials;
    auth_options.client = auth_client.client.get();
    auth_options.token_pubkey_hex = account.public_key_hex();
    AuthService auth(std::move(auth_options));
    test::TempDir dir;
    SyncStoreService store(dir / "data", *auth_client.clock);
    SyncClientOptions client_options;
    client_options.runtime = auth_client.runtime.get();
    client_options.origin_variable = [origin = account.origin()] { return std::optional<std::string>(origin); };
    SyncHttpClient client(std::move(client_options));
    SyncEngine engine({&store, &auth, &client});

    account.add_user("bench@zephyrix.test", "bench-password-1");
    std::string fp = *auth_device_fingerprint(auth);
    AuthCall call;
    call.method = "POST";
    call.path = "/api/auth/password/login";
    call.body = json{{"email", "bench@zephyrix.test"}, {"password", "bench-password-1"}, {"device_fp", fp}};
    auto issued = auth_read_session_response(*auth_client.call(call));
    if (!issued || !auth_client.run(auth_install_issued(auth, *issued, fp))) {
        std::cerr << "sign-in failed\n";
        return 1;
    }
    const std::string user = issued->user.id;

    const int64_t now = store.now_secs();
    {
        auto s = sync_store_lock(store);
        for (int i = 0; i < 10000; ++i) {
            LocalMediaState m;
            m.media_id = fmt::format("{:032x}", i);
            m.kind = i % 2 ? "movie" : "series_episode";
            m.position_ms = 600000 + i;
            m.duration_ms = 5400000;
            m.title_hint = fmt::format("Titre du film numéro {}", i);
            m.last_played_at = now - i;
            m.updated_at = now - i;
            m.dirty = true;
            s->media_state[m.media_id] = m;
        }
        for (int i = 0; i < 5000; ++i) {
            LocalFavorite f;
            f.media_id = fmt::format("{:032x}", 100000 + i);
            f.kind = "live";
            f.title_hint = fmt::format("Chaîne {}", i);
            f.added_at = now - i;
            f.updated_at = now - i;
            f.dirty = true;
            s->favorites[f.media_id + "|live"] = f;
        }
        for (int i = 0; i < 500; ++i) {
            HistoryDto h;
            h.media_id = fmt::format("{:032x}", i);
            h.kind = "movie";
            h.position_ms = i;
            h.duration_ms = 5400000;
            h.played_at = now - i;
            s->history_outbox.push_back(h);
        }
    }
    if (!sync_store_save(store)) return 1;
    for (int i = 0; i < 10000; ++i) {
        nlohmann::ordered_json r = {{"media_id", fmt::format("{:032x}", i)},
                                    {"kind", "movie"},
                                    {"position_ms", 1},
                                    {"duration_ms", 2},
                                    {"completed", false},
                                    {"last_played_at", now - 100000},
                                    {"updated_at", now - 100000}};
        server.put_media_state(user, r);
    }
    server.set_page_size(1000);

    // What the first pass sends: the first dirty records of each map and the front of the outbox.
    SyncStore before = *sync_store_snapshot(store);
    std::vector<MediaStateDto> media;
    std::vector<FavoriteDto> favorites;
    for (const auto& [_, r] : before.media_state)
        if (r.dirty && media.size() < kSyncPushMediaStates) media.push_back(r);
    for (const auto& [_, r] : before.favorites)
        if (r.dirty && favorites.size() < kSyncPushFavorites) favorites.push_back(r);
    std::vector<HistoryDto> history(before.history_outbox.begin(), before.history_outbox.begin() + kSyncPushHistory);
    const size_t records_json = sync_push_body(media, favorites, history).size();

    int watch = inotify_init1(IN_NONBLOCK);
    inotify_add_watch(watch, (dir / "data").c_str(), IN_CREATE);
    const uint64_t bytes_before = server.bytes_received();
    auto start = Steady::now();
    auto first = auth_client.run(sync_run(engine));
    const double pass_ms = ms_since(start);
    if (!first || !*first) {
        std::cerr << "pass failed\n";
        return 1;
    }
    std::cout << fmt::format("pass_ms={:.1f}\nbytes_sent={}\nrecords_json={}\nstore_writes={}\n", pass_ms,
                             server.bytes_received() - bytes_before, records_json, store_writes(watch));

    int passes = 1;
    start = Steady::now();
    for (;;) {
        SyncStore s = *sync_store_snapshot(store);
        bool dirty = !s.history_outbox.empty();
        for (const auto& [_, r] : s.media_state) dirty |= r.dirty;
        for (const auto& [_, r] : s.favorites) dirty |= r.dirty;
        if (!dirty) break;
        auth_client.run(sync_run(engine));
        ++passes;
    }
    const double backlog_ms = ms_since(start) + pass_ms;
    size_t sent = 0;
    for (const auto& r : account.requests()) {
        if (r.path != "/api/sync/push") continue;
        auto body = nlohmann::json::parse(r.body);
        for (const char* key : {"media_state", "favorites", "history"})
            if (body.contains(key)) sent += body[key].size();
    }
    const size_t unique =
        server.media_states(user).size() + server.favorites(user).size() + server.history(user).size();
    std::cout << fmt::format("backlog_passes={}\nbacklog_ms={:.1f}\nrecords_sent={}\nrecords_unique={}\n", passes,
                             backlog_ms, sent, unique);
    ::close(watch);
    return 0;
}
