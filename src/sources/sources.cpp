/*
 * Keeps the list of provider accounts and the id of the active one, and changes them by reading
 * the stored document, editing the copy and writing it back whole. The operations take the lock
 * and then work through `load_unlocked` and `save_unlocked`, which expect it to be held already.
 * Loading also brings other stored texts into the current form: an older single login becomes a
 * one-source document, and an unreadable text is copied aside and read as empty. Errors come back
 * as results, so a failed load ends an operation before it writes its change.
 */
#include "sources/sources.h"

#include <fmt/format.h>

#include <algorithm>
#include <iostream>
#include <mutex>

namespace zx {

namespace {

// Held from the read of the entry to its write by every operation.
std::mutex& sources_lock() {
    // Made on first use, which the language keeps thread-safe. `std::mutex` is not recursive: code
    // that holds it must call the `_unlocked` helpers, for `sources_load` or `sources_save` would
    // wait on itself.
    static std::mutex lock;
    return lock;
}

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool id_taken(const SourcesFile& file, const std::string& id) {
    return std::any_of(file.sources.begin(), file.sources.end(), [&id](const Source& s) { return s.id == id; });
}

// Two sources made within one millisecond would otherwise share an id.
std::string next_free_id(const SourcesFile& file, const IdClock& clock) {
    // The clock is read once and then counted up by hand. With src_1000 and src_1001 in the list
    // and a clock at 1000, the answer is src_1002.
    uint64_t ms = clock();
    std::string id = sources_new_id(ms);
    while (id_taken(file, id)) id = sources_new_id(++ms);
    return id;
}

// The pointer leads into `file.sources`, so it is good until that vector gains or loses an
// element.
Source* find_source(SourcesFile& file, const std::string& id) {
    auto it = std::find_if(file.sources.begin(), file.sources.end(), [&id](const Source& s) { return s.id == id; });
    return it == file.sources.end() ? nullptr : &*it;
}

Error unknown_source(const std::string& id) { return make_error(fmt::format("Source {} inconnue", id)); }

Result<void> save_unlocked(CredentialStore& store, const SourcesFile& file) {
    std::string text;
    // `dump` throws on a string that is not valid UTF-8. That becomes an error here, before the
    // store is touched, so the stored entry stays as it was.
    try {
        text = sources_file_to_json(file).dump();
    } catch (const json::exception& e) {
        return make_error(fmt::format("Sérial : {}", e.what()));
    }
    ZX_TRY_VOID(sources_credential_entry(store));
    if (auto w = store.write(kSourcesEntry, text); !w) return make_error("Écriture keyring : " + w.error());
    return {};
}

Result<SourcesFile> load_unlocked(CredentialStore& store, const IdClock& clock) {
    ZX_TRY_VOID(sources_credential_entry(store));
    auto read = store.read(kSourcesEntry);
    if (!read) return make_error("Lecture keyring : " + read.error());
    if (!read.value()) return SourcesFile{};
    const std::string& text = **read;

    auto file = sources_file_parse(text);
    // A document that parsed but holds neither a source nor an active id is not accepted yet: the
    // text may still be the older login form, which is tried next.
    if (file && (!file->sources.empty() || file->active)) return std::move(file.value());

    auto old = credentials_parse(text);
    if (!old) {
        // A blank text, or one that parsed as an empty document, has nothing to keep. When the
        // copy cannot be written the load fails, so the calling operation stops before its own
        // save.
        if (!file && !is_blank(text)) {
            // The text reads as no accounts, and the next save would replace it: keep a copy
            // first, so that the user's accounts are never lost to a damaged entry.
            if (auto w = store.write(kSourcesDamagedEntry, text); !w)
                return make_error("Écriture keyring : " + w.error());
            std::cerr << "[sources] load : entrée illisible, copie gardée dans \"" << kSourcesDamagedEntry << "\""
                      << std::endl;
        }
        return SourcesFile{};
    }

    // The older single-account form becomes one source, active, written back at once.
    Source migrated;
    migrated.id = sources_new_id(clock());
    migrated.name = std::string(kDefaultSourceName);
    migrated.type = kSourceDefaultType;
    migrated.server = old->server;
    migrated.username = old->username;
    migrated.password = old->password;
    SourcesFile out;
    // Taken before the move below, which leaves `migrated` without its id.
    out.active = migrated.id;
    out.sources.push_back(std::move(migrated));
    // Without this write each load would make another id from the clock, and an id already given
    // to a caller would match nothing on the next read. If it fails, the older text is still there
    // for a later load to migrate.
    ZX_TRY_VOID(save_unlocked(store, out));
    return out;
}

// An active id that matches no source gives nothing, just as an unset one does.
std::optional<Source> active_of(const SourcesFile& file) {
    if (!file.active) return std::nullopt;
    for (const auto& s : file.sources)
        if (s.id == *file.active) return s;
    return std::nullopt;
}

}  // namespace

std::string sources_new_id(uint64_t now_ms) { return fmt::format("src_{}", now_ms); }

Result<void> sources_credential_entry(CredentialStore& store) {
    if (auto r = store.open(kSourcesEntry); !r) return make_error("Keyring : " + r.error());
    return {};
}

Result<SourcesFile> sources_load(CredentialStore& store, const IdClock& clock) {
    // Needed for a plain read too, because loading may write the migrated document or the copy of
    // a damaged one.
    std::lock_guard l(sources_lock());
    return load_unlocked(store, clock);
}

Result<void> sources_save(CredentialStore& store, const SourcesFile& file) {
    std::lock_guard l(sources_lock());
    return save_unlocked(store, file);
}

std::optional<Source> sources_load_active(CredentialStore& store, const IdClock& clock) {
    auto file = sources_load(store, clock);
    if (!file) return std::nullopt;
    return active_of(*file);
}

Result<SourcesFile> sources_list(CredentialStore& store, const IdClock& clock) { return sources_load(store, clock); }

Result<Source> sources_add(CredentialStore& store, Source source, const IdClock& clock) {
    std::lock_guard l(sources_lock());
    SourcesFile file = ZX_TRY(load_unlocked(store, clock));
    // Chosen under the same lock as the save, so two adds at once cannot settle on the same free
    // id.
    if (source.id.empty()) source.id = next_free_id(file, clock);
    if (source.type.empty()) source.type = kSourceDefaultType;
    // Fills an unset choice: the first account added to an empty document becomes active, and
    // later ones leave the choice alone.
    if (!file.active) file.active = source.id;
    // Copied rather than moved, since the caller gets the source back with its id and type filled
    // in.
    file.sources.push_back(source);
    ZX_TRY_VOID(save_unlocked(store, file));
    return source;
}

Result<void> sources_update(CredentialStore& store, Source source, const IdClock& clock) {
    std::lock_guard l(sources_lock());
    SourcesFile file = ZX_TRY(load_unlocked(store, clock));
    // The whole record is replaced, so fields left empty by the caller become empty in the store.
    // Its place in the list and the active id do not change.
    Source* existing = find_source(file, source.id);
    if (!existing) return unknown_source(source.id);
    *existing = std::move(source);
    return save_unlocked(store, file);
}

Result<void> sources_remove(CredentialStore& store, const std::string& id, const IdClock& clock) {
    std::lock_guard l(sources_lock());
    SourcesFile file = ZX_TRY(load_unlocked(store, clock));
    // An id that matches nothing removes nothing; the document is still saved and the call
    // succeeds.
    std::erase_if(file.sources, [&id](const Source& s) { return s.id == id; });
    // The active id must not go on naming the removed source. With a, b, c and a active, removing
    // a makes b active, while removing c leaves a active.
    if (file.active && *file.active == id) {
        if (file.sources.empty())
            file.active.reset();
        else
            file.active = file.sources.front().id;
    }
    return save_unlocked(store, file);
}

Result<void> sources_set_active(CredentialStore& store, const std::string& id, const IdClock& clock) {
    std::lock_guard l(sources_lock());
    SourcesFile file = ZX_TRY(load_unlocked(store, clock));
    // Checked before the assignment, so this call cannot store an active id that has no source.
    if (!find_source(file, id)) return unknown_source(id);
    file.active = id;
    return save_unlocked(store, file);
}

Result<void> xtream_creds_save(CredentialStore& store, XtreamCredentials creds, const IdClock& clock) {
    std::lock_guard l(sources_lock());
    SourcesFile file = ZX_TRY(load_unlocked(store, clock));
    // An active id that names no source counts as no active source: the login then goes into a new
    // source, which becomes the active one.
    Source* active = file.active ? find_source(file, *file.active) : nullptr;
    if (active) {
        // Just the login changes; the source keeps its id, name and type.
        active->server = std::move(creds.server);
        active->username = std::move(creds.username);
        active->password = std::move(creds.password);
    } else {
        Source s;
        s.id = next_free_id(file, clock);
        s.name = std::string(kDefaultSourceName);
        s.type = kSourceDefaultType;
        s.server = std::move(creds.server);
        s.username = std::move(creds.username);
        s.password = std::move(creds.password);
        file.active = s.id;
        file.sources.push_back(std::move(s));
    }
    return save_unlocked(store, file);
}

Result<void> xtream_creds_clear(CredentialStore& store) {
    std::lock_guard l(sources_lock());
    ZX_TRY_VOID(sources_credential_entry(store));
    // The accounts go first. If removing the damaged copy then fails, the call reports an error
    // although the accounts entry has been removed.
    for (auto entry : {kSourcesEntry, kSourcesDamagedEntry})
        if (auto r = store.remove(entry); !r) return make_error("Suppression : " + r.error());
    return {};
}

}  // namespace zx
