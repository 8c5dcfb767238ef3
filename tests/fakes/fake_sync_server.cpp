/*
 * Adds the sync API to the HTTP server of a FakeAccountServer, with its data kept in memory per
 * user. A request first passes the expired-token check and the account server's authorization,
 * then an armed failure may replace or hold its answer, and otherwise it reaches push, a
 * single-record PUT or pull. Every stored change takes the next value of the account's cursor, and
 * pull hands out changes in that order. One mutex guards all of this state, including what tests
 * seed, read and arm from their own threads.
 */
#include "fakes/fake_sync_server.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <variant>

namespace zx::test {

namespace {

using ojson = nlohmann::ordered_json;

// Used to register the handlers and to tell sync requests from the account server's other traffic
// when counting.
const std::vector<std::string> kRoutes = {"/api/sync/push", "/api/sync/tv/last-channel", "/api/sync/prefs",
                                          "/api/sync/pull"};

int64_t system_now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Common to successes and errors, which differ in status and in the envelope put in `body`.
TestResponse json_answer(int status, const ojson& body) {
    TestResponse r;
    r.status = status;
    r.body = body.dump();
    r.content_type = "application/json";
    return r;
}

// A success with the extra keys a real server adds.
TestResponse ok(const ojson& data) {
    ojson body = ojson::object();
    body["ok"] = true;
    body["data"] = data;
    body["error"] = nullptr;
    body["request_id"] = "req_" + std::to_string(system_now());
    return json_answer(200, body);
}

// The error form of the envelope: `ok` false, `data` null, and an `error` object with a code for
// programs and a detail for people.
TestResponse fail_with(int status, const std::string& code, const std::string& detail) {
    ojson body = ojson::object();
    body["ok"] = false;
    body["data"] = nullptr;
    body["error"] = ojson{{"code", code}, {"detail", detail}};
    return json_answer(status, body);
}

// The contains() test comes first because operator[] on a const JSON object requires the key to
// exist. A key that is there but null counts as missing.
bool has_string(const ojson& r, const char* key) { return r.contains(key) && r[key].is_string(); }
bool has_integer(const ojson& r, const char* key) { return r.contains(key) && r[key].is_number_integer(); }

// A record stored with the change cursor value it took.
struct Stored {
    ojson record;
    int64_t seq = 0;
};

// One user's data. All kinds share `cursor`, which grows by one per stored change, so a `seq` is
// unique within the account. Replacing a record gives it a new `seq`, and pull then reports it
// once, at its latest position. History takes no cursor value and is not part of pull.
struct Account {
    std::map<std::string, Stored> media;      // by media id
    std::map<std::string, Stored> favorites;  // by media id "|" kind
    std::optional<Stored> last_channel;
    std::optional<Stored> prefs;
    std::vector<ojson> history;
    int64_t cursor = 0;
};

// A failure waiting for requests on `path`, or on any sync route with "*".
struct Armed {
    std::string path;
    FakeSyncFailure failure;
    // How many more requests it applies to; the entry is removed when this runs out.
    int left = 0;
    int skip = 0;  // matching requests let through first
};

// The record as the server sends it back: with a key of its own and the optionals it lacks as
// null, like a server that serialises every column.
ojson messy(const ojson& record, const std::vector<const char*>& optionals, int64_t seq) {
    ojson out = record;
    for (const char* key : optionals)
        if (!out.contains(key)) out[key] = nullptr;
    out["server_seq"] = seq;
    return out;
}

}  // namespace

// Held through a shared_ptr by the server object and by every route handler, so it outlives
// whichever goes first.
struct FakeSyncServer::Impl {
    mutable std::mutex lock;  // everything below
    std::map<std::string, Account> accounts;
    std::set<std::string> expired;
    std::deque<Armed> armed;
    size_t page_size = 100;
    bool always_more = false;
    // Waited on by Held requests; signalled by open_gate() and by the destructor.
    std::condition_variable gate_changed;
    int held = 0;
    // A count instead of a flag: a waiting request compares it with the value it saw on arrival,
    // so an opening frees those already waiting and not later ones.
    uint64_t gate_openings = 0;
    bool closing = false;  // every request goes through

    // Stores `record` under `key` when it is newer than the stored one.
    static bool store(std::map<std::string, Stored>& map, Account& account, const std::string& key, ojson record) {
        auto it = map.find(key);
        if (it != map.end() && it->second.record["updated_at"].get<int64_t>() >= record["updated_at"].get<int64_t>())
            return false;
        map[key] = Stored{std::move(record), ++account.cursor};
        return true;
    }
    // The same rule for the kinds with one record per account; an empty slot accepts any record.
    static bool store_single(std::optional<Stored>& slot, Account& account, ojson record) {
        if (slot && slot->record["updated_at"].get<int64_t>() >= record["updated_at"].get<int64_t>()) return false;
        slot = Stored{std::move(record), ++account.cursor};
        return true;
    }

    // Stores a batch and answers with how many records of each kind were applied; those that lost
    // against a newer stored one are not counted.
    TestResponse push(Account& account, const TestRequest& req) {
        // With exceptions turned off, bad JSON gives a discarded value, which is not an object and
        // so is answered with 400 like any other wrong type.
        auto body = ojson::parse(req.body, nullptr, false);
        if (!body.is_object()) return fail_with(400, "invalid_body", "corps JSON invalide");
        for (const auto& [key, value] : body.items())
            if ((key == "media_state" || key == "favorites" || key == "history") && !value.is_array())
                return fail_with(400, "invalid_body", key);
        uint32_t media = 0, favorites = 0, history = 0;
        // Both lists are checked in full before anything is stored, so a refused push leaves the
        // account as it was.
        for (const auto& r : body.value("media_state", ojson::array())) {
            if (!r.is_object() || !has_string(r, "media_id") || !has_string(r, "kind") || !has_integer(r, "updated_at"))
                return fail_with(400, "invalid_media_state", "enregistrement invalide");
        }
        for (const auto& r : body.value("favorites", ojson::array())) {
            if (!r.is_object() || !has_string(r, "media_id") || !has_string(r, "kind") || !has_integer(r, "updated_at"))
                return fail_with(400, "invalid_favorite", "enregistrement invalide");
        }
        for (const auto& r : body.value("media_state", ojson::array()))
            media += store(account.media, account, r["media_id"], r);
        // The kind is part of the key, so one media id can be a favourite under two kinds.
        for (const auto& r : body.value("favorites", ojson::array()))
            favorites += store(account.favorites, account,
                               r["media_id"].get<std::string>() + "|" + r["kind"].get<std::string>(), r);
        // History entries are appended without checks or comparison, so sending the same one twice
        // stores it twice.
        for (const auto& r : body.value("history", ojson::array())) {
            account.history.push_back(r);
            ++history;
        }
        ojson applied = ojson::object();
        applied["media_state"] = media;
        applied["favorites"] = favorites;
        if (history > 0) applied["history"] = history;  // sometimes absent
        // `server_cursor` already covers the changes made by this very push.
        return ok(ojson{{"applied", applied}, {"server_cursor", account.cursor}, {"server_time", system_now()}});
    }

    // Handles the last channel and the prefs, which differ in the slot and in the string key they
    // require.
    TestResponse put_single(std::optional<Stored>& slot, Account& account, const TestRequest& req,
                            const char* required) {
        auto body = ojson::parse(req.body, nullptr, false);
        if (!body.is_object() || !has_string(body, required) || !has_integer(body, "updated_at"))
            return fail_with(400, "invalid_body", "corps JSON invalide");
        store_single(slot, account, body);
        // Answers with what is stored now: a request older than the stored record gets the newer
        // one back. The slot is filled in either case, so reading it is valid.
        return ok(slot->record);
    }

    // Sends the changes made after the client's cursor, one page at a time. With 250 changes
    // numbered 1 to 250 and pages of 100, cursor 0 gets 1 to 100 with `server_cursor` 100 and
    // `has_more` true, cursor 100 gets 101 to 200, and cursor 200 gets the last 50 with `has_more`
    // false.
    TestResponse pull(Account& account, const TestRequest& req) {
        const std::string text = req.param("cursor");
        int64_t after = 0;
        try {
            size_t used = 0;
            after = std::stoll(text, &used);
            // stoll stops at the first character that is not a digit, so "12abc" would pass as 12
            // without this. An empty or too large cursor makes stoll throw by itself, and both
            // cases end in the same 400.
            if (used != text.size()) throw std::invalid_argument("cursor");
        } catch (const std::exception&) {
            return fail_with(400, "invalid_cursor", "curseur invalide");
        }
        // Every change after the cursor, in cursor order.
        struct Change {
            int64_t seq;
            int what;  // 0 media, 1 favourite, 2 last channel, 3 prefs
            // Points into the account, which cannot change while the caller holds the lock.
            const ojson* record;
        };
        std::vector<Change> changes;
        for (const auto& [_, s] : account.media)
            if (s.seq > after) changes.push_back({s.seq, 0, &s.record});
        for (const auto& [_, s] : account.favorites)
            if (s.seq > after) changes.push_back({s.seq, 1, &s.record});
        if (account.last_channel && account.last_channel->seq > after)
            changes.push_back({account.last_channel->seq, 2, &account.last_channel->record});
        if (account.prefs && account.prefs->seq > after)
            changes.push_back({account.prefs->seq, 3, &account.prefs->record});
        // The maps are ordered by key, so the changes have to be sorted by `seq` before cutting
        // the page; otherwise the page's cursor would skip changes left out of it.
        std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) { return a.seq < b.seq; });
        const bool more = changes.size() > page_size;
        if (more) changes.resize(page_size);

        ojson data = ojson::object();
        // A page ends at its last change, so the next pull resumes right after it. With nothing to
        // send, the client's cursor is not moved back even if it is ahead of the account's.
        data["server_cursor"] = changes.empty() ? std::max(after, account.cursor) : changes.back().seq;
        data["server_time"] = system_now();
        // set_always_more() keeps this true even on empty pages, to see whether a client stops
        // asking by itself.
        data["has_more"] = more || always_more;
        ojson media = ojson::array(), favorites = ojson::array();
        // Each kind shows absence in its own way: the last channel is null, favourites are an
        // empty array, and `media_state` and `prefs` are left out. A client has to cope with all
        // of them.
        data["tv_last_channel"] = nullptr;
        for (const auto& c : changes) {
            if (c.what == 0)
                media.push_back(messy(*c.record, {"series_id", "title_hint", "device_id"}, c.seq));
            else if (c.what == 1)
                favorites.push_back(messy(*c.record, {"title_hint", "year_hint"}, c.seq));
            else if (c.what == 2)
                data["tv_last_channel"] = messy(*c.record, {"name_hint"}, c.seq);
            else
                data["prefs"] = *c.record;
        }
        if (!media.empty()) data["media_state"] = media;  // absent when empty
        data["favorites"] = favorites;
        data["tombstones_purged_before"] = 0;
        return ok(data);
    }

    // Matches path and method together; a known path with another method falls through to 405.
    TestResponse route(Account& account, const TestRequest& req) {
        if (req.path == "/api/sync/push" && req.method == "POST") return push(account, req);
        if (req.path == "/api/sync/tv/last-channel" && req.method == "PUT")
            return put_single(account.last_channel, account, req, "channel_id");
        if (req.path == "/api/sync/prefs" && req.method == "PUT")
            return put_single(account.prefs, account, req, "blob");
        if (req.path == "/api/sync/pull" && req.method == "GET") return pull(account, req);
        return fail_with(405, "method_not_allowed", req.method + " " + req.path);
    }

    // Finds the failure for this request, in the order they were armed. Armed with 2 requests to
    // skip and 1 to fail, an entry lets two matching requests by, fails the third and is removed.
    std::optional<FakeSyncFailure> take_failure(const std::string& path) {
        for (auto it = armed.begin(); it != armed.end(); ++it) {
            if (it->path != "*" && it->path != path) continue;
            if (it->skip > 0) {
                --it->skip;
                // Goes on with the next entry, so a request let through by one failure can still
                // be caught by a later one.
                continue;
            }
            // Copied first because erase() destroys the entry; returning right after also avoids
            // using the invalidated iterator.
            FakeSyncFailure f = it->failure;
            if (--it->left <= 0) armed.erase(it);
            return f;
        }
        return std::nullopt;
    }

    // The answer to a request whose account is known.
    TestResponse answer(const std::string& user_id, const TestRequest& req, std::unique_lock<std::mutex>& guard) {
        auto failure = take_failure(req.path);
        if (!failure) return route(accounts[user_id], req);
        using K = FakeSyncFailure::Kind;
        switch (failure->kind) {
        case K::Status: {
            // With a code the answer is a regular JSON error; without one it has just the status
            // and an empty body.
            if (!failure->code.empty()) return fail_with(failure->status, failure->code, "panne simulée");
            TestResponse r;
            r.status = failure->status;
            r.body.clear();
            return r;
        }
        case K::Raw: {
            TestResponse r;
            r.status = failure->status;
            r.body = failure->body;
            r.content_type = "application/json";
            return r;
        }
        case K::Html404: {
            TestResponse r;
            r.status = 404;
            r.content_type = "text/html";
            r.body = "<html><head><title>404 Not Found</title></head><body><h1>404 Not Found</h1></body></html>";
            return r;
        }
        case K::Silent: {
            TestResponse r;
            // Far longer than a client is expected to wait, so its own timeout has to end the
            // request.
            r.delay_before = std::chrono::hours(1);
            return r;
        }
        case K::Oversized: {
            std::string head = R"({"ok":true,"data":")", tail = R"("})";
            TestResponse r;
            r.content_type = "application/json";
            // Pads with 'x' so that the body is valid JSON of exactly `size` bytes: the head has
            // 19 and the tail 2, so a size of 1000 takes 979. The size must be at least 21.
            r.body = head + std::string(failure->size - head.size() - tail.size(), 'x') + tail;
            return r;
        }
        case K::Redirect: {
            TestResponse r;
            r.status = 302;
            r.headers.emplace_back("Location", failure->location);
            return r;
        }
        case K::Held: {
            ++held;
            const uint64_t arrived = gate_openings;
            // Releases the lock while waiting, so other requests and the test itself go on. The
            // request is then handled normally, against the data as it is after the wait.
            gate_changed.wait(guard, [this, arrived] { return closing || gate_openings != arrived; });
            --held;
            return route(accounts[user_id], req);
        }
        }
        return route(accounts[user_id], req);
    }
};

// The handlers stay registered on the account server after this object is gone, so they capture
// the shared Impl and not `this`.
FakeSyncServer::FakeSyncServer(FakeAccountServer& account) : m_impl(std::make_shared<Impl>()), m_account(account) {
    std::shared_ptr<Impl> impl = m_impl;
    FakeAccountServer* accounts = &account;
    for (const auto& path : kRoutes)
        account.http().route(path, [impl, accounts](const TestRequest& req) {
            {
                std::string auth = req.header("Authorization");
                std::lock_guard guard(impl->lock);
                // Checked before the account server sees the request, so a token it would still
                // accept can be made to look expired. The 7 is the length of "Bearer ". Such a
                // request does not use up an armed failure.
                if (auth.starts_with("Bearer ") && impl->expired.count(auth.substr(7)))
                    return fail_with(401, "token_expired", "exp passed");
            }
            // Gives either the user's id or the refusal to send back. It runs without this
            // server's lock, which is taken again below.
            auto who = accounts->authorize_signed(req);
            if (auto* refused = std::get_if<TestResponse>(&who)) return std::move(*refused);
            std::unique_lock guard(impl->lock);
            return impl->answer(std::get<std::string>(who), req, guard);
        });
}

// Wakes the held requests and keeps later ones from waiting, so that no handler stays blocked on a
// gate nobody can open any more.
FakeSyncServer::~FakeSyncServer() {
    std::lock_guard guard(m_impl->lock);
    m_impl->closing = true;
    m_impl->gate_changed.notify_all();
}

// At least 1: with 0, pull would cut every change from the page and still report the account's
// latest cursor, so the client would lose them.
void FakeSyncServer::set_page_size(size_t n) {
    std::lock_guard guard(m_impl->lock);
    m_impl->page_size = std::max<size_t>(n, 1);
}

void FakeSyncServer::set_always_more(bool on) {
    std::lock_guard guard(m_impl->lock);
    m_impl->always_more = on;
}

// Seeds a record as if another device had sent it. The put_ functions replace what is stored
// without comparing `updated_at`, and take a new cursor value so that the next pull sees the
// change. The record still needs an integer `updated_at`, which later pushes are compared with.
void FakeSyncServer::put_media_state(const std::string& user_id, ojson record) {
    std::lock_guard guard(m_impl->lock);
    Account& a = m_impl->accounts[user_id];
    // Read before the record is moved from on the next line.
    std::string key = record["media_id"].get<std::string>();
    a.media[key] = Stored{std::move(record), ++a.cursor};
}

void FakeSyncServer::put_favorite(const std::string& user_id, ojson record) {
    std::lock_guard guard(m_impl->lock);
    Account& a = m_impl->accounts[user_id];
    // Has to be built like the key in push(), or a pushed favourite would not replace the seeded
    // one.
    std::string key = record["media_id"].get<std::string>() + "|" + record["kind"].get<std::string>();
    a.favorites[key] = Stored{std::move(record), ++a.cursor};
}

void FakeSyncServer::put_last_channel(const std::string& user_id, ojson record) {
    std::lock_guard guard(m_impl->lock);
    Account& a = m_impl->accounts[user_id];
    a.last_channel = Stored{std::move(record), ++a.cursor};
}

void FakeSyncServer::put_prefs(const std::string& user_id, ojson record) {
    std::lock_guard guard(m_impl->lock);
    Account& a = m_impl->accounts[user_id];
    a.prefs = Stored{std::move(record), ++a.cursor};
}

// The records as stored, in order of media id and without what messy() adds. The readers use
// find(), so asking about an unknown user does not create an account.
std::vector<nlohmann::ordered_json> FakeSyncServer::media_states(const std::string& user_id) const {
    std::lock_guard guard(m_impl->lock);
    std::vector<ojson> out;
    if (auto it = m_impl->accounts.find(user_id); it != m_impl->accounts.end())
        for (const auto& [_, s] : it->second.media) out.push_back(s.record);
    return out;
}

// Ordered by the "id|kind" key, not by when they were added.
std::vector<nlohmann::ordered_json> FakeSyncServer::favorites(const std::string& user_id) const {
    std::lock_guard guard(m_impl->lock);
    std::vector<ojson> out;
    if (auto it = m_impl->accounts.find(user_id); it != m_impl->accounts.end())
        for (const auto& [_, s] : it->second.favorites) out.push_back(s.record);
    return out;
}

// In the order received, duplicates included.
std::vector<nlohmann::ordered_json> FakeSyncServer::history(const std::string& user_id) const {
    std::lock_guard guard(m_impl->lock);
    auto it = m_impl->accounts.find(user_id);
    return it == m_impl->accounts.end() ? std::vector<ojson>() : it->second.history;
}

std::optional<nlohmann::ordered_json> FakeSyncServer::last_channel(const std::string& user_id) const {
    std::lock_guard guard(m_impl->lock);
    auto it = m_impl->accounts.find(user_id);
    if (it == m_impl->accounts.end() || !it->second.last_channel) return std::nullopt;
    return it->second.last_channel->record;
}

std::optional<nlohmann::ordered_json> FakeSyncServer::prefs(const std::string& user_id) const {
    std::lock_guard guard(m_impl->lock);
    auto it = m_impl->accounts.find(user_id);
    if (it == m_impl->accounts.end() || !it->second.prefs) return std::nullopt;
    return it->second.prefs->record;
}

// The value of the account's latest change; 0 for an unknown user, the same as for an account
// without changes.
int64_t FakeSyncServer::cursor(const std::string& user_id) const {
    std::lock_guard guard(m_impl->lock);
    auto it = m_impl->accounts.find(user_id);
    return it == m_impl->accounts.end() ? 0 : it->second.cursor;
}

// Affects the sync routes alone; the account server is not told.
void FakeSyncServer::expire_token(const std::string& access_token) {
    std::lock_guard guard(m_impl->lock);
    m_impl->expired.insert(access_token);
}

// Lets `after` matching requests by, then fails the next `times`. Several failures can be armed at
// once, and the earliest matching one is used first.
void FakeSyncServer::fail(const std::string& path, FakeSyncFailure failure, int times, int after) {
    std::lock_guard guard(m_impl->lock);
    m_impl->armed.push_back({path, std::move(failure), times, after});
}

// Frees every request held at this moment; one that arrives afterwards waits for the next opening.
void FakeSyncServer::open_gate() {
    std::lock_guard guard(m_impl->lock);
    ++m_impl->gate_openings;
    m_impl->gate_changed.notify_all();
}

// How many requests are waiting at the gate, so a test can tell that one has arrived before it
// acts.
int FakeSyncServer::held() const {
    std::lock_guard guard(m_impl->lock);
    return m_impl->held;
}

// Counts in the account server's own request log, whatever the method. "*" means all the sync
// routes, leaving out the account server's other paths.
size_t FakeSyncServer::request_count(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : m_account.requests())
        if (path == "*" ? std::find(kRoutes.begin(), kRoutes.end(), r.path) != kRoutes.end() : r.path == path) ++n;
    return n;
}

// Adds up the logged size of the requests to the sync routes only.
uint64_t FakeSyncServer::bytes_received() const {
    uint64_t n = 0;
    for (const auto& r : m_account.requests())
        if (std::find(kRoutes.begin(), kRoutes.end(), r.path) != kRoutes.end()) n += r.bytes;
    return n;
}

}  // namespace zx::test
