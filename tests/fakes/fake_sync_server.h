#pragma once
// The sync routes of the account server, added on the origin of a fake account server (the
// standalone `fake-account-server` serves them too):
//
//   POST /api/sync/push              {media_state?, favorites?, history?}: {applied, server_cursor, server_time}
//   PUT  /api/sync/tv/last-channel   one last-channel record: the record the server keeps
//   PUT  /api/sync/prefs             {blob, updated_at}: the preferences the server keeps
//   GET  /api/sync/pull?cursor=N     the changes after N: {server_cursor, server_time, has_more,
//                                    media_state, favorites, tv_last_channel, prefs}
//
// Strict like the real server: each route checks the bearer token's live session and the
// request signature through the account fake (401 otherwise; 401 `token_expired` for a token the
// test has expired), and refuses a body that is not the route's JSON (400). One store per
// account; a record replaces the stored one of its key only with a newer `updated_at`; every
// stored change takes the next value of the account's change cursor, and a pull gives the
// changes after the asked cursor in pages of a settable size, with `has_more`. Messy like real
// data: extra keys in envelopes and records, null optionals, whatever titles were seeded.
//
// Failures on demand: a status with or without an error body, any raw answer, an HTML 404, no
// answer, an oversized body, a 302, and a gate that holds a request until the test opens it (the
// loopback server answers nothing else meanwhile).

#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_account_server.h"

namespace zx::test {

struct FakeSyncFailure {
    enum class Kind {
        Status,     // `status`, with an error body of `code` when it is not empty
        Raw,        // `status` with `body` as it is
        Html404,    // 404 with an HTML page
        Silent,     // read and never answered
        Oversized,  // 200 with a valid envelope of `size` bytes
        Redirect,   // 302 to `location`
        Held,       // the right answer once the gate opens (`open_gate`)
    };
    Kind kind = Kind::Status;
    int status = 500;
    std::string code;
    std::string body;
    size_t size = 6 * 1024 * 1024;
    std::string location;
};

class FakeSyncServer {
public:
    using ojson = nlohmann::ordered_json;

    // Adds the routes to `account`'s server; `account` outlives this object.
    explicit FakeSyncServer(FakeAccountServer& account);
    ~FakeSyncServer();
    FakeSyncServer(const FakeSyncServer&) = delete;
    FakeSyncServer& operator=(const FakeSyncServer&) = delete;

    // Changes per pull page (100 by default).
    void set_page_size(size_t n);
    // Every pull page says `has_more` (a server that never catches up).
    void set_always_more(bool on);

    // Records of an account (by user id, as the account fake names it), stored as changes of the
    // server: each takes the next cursor value.
    void put_media_state(const std::string& user_id, ojson record);
    void put_favorite(const std::string& user_id, ojson record);
    void put_last_channel(const std::string& user_id, ojson record);
    void put_prefs(const std::string& user_id, ojson record);

    // What the server holds for an account.
    std::vector<ojson> media_states(const std::string& user_id) const;
    std::vector<ojson> favorites(const std::string& user_id) const;
    std::vector<ojson> history(const std::string& user_id) const;
    std::optional<ojson> last_channel(const std::string& user_id) const;
    std::optional<ojson> prefs(const std::string& user_id) const;
    int64_t cursor(const std::string& user_id) const;

    // Requests carrying this access token are refused as expired.
    void expire_token(const std::string& access_token);

    // After `after` more requests to `path` (a route path without its query, "*": any sync
    // route), the next `times` fail as `failure` says.
    void fail(const std::string& path, FakeSyncFailure failure, int times = 1, int after = 0);
    // Lets the requests held now go on; requests held later wait for the next call.
    void open_gate();
    // How many requests wait at the gate now.
    int held() const;

    // Sync requests received on `path` ("*": all four routes), and their bytes as received.
    size_t request_count(const std::string& path = "*") const;
    uint64_t bytes_received() const;

private:
    struct Impl;
    // Shared with the routes, which may still run while this object goes.
    std::shared_ptr<Impl> m_impl;
    FakeAccountServer& m_account;
};

}  // namespace zx::test
