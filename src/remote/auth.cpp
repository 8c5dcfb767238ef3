/*
 * Keeps the list of paired clients on disk and in memory, and decides whether a request to the LAN
 * server may go on. Loading turns the file's text into a `ClientsFile`, strictly: one bad field
 * refuses the whole record. Saves and changes serialise the list under `store.lock` but write the
 * file under `store.writing` alone, so a request's lookup does not wait for the disk. The guards
 * return a ready refusal, or nothing when the request passes; the bearer guard reads that same
 * list and updates `last_seen` in it.
 */
#include "remote/auth.h"

#include <fmt/format.h>
#include <sodium.h>

#include <boost/asio/ip/address.hpp>
#include <limits>

#include "util/ascii.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/state_file.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

// --- The file ---------------------------------------------------------------------------------

namespace {

std::optional<uint64_t> read_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer() && v.get<int64_t>() >= 0) return static_cast<uint64_t>(v.get<int64_t>());
    return std::nullopt;
}

// Any missing or mistyped member refuses the client, with one exception: `user_agent` may be
// absent and then stays empty, though a null or a number there refuses too. Members with other
// names are ignored.
std::optional<RemoteClient> read_client(const json& v) {
    if (!v.is_object()) return std::nullopt;
    RemoteClient c;
    for (const auto* key : {"id", "name", "token"}) {
        auto it = v.find(key);
        if (it == v.end() || !it->is_string()) return std::nullopt;
    }
    c.id = v["id"].get<std::string>();
    c.name = v["name"].get<std::string>();
    c.token = v["token"].get<std::string>();
    auto paired = v.find("paired_at");
    auto seen = v.find("last_seen");
    if (paired == v.end() || seen == v.end()) return std::nullopt;
    auto paired_at = read_u64(*paired);
    auto last_seen = read_u64(*seen);
    if (!paired_at || !last_seen) return std::nullopt;
    c.paired_at = *paired_at;
    c.last_seen = *last_seen;
    if (auto ua = v.find("user_agent"); ua != v.end()) {
        if (!ua->is_string()) return std::nullopt;
        c.user_agent = ua->get<std::string>();
    }
    return c;
}

// A missing `version` refuses the record, but a missing `clients` means an empty list. A version
// must fit in 32 bits: 4294967295 is read, 4294967296 is not.
std::optional<ClientsFile> read_record(const json* version, const json* clients) {
    if (!version) return std::nullopt;
    auto v = read_u64(*version);
    if (!v || *v > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    ClientsFile file;
    file.version = static_cast<uint32_t>(*v);
    if (clients) {
        if (!clients->is_array()) return std::nullopt;
        for (const json& c : *clients) {
            auto client = read_client(c);
            // One bad client refuses the whole list instead of being skipped: a shortened list
            // would look valid, and the next save would drop that client with no copy set aside.
            if (!client) return std::nullopt;
            file.clients.push_back(std::move(*client));
        }
    }
    return file;
}

}  // namespace

std::optional<ClientsFile> remote_clients_parse(std::string_view text) {
    auto parsed = parse_json_strict(text);
    // A key written twice leaves it open which value counts, so such a text is refused like one
    // that does not parse.
    if (!parsed || !parsed->duplicated_under.empty()) return std::nullopt;
    const json& doc = parsed->value;
    if (doc.is_object()) {
        auto version = doc.find("version");
        auto clients = doc.find("clients");
        return read_record(version == doc.end() ? nullptr : &*version, clients == doc.end() ? nullptr : &*clients);
    }
    // The record may also be written as [version, clients] (the list may be missing).
    if (doc.is_array() && !doc.empty() && doc.size() <= 2)
        return read_record(&doc[0], doc.size() == 2 ? &doc[1] : nullptr);
    return std::nullopt;
}

Result<LoadedClients> remote_clients_load(const fs::path& folder) {
    // Read like every state file: a FIFO or a device in its place answers at once instead of
    // holding the remote's start (and the lock it runs under) for ever.
    StateFileText read = state_file_read(folder / kClientsFileName, kClientsMaxBytes);
    if (read.status == StateFileStatus::Missing) return LoadedClients{};
    if (read.status != StateFileStatus::Read)
        return make_error(fmt::format("Lecture {} : {}", kClientsFileName, read.error));
    // Text that is not UTF-8 fails the load, unlike text that is merely not a valid list, which
    // comes back below with an empty list.
    if (utf8_first_invalid(read.text))
        return make_error(fmt::format("Lecture {} : stream did not contain valid UTF-8", kClientsFileName));
    auto file = remote_clients_parse(read.text);
    // The bytes go back with the empty list; by them a caller can tell a damaged file from a
    // missing one, which gives neither clients nor bytes.
    if (!file) return LoadedClients{ClientsFile{}, std::move(read.text)};
    return LoadedClients{std::move(*file), std::nullopt};
}

std::string remote_clients_text(const ClientsFile& file) {
    json clients = json::array();
    for (const RemoteClient& c : file.clients) {
        json entry;
        entry["id"] = c.id;
        entry["name"] = c.name;
        entry["token"] = c.token;
        entry["paired_at"] = c.paired_at;
        entry["last_seen"] = c.last_seen;
        entry["user_agent"] = c.user_agent;
        clients.push_back(std::move(entry));
    }
    json doc;
    doc["version"] = file.version;
    doc["clients"] = std::move(clients);
    return doc.dump(2);
}

namespace {

// The JSON library throws when a string to be written is not valid UTF-8; the exception becomes an
// ordinary error here, before anything has touched the disk.
Result<std::string> clients_text(const ClientsFile& file) {
    try {
        return remote_clients_text(file);
    } catch (const json::exception& e) {
        return make_error(fmt::format("Sérialisation {} : {}", kClientsFileName, e.what()));
    }
}

// Writes `text` as the file, under `writing`.
Result<void> write_clients(ClientsStore& store, const std::string& text, const std::optional<std::string>& aside,
                           int64_t now_secs) {
    // A larger file would keep the remote control from starting at all.
    ZX_TRY_VOID(state_file_check_size(kClientsFileName, text.size(), kClientsMaxBytes));
    if (aside) {
        // The copy comes first and its failure returns at once, so the old file is still in place.
        // A negative time is written as 0: -5 gives a name ending in "corrupt-0".
        const fs::path copy =
            store.path.parent_path() / fmt::format("{}.corrupt-{}", kClientsFileName, std::max<int64_t>(now_secs, 0));
        ZX_TRY_VOID(storage_write_atomic(copy, *aside));
        // The bytes are forgotten only once their copy exists, so a failed copy is tried again by
        // the next save. The lock is taken for this reset alone, not during the disk writes.
        std::lock_guard lock(store.lock);
        store.keep_aside.reset();
    }
    return storage_write_atomic(store.path, text);
}

// The caller must hold `store.writing`. The text and the bytes to set aside are taken under one
// hold of `store.lock`, which is released before the write starts.
Result<void> save_locked(ClientsStore& store, int64_t now_secs) {
    std::optional<std::string> aside;
    const std::string text = ZX_TRY([&] {
        std::lock_guard lock(store.lock);
        aside = store.keep_aside;
        return clients_text(store.file);
    }());
    return write_clients(store, text, aside, now_secs);
}

}  // namespace

Result<void> remote_clients_save(ClientsStore& store, int64_t now_secs) {
    std::lock_guard writing(store.writing);
    return save_locked(store, now_secs);
}

Result<void> remote_clients_change(ClientsStore& store, int64_t now_secs,
                                   const std::function<void(ClientsFile&)>& change, UnsavedChange unsaved) {
    std::lock_guard writing(store.writing);
    if (unsaved == UnsavedChange::Kept) {
        {
            std::lock_guard lock(store.lock);
            change(store.file);
        }
        // A failed save returns its error with the change still in memory; any later save
        // serialises the list as it then stands and so carries the change along.
        return save_locked(store, now_secs);
    }
    // Written from a copy: the list in memory changes only once the file holds the change.
    ClientsFile copy;
    std::optional<std::string> aside;
    {
        std::lock_guard lock(store.lock);
        copy = store.file;
        aside = store.keep_aside;
    }
    // Runs on the copy with `store.lock` free. If the serialisation or the write below fails, the
    // function returns before the list in memory has been touched.
    change(copy);
    const std::string text = ZX_TRY(clients_text(copy));
    ZX_TRY_VOID(write_clients(store, text, aside, now_secs));
    // Meanwhile only the times a client was last seen may have changed; the change itself
    // picks the same clients again.
    std::lock_guard lock(store.lock);
    // The change is applied again instead of assigning the copy, which would put old times back: a
    // client whose `last_seen` went from 100 to 200 during the write would return to 100. The file
    // keeps 100 until the next save.
    change(store.file);
    return {};
}

json remote_client_info_json(const RemoteClient& c) {
    json info;
    info["id"] = c.id;
    info["name"] = c.name;
    info["pairedAt"] = c.paired_at;
    info["lastSeen"] = c.last_seen;
    info["userAgent"] = c.user_agent;
    return info;
}

json remote_clients_list(ClientsStore& store) {
    json list = json::array();
    std::lock_guard lock(store.lock);
    for (const RemoteClient& c : store.file.clients) list.push_back(remote_client_info_json(c));
    return list;
}

std::string remote_random_hex(size_t n) {
    std::string bytes(n, '\0');
    randombytes_buf(bytes.data(), n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    // Each byte must be read as unsigned, since a negative value would index outside `kHex`. 0xa7
    // gives "a7": the high half first, then the low half.
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 0x0f];
    }
    return out;
}

std::string remote_token_digest(std::string_view token) { return sha256_hex(token); }

// --- The guards -------------------------------------------------------------------------------

std::optional<std::string_view> remote_visible_header(const http::fields& fields, http::field name) {
    // The view returned points into `fields`, so it must not be used after the request's fields
    // are gone or changed.
    auto it = fields.find(name);
    if (it == fields.end()) return std::nullopt;
    std::string_view value(it->value().data(), it->value().size());
    for (unsigned char c : value)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
    return value;
}

std::optional<RemoteResponse> remote_origin_guard(const http::fields& fields) {
    auto origin = remote_visible_header(fields, http::field::origin);
    if (!origin) return std::nullopt;
    const std::string_view host = remote_visible_header(fields, http::field::host).value_or("");
    if (*origin == fmt::format("http://{}", host)) return std::nullopt;
    return remote_text_response(http::status::forbidden, kCrossSiteRefused);
}

std::optional<RemoteResponse> remote_auth_guard(const http::fields& fields, ClientsStore& store, uint64_t now_secs,
                                                std::string* client_id) {
    auto value = remote_visible_header(fields, http::field::authorization);
    // The prefix has seven characters, the space included, which is why the token starts at 7. Its
    // case counts: "bearer x" is answered with `kAuthRequired`, not `kTokenInvalid`.
    if (!value || value->size() <= 6 || !value->starts_with("Bearer "))
        return remote_text_response(http::status::unauthorized, kAuthRequired);
    std::string_view presented = value->substr(7);
    while (!presented.empty() && (presented.front() == ' ' || presented.front() == '\t')) presented.remove_prefix(1);
    while (!presented.empty() && (presented.back() == ' ' || presented.back() == '\t')) presented.remove_suffix(1);
    // Only the digests are kept; both have 64 digits, and the comparison does not stop at the
    // first difference.
    const std::string digest = remote_token_digest(presented);
    // The hash is computed before the lock is taken, which keeps the locked section down to the
    // lookup.
    std::lock_guard lock(store.lock);
    for (RemoteClient& c : store.file.clients) {
        // The sizes are compared first because `sodium_memcmp` reads `digest.size()` bytes from
        // both sides, and the loader accepts a `token` of any length.
        if (c.token.size() == digest.size() && sodium_memcmp(c.token.data(), digest.data(), digest.size()) == 0) {
            c.last_seen = now_secs;
            if (client_id) *client_id = c.id;
            return std::nullopt;
        }
    }
    return remote_text_response(http::status::unauthorized, kTokenInvalid);
}

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The length is checked before the conversion, so `std::stoul` sees at most 99999 and cannot
// throw. "65535" passes; "65536" and an empty port do not.
bool valid_port(std::string_view s) { return all_digits(s) && s.size() <= 5 && std::stoul(std::string(s)) <= 65535; }

bool ipv4_literal(std::string_view s) {
    int parts = 0;
    while (true) {
        const size_t dot = s.find('.');
        std::string_view part = s.substr(0, dot);
        if (!all_digits(part) || part.size() > 3 || std::stoi(std::string(part)) > 255) return false;
        ++parts;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    return parts == 4;
}

}  // namespace

std::optional<RemoteResponse> remote_host_guard(const http::fields& fields) {
    // Looked up directly, not through `remote_visible_header`, which would report a Host with
    // unusual bytes as absent, and an absent Host passes.
    auto it = fields.find(http::field::host);
    if (it == fields.end()) return std::nullopt;
    std::string_view host(it->value().data(), it->value().size());
    bool allowed = false;
    if (host.starts_with("[")) {
        // For "[::1]:8080" the bracket closes at 4, "::1" is parsed as the address, and ":8080"
        // must be a valid port. Anything else after the bracket, as in "[::1]x", refuses the host.
        const size_t close = host.find(']');
        if (close != std::string_view::npos) {
            boost::system::error_code ec;
            boost::asio::ip::make_address_v6(std::string(host.substr(1, close - 1)), ec);
            std::string_view rest = host.substr(close + 1);
            allowed = !ec && (rest.empty() || (rest.front() == ':' && valid_port(rest.substr(1))));
        }
    } else {
        // Cut at the first colon, so an IPv6 address without brackets is refused: "::1" leaves an
        // empty name. "localhost:" is refused too, as its port is empty.
        const size_t colon = host.find(':');
        std::string_view name = host.substr(0, colon);
        const bool port_ok = colon == std::string_view::npos || valid_port(host.substr(colon + 1));
        allowed = port_ok && (ipv4_literal(name) || ascii_lower(name) == "localhost");
    }
    if (allowed) return std::nullopt;
    return remote_text_response(http::status::forbidden, kHostRefused);
}

}  // namespace zx
