#pragma once
// Paired phones and the two request guards of the LAN server.
//
// A paired client is kept in "remote-clients.json" (mode 0600, written whole through the atomic
// write). The file never holds a token itself: its `token` member is the SHA-256 of the token in
// 64 lowercase hex digits, so that a copy of the file lets nobody drive the player. The bearer
// guard hashes the token a request presents and compares digests over their whole length.
//
// Locks: `ClientsStore::lock` guards `file` and `keep_aside`; it is held for short sections that
// never wait (the guard's lookup, a revocation, the copy for the list, the serialisation of a
// save) and never together with the PIN store's lock. `ClientsStore::writing` is taken before
// it, by every change that is written to the file, for the whole change and its write.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/http.h"
#include "util/json.h"
#include "util/result.h"

namespace zx {

inline constexpr std::string_view kClientsFileName = "remote-clients.json";
// Far above what pairing by PIN can ever gather; a larger file is not read.
inline constexpr size_t kClientsMaxBytes = size_t{16} << 20;

struct RemoteClient {
    std::string id;
    std::string name;
    std::string token;  // SHA-256 of the bearer token, 64 lowercase hex digits
    uint64_t paired_at = 0;
    uint64_t last_seen = 0;
    std::string user_agent;
};

struct ClientsFile {
    uint32_t version = 1;
    std::vector<RemoteClient> clients;
};

struct ClientsStore {
    std::filesystem::path path;
    std::mutex lock;
    ClientsFile file;
    // The bytes of a file that could not be read as a list of clients: they are copied aside
    // before the next save replaces the file, so that the phones it held are not lost unseen.
    std::optional<std::string> keep_aside;
    // One change and its write at a time: a write never puts back what another change took out,
    // nor leaves out what it added.
    std::mutex writing;
};

struct LoadedClients {
    ClientsFile file;
    std::optional<std::string> unreadable;  // the bytes of a file that is not a valid list
};

// The clients of "remote-clients.json" in `folder`: a missing file or one that is not a valid
// list gives the empty list of version 1; a file that cannot be read (not a regular file, larger
// than `kClientsMaxBytes`, refused by the system), or is not UTF-8 text, fails with
// "Lecture remote-clients.json : " and the reason.
Result<LoadedClients> remote_clients_load(const std::filesystem::path& folder);
// The file's text: two-space indentation, keys in their fixed order, no trailing line break.
std::string remote_clients_text(const ClientsFile& file);
// Reads a file's text; nothing when it is not a valid list of clients.
std::optional<ClientsFile> remote_clients_parse(std::string_view text);
// Writes the whole store. A file that could not be read is first copied to
// "remote-clients.json.corrupt-<unix seconds>"; when that copy fails, nothing is written. A
// list whose text would pass `kClientsMaxBytes` is not written ("remote-clients.json
// dépasserait 16777216 octets : modification refusée").
Result<void> remote_clients_save(ClientsStore& store, int64_t now_secs);

// What a change does to the paired phones held in memory when its save fails.
enum class UnsavedChange {
    // Nothing: the list stays as it was (a pairing, whose phone is told it failed).
    Undone,
    // Made all the same, and written by the next save that succeeds (a revocation: the phone
    // the user cut off stays cut off).
    Kept,
};
// Applies `change` to the list and saves it, as one step against other changes. `change` may run
// twice (on a copy, then on the list once the copy is written): it must pick its clients by
// what a request cannot change (id, pairing time).
Result<void> remote_clients_change(ClientsStore& store, int64_t now_secs,
                                   const std::function<void(ClientsFile&)>& change, UnsavedChange unsaved);

// What the desktop's list shows of a client: never its token.
json remote_client_info_json(const RemoteClient& client);
// The list in stored order.
json remote_clients_list(ClientsStore& store);

// `n` bytes of the system's secure random source as 2n lowercase hex digits.
std::string remote_random_hex(size_t n);
// What the file keeps of a token.
std::string remote_token_digest(std::string_view token);

// The guards' refusals; both run before the route's method is checked.
inline constexpr std::string_view kAuthRequired = "Authentification requise";
inline constexpr std::string_view kTokenInvalid = "Token invalide";
inline constexpr std::string_view kCrossSiteRefused = "Origine cross-site refusée.";
inline constexpr std::string_view kHostRefused = "Hôte non autorisé.";

// The header's value when it is present and only visible ASCII or tabs, else nothing.
std::optional<std::string_view> remote_visible_header(const http::fields& fields, http::field name);

// Refuses (403) a request whose Origin is present and is not "http://" followed by its Host.
std::optional<RemoteResponse> remote_origin_guard(const http::fields& fields);
// Refuses (401) a request without the bearer token of a paired client; on a match the client's
// `last_seen` becomes `now_secs` (in memory only), and its id is written to `client_id` when
// one is given.
std::optional<RemoteResponse> remote_auth_guard(const http::fields& fields, ClientsStore& store, uint64_t now_secs,
                                                std::string* client_id = nullptr);
// Refuses (403) a request whose Host names anything but an IP literal (IPv4, or IPv6 in
// brackets, with an optional port) or "localhost": a page of another site whose name was made
// to resolve to this computer (DNS rebinding) must not reach the server. No Host passes.
std::optional<RemoteResponse> remote_host_guard(const http::fields& fields);

}  // namespace zx
