#include "sync/engine/sync_engine.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "auth/session_issue.h"
#include "sync/store_updates.h"

namespace zx {

namespace {

// The store's file work on the blocking pool.
Task<Result<void>> load(SyncEngine& engine) {
    auto job = [&store = engine.store()] { return sync_store_load(store); };
    co_return co_await engine.runtime().run_blocking(std::move(job));
}

// `change`: the holding of the store lock whose change the save must write (a change taken back
// makes the save fail).
Task<Result<void>> save(SyncEngine& engine, uint64_t change) {
    auto job = [&store = engine.store(), change] { return sync_store_save(store, change); };
    co_return co_await engine.runtime().run_blocking(std::move(job));
}

Task<Result<SyncStore>> snapshot(SyncEngine& engine) {
    auto job = [&store = engine.store()] { return sync_store_snapshot(store); };
    co_return co_await engine.runtime().run_blocking(std::move(job));
}

// One pass's own values: the login it sends with, the account it started with, its start time
// and its first failure. A pass belongs to the account it started with: when the store is bound
// to another account while a request is out (someone else signed in and a command or a pass of
// theirs took the store), or a renewal brings another account's login, the pass drops what it
// received and writes nothing more, so that nothing of one account reaches another's store.
struct Pass {
    SyncEngine& engine;
    SyncPassLogin login;
    std::string account;
    int64_t start = 0;
    std::optional<std::string> failure;
    bool account_changed = false;
    // This device's id, for the records it sends.
    std::string device_id;

    // The first failure is kept; later ones are dropped.
    void record(std::string text) {
        if (!failure) failure = std::move(text);
    }
    // Under the store lock: whether the store is still this pass's account's.
    bool owns(const SyncStore& store) {
        if (store.state.account_id != account) account_changed = true;
        return !account_changed;
    }
};

// Sends one request made by `send` with the pass's login; a 401 answer renews the login (once
// per pass) and sends the request again once with the new one. A failed renewal leaves the
// 401's own outcome, and so does a renewal that brings another account's login.
template <typename T, typename Send>
Task<SyncResult<T>> with_renewal(Pass& pass, Send send) {
    SyncPassLogin& login = pass.login;
    SyncResult<T> outcome = co_await send(login.credentials);
    if (outcome || outcome.error().kind != SyncError::Kind::Server || outcome.error().status != 401 || login.renewed)
        co_return outcome;
    login.renewed = true;
    auto renewed = co_await auth_renew_session(pass.engine.auth());
    if (!renewed) co_return outcome;
    auto session = auth_session_snapshot(pass.engine.auth());
    if (!session) co_return outcome;
    if (session->user.id != pass.account) {
        pass.account_changed = true;
        co_return outcome;
    }
    login.credentials = {session->access_token, session->install_secret};
    co_return co_await send(login.credentials);
}

// A pulled record goes into `map` under `key` when the key is unknown (and the map has room or
// can make it), when it is newer than the stored one, or when the stored one waits for the
// server's copy (`unconfirmed`); it is stored clean. Its time is brought back to `latest` first.
// Answers whether the store changed.
template <typename Map, typename Record>
bool merge_record(Map& map, const std::string& key, Record record, int64_t latest, size_t quota) {
    record.updated_at = std::min(record.updated_at, latest);
    auto it = map.find(key);
    if (it == map.end()) {
        if (map.size() >= quota && !sync_drop_oldest_clean_tombstone(map)) return false;
    } else if (!it->second.unconfirmed && !(it->second.updated_at < record.updated_at)) {
        return false;
    }
    typename Map::mapped_type local;
    static_cast<Record&>(local) = std::move(record);
    local.dirty = false;
    map.insert_or_assign(key, std::move(local));
    return true;
}

template <typename Local, typename Record>
bool merge_single(std::optional<Local>& slot, Record record, int64_t latest) {
    record.updated_at = std::min(record.updated_at, latest);
    if (slot && !(slot->updated_at < record.updated_at)) return false;
    Local local;
    static_cast<Record&>(local) = std::move(record);
    local.dirty = false;
    slot = std::move(local);
    return true;
}

// Merges one pull page under one holding of the lock; saves when it changed the store. Answers
// false when the store is another account's by now (nothing merged).
Task<Result<bool>> merge_page(Pass& pass, PullResponse page) {
    SyncEngine& engine = pass.engine;
    bool changed = false;
    uint64_t change = 0;
    {
        auto store = sync_store_lock(engine.store());
        change = store.change();
        if (!pass.owns(*store)) co_return false;
        const int64_t latest = engine.store().now_secs() + kSyncClockSkewSecs;
        for (auto& r : page.media_state) {
            std::string key = r.media_id;
            changed |= merge_record(store->media_state, key, std::move(r), latest, kMediaStateQuota);
        }
        for (auto& r : page.favorites) {
            std::string key = favorite_key(r);
            changed |= merge_record(store->favorites, key, std::move(r), latest, kFavoritesQuota);
        }
        if (page.tv_last_channel)
            changed |= merge_single(store->tv_last_channel, std::move(*page.tv_last_channel), latest);
        if (page.prefs) changed |= merge_single(store->prefs, std::move(*page.prefs), latest);
        // Records that did not read are left out and counted; the rest of the page is taken and
        // the cursor goes past them, so that one bad record cannot stop every later pass.
        if (page.skipped > 0) {
            store->state.skipped_records += static_cast<int64_t>(page.skipped);
            changed = true;
        }
    }
    if (changed) {
        if (auto saved = co_await save(engine, change); !saved) co_return saved.take_error();
    }
    co_return true;
}

// A record still waiting for the server's copy after a whole pull: the server holds nothing
// under its key, so it goes out again with the next push.
template <typename Map>
void release_unconfirmed(Map& map) {
    for (auto& [_, r] : map) r.unconfirmed = false;
}

// The pull: pages from the stored cursor until one says no more, at most ten requests.
Task<void> pull(Pass& pass) {
    SyncEngine& engine = pass.engine;
    auto copy = co_await snapshot(engine);
    if (!copy) {
        pass.record(copy.error());
        co_return;
    }
    if (!pass.owns(*copy)) co_return;
    int64_t cursor = copy->state.pull_cursor;
    bool whole = false;
    for (int count = 0;;) {
        auto send = [&engine, cursor](const SyncCredentials& c) {
            return sync_pull_request(engine.client(), c, cursor);
        };
        auto page = co_await with_renewal<PullResponse>(pass, send);
        if (pass.account_changed) co_return;
        if (!page) {
            pass.record(sync_error_code(page.error()));
            co_return;
        }
        const bool more = page->has_more;
        const int64_t next = page->server_cursor;
        auto merged = co_await merge_page(pass, std::move(page).value());
        if (!merged) {
            pass.record(merged.error());
            co_return;
        }
        if (!*merged) co_return;
        cursor = next;
        if (!more) whole = true;
        if (!more || ++count >= kSyncPullRequests) break;
    }
    uint64_t change = 0;
    {
        auto store = sync_store_lock(engine.store());
        change = store.change();
        if (!pass.owns(*store)) co_return;
        store->state.pull_cursor = cursor;
        store->state.last_pull_at = pass.start;
        if (whole) {
            release_unconfirmed(store->media_state);
            release_unconfirmed(store->favorites);
        }
    }
    if (auto saved = co_await save(engine, change); !saved) pass.record(saved.error());
}

// The last channel or the preferences: sent when dirty. The answer is the record the server
// keeps: the stored record, when it is still the one sent, is marked clean when the server kept
// it, and replaced by the server's own (clean) when the server kept another one. Answers the
// store failure that ends the pass, if any.
template <typename Local, typename Put>
Task<std::optional<std::string>> send_single(Pass& pass, std::optional<Local> SyncStore::*member, Put put) {
    using Record = typename Local::Record;
    SyncEngine& engine = pass.engine;
    std::optional<Record> sent;
    {
        auto store = sync_store_lock(engine.store());
        if (!pass.owns(*store)) co_return std::nullopt;
        const auto& slot = (*store).*member;
        if (slot && slot->dirty) sent = static_cast<const Record&>(*slot);
    }
    if (!sent) co_return std::nullopt;
    auto send = [&engine, &sent, put](const SyncCredentials& c) { return put(engine.client(), c, *sent); };
    auto answer = co_await with_renewal<Record>(pass, send);
    if (pass.account_changed) co_return std::nullopt;
    if (!answer) {
        pass.record(sync_error_code(answer.error()));
        co_return std::nullopt;
    }
    uint64_t change = 0;
    {
        auto store = sync_store_lock(engine.store());
        change = store.change();
        if (!pass.owns(*store)) co_return std::nullopt;
        auto& slot = (*store).*member;
        if (slot && static_cast<const Record&>(*slot) == *sent) {
            if (*answer == *sent) {
                slot->dirty = false;
            } else {
                Record kept = std::move(answer).value();
                kept.updated_at = std::min(kept.updated_at, engine.store().now_secs() + kSyncClockSkewSecs);
                Local local;
                static_cast<Record&>(local) = std::move(kept);
                slot = std::move(local);
            }
        }
    }
    if (auto saved = co_await save(engine, change); !saved) co_return saved.error();
    co_return std::nullopt;
}

// After a push that the server answered: the records sent and still stored as sent are marked
// clean when the server applied as many as were sent; otherwise the server kept another record
// under some of their keys, and each waits for the server's copy (`unconfirmed`).
template <typename Map, typename Record, typename Key>
bool settle_sent(Map& map, const std::vector<Record>& sent, uint32_t applied, Key key) {
    const bool all = applied >= sent.size();
    for (const auto& r : sent) {
        auto it = map.find(key(r));
        if (it == map.end() || static_cast<const Record&>(it->second) != r) continue;
        if (all)
            it->second.dirty = false;
        else
            it->second.unconfirmed = true;
    }
    return !all;
}

// The push: nothing on success (or when nothing is to be sent), else the failure to record (a
// code of the client, or a store message).
Task<std::optional<std::string>> push(Pass& pass) {
    SyncEngine& engine = pass.engine;
    std::vector<MediaStateDto> media;
    std::vector<FavoriteDto> favorites;
    std::vector<HistoryDto> history;
    {
        auto store = sync_store_lock(engine.store());
        if (!pass.owns(*store)) co_return std::nullopt;
        for (const auto& [_, r] : store->media_state) {
            if (media.size() >= kSyncPushMediaStates) break;
            if (r.dirty && !r.unconfirmed) media.push_back(r);
        }
        for (const auto& [_, r] : store->favorites) {
            if (favorites.size() >= kSyncPushFavorites) break;
            if (r.dirty && !r.unconfirmed) favorites.push_back(r);
        }
        const auto& outbox = store->history_outbox;
        history.assign(outbox.begin(), outbox.begin() + std::min(outbox.size(), kSyncPushHistory));
    }
    if (media.empty() && favorites.empty() && history.empty()) co_return std::nullopt;

    // A position recorded or removed here signed out names no device, which here says "this
    // device": it goes out naming this one, so that no other device takes it for one of its own.
    // The stored copy stays as it is (what the answer settles is what was stored).
    std::vector<MediaStateDto> outgoing = media;
    for (auto& r : outgoing)
        if (!r.device_id) r.device_id = pass.device_id;
    std::string body = sync_push_body(outgoing, favorites, history);
    auto send = [&engine, &body](const SyncCredentials& c) { return sync_push_request(engine.client(), c, body); };
    auto answer = co_await with_renewal<PushResponse>(pass, send);
    if (pass.account_changed) co_return std::nullopt;
    if (!answer) co_return sync_error_code(answer.error());

    uint64_t change = 0;
    {
        auto store = sync_store_lock(engine.store());
        change = store.change();
        if (!pass.owns(*store)) co_return std::nullopt;
        const PushApplied& applied = answer->applied;
        bool refused = settle_sent(store->media_state, media, applied.media_state,
                                   [](const MediaStateDto& r) { return r.media_id; });
        refused |= settle_sent(store->favorites, favorites, applied.favorites,
                               [](const FavoriteDto& r) { return favorite_key(r); });
        // The server's copies of the refused keys lie anywhere in its history of changes: the
        // pull starts over from the first one.
        if (refused) store->state.pull_cursor = 0;
        // Entries appended or moved meanwhile stay: only the ones sent go, found by content.
        auto& outbox = store->history_outbox;
        for (const auto& sent : history)
            if (auto it = std::find(outbox.begin(), outbox.end(), sent); it != outbox.end()) outbox.erase(it);
        store->state.last_push_at = pass.start;
    }
    if (auto saved = co_await save(engine, change); !saved) co_return saved.error();
    co_return std::nullopt;
}

// The pass itself, once the queue has let it run.
Task<Result<bool>> run_pass(SyncEngine& engine) {
    if (auto loaded = co_await load(engine); !loaded) co_return loaded.take_error();
    auto session = auth_session_snapshot(engine.auth());
    if (!session) co_return false;
    auto bind = [&store = engine.store(), user = session->user.id] { return sync_store_bind_account(store, user); };
    if (auto bound = co_await engine.runtime().run_blocking(std::move(bind)); !bound) co_return bound.take_error();
    auto copy = co_await snapshot(engine);
    if (!copy) co_return copy.take_error();

    Pass pass{engine,
              {{session->access_token, session->install_secret}, false},
              session->user.id,
              0,
              {},
              false,
              record_device_id(session->device_fp)};
    if (!pass.owns(*copy) || !copy->state.share_enabled) co_return false;
    pass.start = engine.store().now_secs();

    if (auto pushed = co_await push(pass)) pass.record(std::move(*pushed));

    auto put_channel = [](SyncHttpClient& client, const SyncCredentials& c, const TvLastChannelDto& r) {
        return sync_put_last_channel(client, c, r);
    };
    if (auto ended = co_await send_single<LocalTvLastChannel>(pass, &SyncStore::tv_last_channel, put_channel))
        co_return make_error(std::move(*ended));
    auto put_prefs = [](SyncHttpClient& client, const SyncCredentials& c, const PrefsDto& r) {
        return sync_put_prefs(client, c, r);
    };
    if (auto ended = co_await send_single<LocalPrefs>(pass, &SyncStore::prefs, put_prefs))
        co_return make_error(std::move(*ended));

    co_await pull(pass);

    uint64_t change = 0;
    {
        auto store = sync_store_lock(engine.store());
        change = store.change();
        // Another account's store: its outcome is its own passes' to write.
        if (!pass.owns(*store)) co_return false;
        store->state.last_error_code = pass.failure;
        store->state.last_error_at = pass.failure ? pass.start : 0;
    }
    if (auto saved = co_await save(engine, change); !saved) co_return saved.take_error();
    co_return !pass.failure;
}

using Batch = SyncEngine::Batch;

void finish(Batch& batch, const Result<bool>& outcome) {
    std::vector<std::function<void(const Result<bool>&)>> waiters;
    {
        std::lock_guard guard(batch.lock);
        batch.outcome = outcome;
        waiters.swap(batch.waiters);
    }
    for (auto& resume : waiters) resume(outcome);
}

Task<Result<bool>> wait_for(std::shared_ptr<Batch> batch) {
    auto executor = co_await boost::asio::this_coro::executor;
    // Named: a capturing lambda made inside the co_await would be destroyed twice by GCC 12.
    auto initiation = [batch, executor](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        auto resume = [shared, executor](const Result<bool>& outcome) {
            boost::asio::post(executor, [shared, outcome] { std::move (*shared)(outcome); });
        };
        std::unique_lock guard(batch->lock);
        if (batch->outcome) {
            auto outcome = *batch->outcome;
            guard.unlock();
            resume(outcome);
            return;
        }
        batch->waiters.push_back(std::move(resume));
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>, void(Result<bool>)>(
        std::move(initiation), boost::asio::use_awaitable);
}

Task<void> run_batch(SyncEngine& engine, std::shared_ptr<Batch> batch);

// After a pass: the callers that asked meanwhile get a pass of their own, or the queue empties.
void hand_off(SyncEngine& engine) {
    std::shared_ptr<Batch> batch;
    {
        std::lock_guard guard(engine.queue_lock());
        batch = std::move(engine.next());
        engine.next().reset();
        engine.next_callers() = 0;
        if (!batch) engine.running() = false;
    }
    if (batch) engine.runtime().spawn(run_batch(engine, std::move(batch)));
}

Task<void> run_batch(SyncEngine& engine, std::shared_ptr<Batch> batch) {
    auto outcome = co_await run_pass(engine);
    hand_off(engine);
    finish(*batch, outcome);
}

}  // namespace

Task<Result<bool>> sync_run(SyncEngine& engine) {
    std::shared_ptr<Batch> batch;
    {
        std::lock_guard guard(engine.queue_lock());
        if (engine.running()) {
            if (!engine.next()) engine.next() = std::make_shared<Batch>();
            batch = engine.next();
            ++engine.next_callers();
        } else {
            engine.running() = true;
        }
    }
    if (batch) co_return co_await wait_for(std::move(batch));
    auto outcome = co_await run_pass(engine);
    hand_off(engine);
    co_return outcome;
}

size_t sync_waiting(SyncEngine& engine) {
    std::lock_guard guard(engine.queue_lock());
    return engine.next_callers();
}

void sync_run_in_background(SyncEngine& engine) {
    engine.runtime().spawn([](SyncEngine& e) -> Task<void> { (void)co_await sync_run(e); }(engine));
}

Task<void> sync_periodic_loop(SyncEngine& engine) {
    Clock& clock = engine.runtime().clock();
    co_await clock.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kSyncFirstDelay));
    (void)co_await sync_run(engine);
    // The ticks fall every period from the end of the first pass; a tick missed while a pass ran
    // is taken at once.
    auto tick = clock.now_monotonic();
    for (;;) {
        tick += kSyncPeriod;
        auto now = clock.now_monotonic();
        if (tick > now) co_await clock.sleep(std::chrono::ceil<std::chrono::milliseconds>(tick - now));
        (void)co_await sync_run(engine);
    }
}

}  // namespace zx
