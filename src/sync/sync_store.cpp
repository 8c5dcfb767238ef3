#include "sync/sync_store.h"

#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>
#include <limits>
#include <system_error>

#include "util/app_paths.h"
#include "util/atomic_write.h"
#include "util/digest.h"
#include "util/json.h"
#include "util/state_file.h"
#include "util/utf8.h"

namespace zx {

namespace fs = std::filesystem;

std::string favorite_key(const FavoriteDto& f) { return f.media_id + "|" + f.kind; }

// ---- The file's text ----

namespace {

template <typename Local>
void write_local(JsonWriter& w, const Local& r) {
    w.begin_object();
    write_members(w, r);
    w.key("dirty");
    w.boolean(r.dirty);
    if constexpr (requires { r.unconfirmed; }) {
        if (r.unconfirmed) {
            w.key("unconfirmed");
            w.boolean(true);
        }
    }
    w.end_object();
}

template <typename Map>
void write_map(JsonWriter& w, const char* name, const Map& map) {
    w.key(name);
    w.begin_object();
    for (const auto& [key, record] : map) {
        w.key(key);
        write_local(w, record);
    }
    w.end_object();
}

template <typename Local>
void write_optional(JsonWriter& w, const char* name, const std::optional<Local>& r) {
    w.key(name);
    if (r)
        write_local(w, *r);
    else
        w.null();
}

void write_state(JsonWriter& w, const LocalSyncState& s) {
    w.key("state");
    w.begin_object();
    w.key("pullCursor");
    w.integer(s.pull_cursor);
    w.key("lastPullAt");
    w.integer(s.last_pull_at);
    w.key("lastPushAt");
    w.integer(s.last_push_at);
    w.key("lastErrorCode");
    if (s.last_error_code)
        w.string(*s.last_error_code);
    else
        w.null();
    w.key("lastErrorAt");
    w.integer(s.last_error_at);
    w.key("shareEnabled");
    w.boolean(s.share_enabled);
    if (s.account_id) {
        w.key("accountId");
        w.string(*s.account_id);
    }
    if (s.skipped_records != 0) {
        w.key("skippedRecords");
        w.integer(s.skipped_records);
    }
    w.end_object();
}

Error invalid_type(const json& v, const char* expected) {
    return make_error(fmt::format("invalid type: {}, expected {}", json_type_description(v), expected));
}

Result<int64_t> read_i64(const json& v) {
    if (!v.is_number_integer()) return invalid_type(v, "i64");
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return make_error(fmt::format("invalid value: integer `{}`, expected i64", v.dump()));
    return v.get<int64_t>();
}

Result<LocalSyncState> read_state(const json& v) {
    if (!v.is_object()) return invalid_type(v, "struct LocalSyncState");
    LocalSyncState s;
    for (const auto& [key, value] : v.items()) {
        auto fail = [&name = key](Error e) { return make_error(fmt::format("`{}`: {}", name, e.message)); };
        int64_t* time = key == "pullCursor"       ? &s.pull_cursor
                        : key == "lastPullAt"     ? &s.last_pull_at
                        : key == "lastPushAt"     ? &s.last_push_at
                        : key == "lastErrorAt"    ? &s.last_error_at
                        : key == "skippedRecords" ? &s.skipped_records
                                                  : nullptr;
        if (time) {
            auto n = read_i64(value);
            if (!n) return fail(n.take_error());
            *time = *n;
        } else if (key == "lastErrorCode") {
            if (!value.is_null() && !value.is_string()) return fail(invalid_type(value, "a string"));
            s.last_error_code = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
        } else if (key == "shareEnabled") {
            if (!value.is_boolean()) return fail(invalid_type(value, "a boolean"));
            s.share_enabled = value.get<bool>();
        } else if (key == "accountId") {
            if (!value.is_null() && !value.is_string()) return fail(invalid_type(value, "a string"));
            s.account_id = value.is_null() ? std::nullopt : std::optional(value.get<std::string>());
        }
    }
    return s;
}

template <typename Local, typename Reader>
Result<std::map<std::string, Local>> read_map(const json& v, Reader read) {
    if (!v.is_object()) return invalid_type(v, "a map");
    std::map<std::string, Local> out;
    for (const auto& [key, value] : v.items()) {
        Local local;
        auto record = read(value, &local.dirty);
        if (!record) return make_error(fmt::format("`{}`: {}", key, record.error()));
        static_cast<typename Local::Record&>(local) = std::move(record.value());
        if (auto it = value.find("unconfirmed"); it != value.end()) {
            if (!it->is_boolean())
                return make_error(fmt::format("`{}`: `unconfirmed`: {}", key, invalid_type(*it, "a boolean").message));
            local.unconfirmed = it->template get<bool>();
        }
        out.insert_or_assign(key, std::move(local));
    }
    return out;
}

template <typename Local, typename Reader>
Result<std::optional<Local>> read_optional_local(const json& v, Reader read) {
    if (v.is_null()) return std::optional<Local>();
    Local local;
    static_cast<typename Local::Record&>(local) = ZX_TRY(read(v, &local.dirty));
    return std::optional<Local>(std::move(local));
}

}  // namespace

std::string sync_store_serialize(const SyncStore& store) {
    JsonWriter w(JsonWriter::Style::pretty);
    w.begin_object();
    w.key("version");
    w.integer(store.version);
    write_state(w, store.state);
    write_map(w, "mediaState", store.media_state);
    write_map(w, "favorites", store.favorites);
    write_optional(w, "tvLastChannel", store.tv_last_channel);
    write_optional(w, "prefs", store.prefs);
    w.key("historyOutbox");
    w.begin_array();
    for (const auto& entry : store.history_outbox) write_record(w, entry);
    w.end_array();
    w.end_object();
    return w.take();
}

Result<SyncStore> sync_store_parse(std::string_view text) {
    auto parsed = ZX_TRY(parse_json_strict(text));
    // The reader names the top-level member under which a key was repeated. Inside the two maps
    // a repeated key is allowed (the later record replaces the earlier); anywhere else it makes
    // the file unreadable.
    for (const auto& under : parsed.duplicated_under)
        if (under != "mediaState" && under != "favorites")
            return make_error(fmt::format("duplicate field `{}`", under.empty() ? parsed.first_duplicate : under));
    const json& root = parsed.value;
    if (!root.is_object()) return invalid_type(root, "struct SyncStore");

    SyncStore store;
    store.version = 1;
    for (const auto& [key, value] : root.items()) {
        auto in_member = [&name = key](Error e) { return make_error(fmt::format("`{}`: {}", name, e.message)); };
        if (key == "version") {
            if (!value.is_number_unsigned() || value.get<uint64_t>() > std::numeric_limits<uint32_t>::max())
                return in_member(
                    value.is_number_integer()
                        ? make_error(fmt::format("invalid value: integer `{}`, expected u32", value.dump()))
                        : invalid_type(value, "u32"));
            store.version = static_cast<uint32_t>(value.get<uint64_t>());
        } else if (key == "state") {
            auto state = read_state(value);
            if (!state) return in_member(state.take_error());
            store.state = std::move(state.value());
        } else if (key == "mediaState") {
            auto map = read_map<LocalMediaState>(value, [](const json& v, bool* d) { return read_media_state(v, d); });
            if (!map) return in_member(map.take_error());
            store.media_state = std::move(map.value());
        } else if (key == "favorites") {
            auto map = read_map<LocalFavorite>(value, [](const json& v, bool* d) { return read_favorite(v, d); });
            if (!map) return in_member(map.take_error());
            store.favorites = std::move(map.value());
        } else if (key == "tvLastChannel") {
            auto channel = read_optional_local<LocalTvLastChannel>(
                value, [](const json& v, bool* d) { return read_last_channel(v, d); });
            if (!channel) return in_member(channel.take_error());
            store.tv_last_channel = std::move(channel.value());
        } else if (key == "prefs") {
            auto prefs =
                read_optional_local<LocalPrefs>(value, [](const json& v, bool* d) { return read_prefs(v, d); });
            if (!prefs) return in_member(prefs.take_error());
            store.prefs = std::move(prefs.value());
        } else if (key == "historyOutbox") {
            auto outbox = read_history_list(value);
            if (!outbox) return in_member(outbox.take_error());
            store.history_outbox = std::move(outbox.value());
        }
    }
    return store;
}

// ---- The file ----

namespace {

// The content of "sync.json", or nothing when there is no such file, through the reader of the
// data folder's files (a regular file only, opened without blocking, up to the cap). The error is
// the reason alone.
Result<std::optional<std::string>> read_store_file(const fs::path& path, uint64_t max_bytes) {
    StateFileText read = state_file_read(path, max_bytes);
    switch (read.status) {
    case StateFileStatus::Missing:
        return std::optional<std::string>();
    case StateFileStatus::Read:
        return std::optional<std::string>(std::move(read.text));
    default:
        return make_error(std::move(read.error));
    }
}

// Whether the file at `path`, which the reader refused, can never be read as it stands: not a
// regular file (a FIFO, a folder), one this user may not read, or a regular file larger than the
// reader takes (written by an earlier build before saves were bounded). A failure of the moment
// (no free descriptor, an I/O error, a folder on the way that cannot be searched) is not: the file
// may read at the next attempt, and is left as it is.
bool unusable_file(const fs::path& path, uint64_t max_bytes) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return false;
    if (fs::is_symlink(st)) {
        // A link is followed as the reader follows it: what it names decides.
        const fs::file_status target = fs::status(path, ec);
        if (ec) return false;
        if (!fs::is_regular_file(target)) return true;
    } else if (!fs::is_regular_file(st)) {
        return true;
    }
    if (::access(path.c_str(), R_OK) != 0 && (errno == EACCES || errno == EPERM)) return true;
    const auto size = fs::file_size(path, ec);
    return !ec && size > max_bytes;
}

Result<SyncStore> parse_store_text(std::string_view text) {
    if (auto bad = utf8_first_invalid(text)) return make_error(fmt::format("invalid UTF-8 at byte {}", *bad));
    return sync_store_parse(text);
}

std::string too_large(uint64_t max_bytes) {
    return fmt::format("sync.json dépasserait {} octets : modification refusée", max_bytes);
}

}  // namespace

SyncStoreLock sync_store_lock(SyncStoreService& service) {
    std::unique_lock lock(service.m_store_lock);
    const uint64_t change = ++service.m_generation;
    return SyncStoreLock(std::move(lock), &service.m_store, change);
}

Result<fs::path> sync_store_path(SyncStoreService& service) {
    std::lock_guard lock(service.m_path_lock);
    if (service.m_path) return *service.m_path;
    if (service.m_data_dir.empty()) return make_error("app_data_dir: no application data folder");
    if (auto made = ensure_private_dir(service.m_data_dir); !made) return make_error("mkdir sync: " + made.error());
    service.m_path = service.m_data_dir / kSyncStoreFileName;
    return *service.m_path;
}

Result<void> sync_store_load(SyncStoreService& service) {
    std::lock_guard loaded(service.m_loaded_lock);
    if (service.m_loaded) return {};
    const fs::path path = ZX_TRY(sync_store_path(service));
    // The file is not a store the program can use: one that does not parse, or one larger than
    // the reader takes (written before saves were bounded, so that no start could ever read it).
    // Kept aside, it can still be looked at or mended; the initial store lets synchronisation
    // work again (the next pass pulls the account's records back). It is written at once, so
    // that the next start finds a store and keeps no second copy.
    auto start_over = [&](const char* prefix, const char* word, const std::string& reason) -> Result<void> {
        auto kept = state_file_set_aside(path, kSetAsideCorrupt, service.now_secs());
        if (!kept) {
            std::cerr << "[sync] load : sync.json " << word << " (" << reason
                      << "), copie impossible : " << kept.error() << std::endl;
            return make_error(fmt::format("{}{} (copy aside failed: {})", prefix, reason, kept.error()));
        }
        std::cerr << "[sync] load : sync.json " << word << " (" << reason << "), store vide ; copie gardée dans \""
                  << path_display(kept->filename()) << "\"" << std::endl;
        // No save can run yet (each loads first), so the initial store is written here.
        if (auto written = storage_write_atomic(path, sync_store_serialize(SyncStore{})); !written)
            std::cerr << "[sync] load : store vide non écrit : " << written.error() << std::endl;
        return {};
    };
    auto read = read_store_file(path, service.m_max_file_bytes);
    if (!read) {
        // A file that cannot be read for a cause of the moment (an I/O error, no free descriptor)
        // may read at the next attempt: it is left alone, and no save replaces it. One that can
        // never be read as it stands (a FIFO, a folder, a file this user may not read) would stop
        // synchronisation at every start: it is kept aside like one that does not parse.
        if (!unusable_file(path, service.m_max_file_bytes)) return make_error("read sync.json: " + read.error());
        ZX_TRY_VOID(start_over("read sync.json: ", "illisible", read.error()));
    } else if (*read) {
        auto parsed = parse_store_text(**read);
        if (parsed)
            *sync_store_lock(service) = std::move(parsed.value());
        else
            ZX_TRY_VOID(start_over("parse sync.json: ", "invalide", parsed.error()));
    }
    service.m_loaded = true;
    return {};
}

Result<void> sync_store_save(SyncStoreService& service, uint64_t change) {
    ZX_TRY_VOID(sync_store_load(service));
    // The store as this save must at least write it: what the caller changed before calling.
    uint64_t wanted = change;
    if (wanted == 0) {
        std::lock_guard lock(service.m_store_lock);
        wanted = service.m_generation;
    }
    std::lock_guard saving(service.m_save_lock);
    // The change may have been taken back, or written by a save that ran while this one waited.
    for (const auto& taken : service.m_refused)
        if (wanted > taken.after && wanted <= taken.upto) return make_error(taken.message);
    if (service.m_saved_generation >= wanted) return {};
    SyncStore copy;
    uint64_t generation;
    {
        std::lock_guard lock(service.m_store_lock);
        generation = service.m_generation;
        copy = service.m_store;
    }
    const fs::path path = ZX_TRY(sync_store_path(service));
    const std::string text = sync_store_serialize(copy);
    if (text.size() > service.m_max_file_bytes) {
        // Written, the file could not be read again at the next start. The store goes back to
        // the file's content, taking back every change not saved yet, each of whose saves fails.
        auto read = read_store_file(path, service.m_max_file_bytes);
        Result<SyncStore> on_disk = !read   ? Result<SyncStore>(make_error(read.error()))
                                    : *read ? parse_store_text(**read)
                                            : Result<SyncStore>(SyncStore{});
        if (!on_disk) return make_error(fmt::format("{} ({})", too_large(service.m_max_file_bytes), on_disk.error()));
        std::lock_guard lock(service.m_store_lock);
        service.m_refused.push_back(
            {service.m_saved_generation, service.m_generation, too_large(service.m_max_file_bytes)});
        service.m_last_refusal = SyncStoreRefusal{service.now_secs(), too_large(service.m_max_file_bytes)};
        service.m_store = std::move(on_disk.value());
        service.m_saved_generation = ++service.m_generation;
        return make_error(too_large(service.m_max_file_bytes));
    }
    if (auto written = storage_write_atomic(path, text); !written) {
        const bool renaming = written.error().starts_with("Rename ");
        return make_error((renaming ? "rename sync.json: " : "write sync.json: ") + written.error());
    }
    service.m_saved_generation = generation;
    return {};
}

Result<SyncStore> sync_store_snapshot(SyncStoreService& service) {
    ZX_TRY_VOID(sync_store_load(service));
    std::lock_guard lock(service.m_store_lock);
    return SyncStore(service.m_store);
}

std::optional<SyncStoreRefusal> sync_store_last_refusal(SyncStoreService& service) {
    std::lock_guard lock(service.m_store_lock);
    return service.m_last_refusal;
}

namespace {

std::string account_file_name(const std::string& user_id) {
    return kSyncStoreAccountPrefix + sha256_hex(user_id).substr(0, 32) + ".json";
}

}  // namespace

Result<void> sync_store_bind_account(SyncStoreService& service, const std::string& user_id) {
    ZX_TRY_VOID(sync_store_load(service));
    // Whether the store is this account's already, or of no account and so adopted in place.
    enum class Claim { Own, Adopted, Other };
    auto claim = [&service, &user_id] {
        std::lock_guard lock(service.m_store_lock);
        auto& owner = service.m_store.state.account_id;
        if (owner == user_id) return Claim::Own;
        if (owner) return Claim::Other;
        owner = user_id;
        ++service.m_generation;
        return Claim::Adopted;
    };
    if (auto first = claim(); first != Claim::Other)
        return first == Claim::Adopted ? sync_store_save(service) : Result<void>{};
    const fs::path path = ZX_TRY(sync_store_path(service));
    const fs::path dir = path.parent_path();
    // No save runs from here to the end: the file changes account in one step, and two changes
    // to one account never both work on its copy.
    std::unique_lock saving(service.m_save_lock);
    // Asked again under the save lock: a store of no account again (its first binding's save
    // was taken back meanwhile) is this account's, as above.
    if (auto again = claim(); again == Claim::Own) {
        return {};
    } else if (again == Claim::Adopted) {
        saving.unlock();
        return sync_store_save(service);
    }
    // This account's own store, when it was set aside. A copy that is not this account's store
    // (it does not parse, names another account, or is larger than the reader takes) is moved
    // aside before anything can write over it, and the account starts again from the server.
    SyncStore incoming;
    const fs::path kept_path = dir / account_file_name(user_id);
    // The messages name the account's own file: the user finds it by that name.
    const std::string kept_name = path_display(kept_path.filename());
    auto kept = read_store_file(kept_path, service.m_max_file_bytes);
    if (!kept && !unusable_file(kept_path, service.m_max_file_bytes))
        return make_error(fmt::format("read {}: {}", kept_name, kept.error()));
    bool usable = false;
    if (kept && *kept) {
        auto parsed = parse_store_text(**kept);
        if (parsed && parsed->state.account_id == user_id) {
            incoming = std::move(parsed.value());
            usable = true;
        }
    }
    if (!kept || (*kept && !usable)) {
        auto aside = state_file_set_aside(kept_path, kSetAsideCorrupt, service.now_secs());
        if (!aside) {
            return make_error(fmt::format("read {}: {} (copy aside failed: {})", kept_name,
                                          kept ? std::string("invalide") : kept.error(), aside.error()));
        }
        std::cerr << "[sync] compte : " << path_display(kept_path.filename()) << " inutilisable, copie gardée dans \""
                  << path_display(aside->filename()) << "\"" << std::endl;
    }
    incoming.state.account_id = user_id;

    SyncStore outgoing;
    std::string text;
    uint64_t generation;
    {
        std::lock_guard lock(service.m_store_lock);
        // Only a binding changes the owner of a store that has one, and this one holds the save
        // lock: the store is still the other account's.
        outgoing = std::move(service.m_store);
        service.m_store = std::move(incoming);
        generation = ++service.m_generation;
        text = sync_store_serialize(service.m_store);
    }
    // The change of account did not complete: the former store comes back. A command of the new
    // account may have found the store bound to it meanwhile and changed it; that change goes
    // with the new store, and its save fails with the same message instead of reporting it saved.
    auto restore = [&service, &outgoing, generation](std::string message, bool refused = false) {
        std::lock_guard lock(service.m_store_lock);
        service.m_store = std::move(outgoing);
        service.m_refused.push_back({generation, service.m_generation, message});
        ++service.m_generation;
        if (refused) service.m_last_refusal = SyncStoreRefusal{service.now_secs(), message};
        return make_error(std::move(message));
    };
    // Neither file is written past what its reader takes back: the one set aside is read again
    // when its account comes back.
    const std::string aside_text = sync_store_serialize(outgoing);
    if (std::max(aside_text.size(), text.size()) > service.m_max_file_bytes)
        return restore(too_large(service.m_max_file_bytes), true);
    const std::string outgoing_name = account_file_name(*outgoing.state.account_id);
    if (auto aside = storage_write_atomic(dir / outgoing_name, aside_text); !aside)
        return restore(fmt::format("write {}: {}", outgoing_name, aside.error()));
    if (auto written = storage_write_atomic(path, text); !written)
        return restore("write sync.json: " + written.error());
    service.m_saved_generation = generation;
    return {};
}

}  // namespace zx
