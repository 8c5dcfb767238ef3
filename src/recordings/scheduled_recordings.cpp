/*
 * Keeps the scheduled recordings in a map guarded by a lock and mirrors it to a JSON file in which
 * each readable stream address is encrypted. load() decodes the file, opens the addresses, drops
 * finished entries that are too old and publishes the result in one step. Changes are then made to
 * the map in memory, and save() writes a full copy of it, so a change reaches the disk only when a
 * caller saves. The methods that change entries hand back the previous ones where the caller may
 * need revert() after a failed save. The encryption key comes from the credential store through
 * UrlSealer, which makes one the first time an address has to be sealed.
 */
#include "recordings/scheduled_recordings.h"

#include <sodium.h>

#include <iostream>
#include <limits>

#include "credentials/credential_store.h"
#include "util/atomic_write.h"
#include "util/state_file.h"

namespace zx {

namespace {

// Far above any real table (an entry is under 3 kB).
constexpr size_t kScheduledFileMax = 16 * 1024 * 1024;

// Indexed by the numeric value of ScheduledStatus, in both directions: the order must match the
// enum's. These words are also stored in the file, so changing one makes old entries fail to
// decode.
constexpr std::string_view kStatusNames[] = {"scheduled", "recording", "completed", "cancelled", "failed"};

// The encoded length from libsodium counts a terminating NUL: 32 bytes give 45, and 44 characters
// remain once it is cut off.
std::string base64(const unsigned char* data, size_t size) {
    std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Strict decoding: no characters are skipped, and with no end pointer passed, text left over after
// the base64 makes the call fail. Either gives nothing.
std::optional<std::string> unbase64(std::string_view text) {
    // Decoded bytes are fewer than the characters they came from, so a buffer as long as the text
    // is large enough; it is cut to the real size afterwards.
    std::string out(text.size(), '\0');
    size_t size = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &size, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    out.resize(size);
    return out;
}

// The key goes last, in backticks, as in "missing field `id`".
Error field_error(std::string_view key, std::string_view what) {
    return make_error(std::string(what) + " `" + std::string(key) + "`");
}

Result<int64_t> read_i64(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return field_error(key, "missing field");
    // Tested before the conversion, which would wrap: 9223372036854775808 is one above the largest
    // int64_t and would come out negative.
    if (it->is_number_unsigned() && it->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
        return field_error(key, "integer out of range for field");
    // True for signed and unsigned integers alike, but not for 5.0, which JSON holds as a
    // floating-point number.
    if (!it->is_number_integer()) return field_error(key, "expected an integer for field");
    return it->get<int64_t>();
}

Result<std::string> read_string(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return field_error(key, "missing field");
    if (!it->is_string()) return field_error(key, "expected a string for field");
    return it->get<std::string>();
}

// An absent key and an explicit null both mean no value, which accepts the nulls that entry_json
// writes. A value of another type is still an error and rejects the entry.
Result<std::optional<std::string>> read_optional_string(const json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::optional<std::string>{};
    if (!it->is_string()) return field_error(key, "expected a string for field");
    return std::optional<std::string>(it->get<std::string>());
}

Result<Recurrence> read_recurrence(const json& value) {
    if (!value.is_object()) return make_error("expected an object for field `recurrence`");
    const std::string kind = ZX_TRY(read_string(value, "kind"));
    Recurrence r;
    if (kind == "daily") {
        r.kind = Recurrence::Kind::Daily;
    } else if (kind == "weekdays") {
        r.kind = Recurrence::Kind::Weekdays;
    } else if (kind == "weekly") {
        r.kind = Recurrence::Kind::Weekly;
        // Only a weekly rule needs days; for the other kinds a "days" key is ignored.
        const auto days = value.find("days");
        if (days == value.end()) return make_error("missing field `days`");
        if (!days->is_array()) return make_error("expected an array for field `days`");
        // The bounds are those of uint8_t, so the cast below loses nothing. The 1 to 7 range is
        // checked by check_entry when an entry is added, not here: a rule read from the file may
        // hold 0 or 9, which matches no weekday, or an empty list.
        for (const auto& d : *days) {
            if (!d.is_number_integer() || d.get<int64_t>() < 0 || d.get<int64_t>() > 255)
                return make_error("expected a day from 0 to 255 in `days`");
            r.days.push_back(static_cast<uint8_t>(d.get<int64_t>()));
        }
    } else {
        return make_error("unknown variant `" + kind + "`, expected one of `daily`, `weekdays`, `weekly`");
    }
    return r;
}

// The inverse of read_recurrence: "days" is written for a weekly rule only, where reading requires
// it.
json recurrence_json(const Recurrence& r) {
    json j = json::object();
    switch (r.kind) {
    case Recurrence::Kind::Daily:
        j["kind"] = "daily";
        break;
    case Recurrence::Kind::Weekdays:
        j["kind"] = "weekdays";
        break;
    case Recurrence::Kind::Weekly:
        j["kind"] = "weekly";
        j["days"] = r.days;
        break;
    }
    return j;
}

// Writes an empty optional as null, so the key is present in the output either way.
template <typename T>
json optional_json(const std::optional<T>& value) {
    return value ? json(*value) : json(nullptr);
}

// Same order as EndNote::Kind, since the index is cast to the enum and back.
constexpr std::string_view kEndNoteKinds[] = {"stopped-by-user", "interrupted", "cut-by-limit"};

// The note is extra information: a missing, malformed or unknown one reads as none, and the entry
// itself is still accepted. The same holds for the fail cause and the job process below.
std::optional<EndNote> read_end_note(const json& v) {
    const auto it = v.find("endNote");
    if (it == v.end() || !it->is_object()) return std::nullopt;
    const auto kind = it->find("kind");
    const auto at = it->find("at");
    if (kind == it->end() || !kind->is_string() || at == it->end() || !at->is_number_integer()) return std::nullopt;
    for (size_t i = 0; i < std::size(kEndNoteKinds); ++i)
        if (kind->get<std::string>() == kEndNoteKinds[i])
            return EndNote{static_cast<EndNote::Kind>(i), at->get<int64_t>()};
    return std::nullopt;
}

// Same order as FailCause; the index is the enum's value.
constexpr std::string_view kFailCauses[] = {"nothing-started", "nothing-recorded", "missed",
                                            "ffmpeg-missing",  "start-failed",     "url-unreadable"};

std::optional<FailCause> read_fail_cause(const json& v) {
    const auto it = v.find("failCause");
    if (it == v.end() || !it->is_string()) return std::nullopt;
    for (size_t i = 0; i < std::size(kFailCauses); ++i)
        if (it->get<std::string>() == kFailCauses[i]) return static_cast<FailCause>(i);
    return std::nullopt;
}

// All three parts must be there with the right type, or there is no identity at all: a pid alone
// can be reused by another process, and the start time and boot id tell the two apart.
std::optional<ProcessIdentity> read_job_process(const json& v) {
    const auto it = v.find("jobProcess");
    if (it == v.end() || !it->is_object()) return std::nullopt;
    const auto pid = it->find("pid");
    const auto start = it->find("startTicks");
    const auto boot = it->find("bootId");
    if (pid == it->end() || !pid->is_number_integer() || start == it->end() || !start->is_number_unsigned() ||
        boot == it->end() || !boot->is_string())
        return std::nullopt;
    return ProcessIdentity{pid->get<int64_t>(), start->get<uint64_t>(), boot->get<std::string>()};
}

// The address is passed separately so that save() can write the sealed text while the other fields
// come straight from the entry.
json entry_json(const ScheduledRecording& e, const std::string& url) {
    json j = json::object();
    j["id"] = e.id;
    j["streamId"] = e.stream_id;
    j["channelName"] = e.channel_name;
    j["programTitle"] = e.program_title;
    j["url"] = url;
    j["startSecs"] = e.start_secs;
    j["endSecs"] = e.end_secs;
    j["status"] = scheduled_status_name(e.status);
    j["activeJobId"] = optional_json(e.active_job_id);
    j["error"] = optional_json(e.error);
    j["recurrence"] = e.recurrence ? recurrence_json(*e.recurrence) : json(nullptr);
    j["parentId"] = optional_json(e.parent_id);
    // Unlike the optional fields above, these last three are left out when empty instead of being
    // written as null.
    if (e.end_note)
        j["endNote"] = {{"kind", kEndNoteKinds[static_cast<int>(e.end_note->kind)]}, {"at", e.end_note->at}};
    if (e.fail_cause) j["failCause"] = kFailCauses[static_cast<int>(*e.fail_cause)];
    if (e.job_process)
        j["jobProcess"] = {{"pid", e.job_process->pid},
                           {"startTicks", e.job_process->start_ticks},
                           {"bootId", e.job_process->boot_id}};
    return j;
}

}  // namespace

std::string_view scheduled_status_name(ScheduledStatus s) { return kStatusNames[static_cast<int>(s)]; }

// Whether two unfinished entries would record the same stream from the same account at overlapping
// times. add() uses it to refuse duplicates.
bool scheduled_same_recording(const ScheduledRecording& a, const ScheduledRecording& b) {
    if (scheduled_is_finished(a.status) || scheduled_is_finished(b.status)) return false;
    // A sealed address is still encrypted text, so its beginning says nothing about the account
    // and cannot be compared.
    if (a.stream_id != b.stream_id || a.url_sealed || b.url_sealed) return false;
    // Everything up to and including the last slash: "a/b/12.ts" gives "a/b/", so the file name
    // and its extension do not count. Without a slash, rfind gives npos, npos + 1 wraps to 0 and
    // the result is empty.
    const auto account = [](std::string_view url) { return url.substr(0, url.rfind('/') + 1); };
    if (account(a.url) != account(b.url)) return false;
    // The end is exclusive: 100-200 and 200-300 do not overlap, 100-200 and 199-300 do.
    return a.start_secs < b.end_secs && b.start_secs < a.end_secs;
}

// Carries the address as memory holds it, not the sealed form that save() writes.
json scheduled_recording_json(const ScheduledRecording& entry) { return entry_json(entry, entry.url); }

json scheduled_list_json(const std::vector<ScheduledRecording>& entries) {
    json list = json::array();
    for (const auto& e : entries) list.push_back(scheduled_recording_json(e));
    return list;
}

// Decodes both the entries of the file and the argument of "recording_schedule_add". The first bad
// required field ends it with an error. It checks types, not sense: lengths, the order of start
// and end and the kind of address are left to check_entry. It leaves url_sealed alone, which
// load() sets once it has tried the key.
Result<ScheduledRecording> scheduled_recording_from_json(const json& v) {
    if (!v.is_object()) return make_error("expected an object for a scheduled recording");
    ScheduledRecording e;
    e.id = ZX_TRY(read_string(v, "id"));
    e.stream_id = ZX_TRY(read_i64(v, "streamId"));
    e.channel_name = ZX_TRY(read_string(v, "channelName"));
    e.program_title = ZX_TRY(read_string(v, "programTitle"));
    e.url = ZX_TRY(read_string(v, "url"));
    e.start_secs = ZX_TRY(read_i64(v, "startSecs"));
    e.end_secs = ZX_TRY(read_i64(v, "endSecs"));
    const std::string status = ZX_TRY(read_string(v, "status"));
    bool known = false;
    for (size_t i = 0; i < std::size(kStatusNames); ++i)
        if (status == kStatusNames[i]) {
            e.status = static_cast<ScheduledStatus>(i);
            known = true;
        }
    if (!known) return make_error("unknown variant `" + status + "` for field `status`");
    e.active_job_id = ZX_TRY(read_optional_string(v, "activeJobId"));
    e.error = ZX_TRY(read_optional_string(v, "error"));
    if (const auto r = v.find("recurrence"); r != v.end() && !r->is_null()) e.recurrence = ZX_TRY(read_recurrence(*r));
    e.parent_id = ZX_TRY(read_optional_string(v, "parentId"));
    e.end_note = read_end_note(v);
    e.fail_cause = read_fail_cause(v);
    e.job_process = read_job_process(v);
    return e;
}

// Gives the key, from memory after the first success. An empty optional comes back only when the
// store has no key and make is false; an unreachable store or an unusable key is an error instead,
// so the two cases stay distinct.
Result<std::optional<std::string>> UrlSealer::key(bool make) {
    // Held through the read and the write of the store, so two threads sealing for the first time
    // cannot each make a key and leave addresses sealed with the one that was overwritten.
    std::lock_guard lock(m_lock);
    if (m_key) return m_key;
    if (sodium_init() < 0) return make_error("libsodium indisponible");
    auto stored = m_store.read(kScheduledKeyEntry);
    if (!stored) return make_error("Keyring : " + stored.error());
    if (*stored) {
        auto bytes = unbase64(**stored);
        // The length is checked because libsodium takes a bare pointer and reads a fixed number of
        // bytes from it.
        if (bytes && bytes->size() == crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
            m_key = std::move(*bytes);
            return m_key;
        }
        // A damaged key opens nothing; a new one would make the old addresses unreadable for good.
        return make_error("Keyring : clé des enregistrements programmés invalide");
    }
    // Opening never makes a key: a fresh one could not open an address that was sealed before it
    // existed.
    if (!make) return std::optional<std::string>{};
    std::string fresh(crypto_aead_xchacha20poly1305_ietf_KEYBYTES, '\0');
    crypto_aead_xchacha20poly1305_ietf_keygen(reinterpret_cast<unsigned char*>(fresh.data()));
    const auto* raw = reinterpret_cast<const unsigned char*>(fresh.data());
    // Stored before it is kept in memory: if the write fails, nothing has been sealed with a key
    // that would be gone after a restart.
    if (auto w = m_store.write(kScheduledKeyEntry, base64(raw, fresh.size())); !w)
        return make_error("Keyring : " + w.error());
    m_key = std::move(fresh);
    return m_key;
}

// The result is the prefix followed by the base64 of nonce, ciphertext and tag. A 100-byte address
// gives 24 + 100 + 16 = 140 bytes, so 188 characters after the prefix.
Result<std::string> UrlSealer::seal(std::string_view url) {
    // With make true, success always carries a key, so k can be dereferenced below without a test.
    const auto k = ZX_TRY(key(true));
    std::string box(
        crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + url.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES, '\0');
    auto* out = reinterpret_cast<unsigned char*>(box.data());
    // A new random nonce for each call, as the cipher needs under one key. The same address
    // therefore seals to different text at each save.
    randombytes_buf(out, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(out + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
                                               reinterpret_cast<const unsigned char*>(url.data()), url.size(), nullptr,
                                               0, nullptr, out, reinterpret_cast<const unsigned char*>(k->data()));
    return std::string(kSealedUrlPrefix) + base64(out, box.size());
}

// The text must start with kSealedUrlPrefix, which load() checks before calling: the prefix is cut
// off by length, without being compared.
Result<std::string> UrlSealer::open(std::string_view sealed) {
    const auto k = ZX_TRY(key(false));
    if (!k) return make_error("clé absente du trousseau");
    const auto box = unbase64(sealed.substr(kSealedUrlPrefix.size()));
    constexpr size_t overhead =
        crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
    // Also keeps the subtractions below from wrapping. Exactly 40 bytes is valid and opens to an
    // empty address.
    if (!box || box->size() < overhead) return make_error("texte protégé abîmé");
    const auto* in = reinterpret_cast<const unsigned char*>(box->data());
    std::string url(box->size() - overhead, '\0');
    unsigned long long size = 0;
    // The tag is verified here, so a changed byte or another key gives an error and not a garbled
    // address. The nonce is read from the front of the box, where seal() put it.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(url.data()), &size, nullptr,
                                                   in + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
                                                   box->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, nullptr,
                                                   0, in, reinterpret_cast<const unsigned char*>(k->data())) != 0)
        return make_error("la clé du trousseau ne l'ouvre pas");
    url.resize(size);
    return url;
}

ScheduledTable::ScheduledTable(Options options) : m_options(std::move(options)), m_sealer(*m_options.credentials) {}

// m_loaded is set under the same lock as the entries, so a caller that sees true also sees the
// loaded table.
bool ScheduledTable::loaded() const {
    std::lock_guard lock(m_lock);
    return m_loaded;
}

void ScheduledTable::load() {
    // A second caller waits here for the load in progress, then finds the table loaded and
    // returns, so the file is not read twice and later changes are not overwritten.
    std::lock_guard load_lock(m_load_lock);
    if (loaded()) return;
    // Stays 0 when no usable file was read. save() writes back whatever number was loaded.
    uint32_t version = 0;
    std::map<std::string, ScheduledRecording> items;
    bool damaged = false;
    const auto file = state_file_read_json(path(), kScheduledFileMax);
    // Damage does not stop the load: the table starts with what could be read, and the flag makes
    // the next save move the old file aside before writing.
    if (file.status == StateFileStatus::Invalid || file.status == StateFileStatus::Unreadable) damaged = true;
    if (file.status == StateFileStatus::Read) {
        const json& doc = file.doc.value;
        const auto v = doc.is_object() ? doc.find("version") : doc.end();
        const auto it = doc.is_object() ? doc.find("items") : doc.end();
        // A missing version is accepted and counts as 1. A negative, textual or too large one, or
        // a document that is not an object, makes the whole file damaged and none of its entries
        // are read.
        const bool version_ok =
            !doc.is_object() ? false
            : v == doc.end() ? true
                             : v->is_number_unsigned() && v->get<uint64_t>() <= std::numeric_limits<uint32_t>::max();
        if (!version_ok || (it != doc.end() && !it->is_object())) {
            damaged = true;
        } else {
            version = v == doc.end() ? 1 : v->get<uint32_t>();
            if (it != doc.end()) {
                // Every lookup after the load (the scheduler's write-back, the cancels, the purge)
                // goes by the entry's `id`: the table is keyed by it, whatever key "items" gave.
                // Two entries claiming one id keep the one filed under it; the other is dropped
                // and the file kept aside.
                for (const auto& [key, value] : it->items()) {
                    auto entry = scheduled_recording_from_json(value);
                    if (!entry) {
                        std::cerr << "[recordings/scheduled] entrée « " << key << " » ignorée : " << entry.error()
                                  << std::endl;
                        // One bad entry costs only itself; the others still load, and the file set
                        // aside keeps its text.
                        damaged = true;
                        continue;
                    }
                    const std::string id = entry->id;
                    const auto held = items.find(id);
                    if (held != items.end()) {
                        // With keys "a" and "b" both holding id "b", the entry under "b" wins
                        // whichever comes first. With keys "a" and "c", neither is filed under the
                        // id and the first one met stays.
                        const bool newcomer_filed_under_id = key == id;
                        std::cerr << "[recordings/scheduled] deux entrées pour l'id « " << id << " » : une ignorée"
                                  << std::endl;
                        damaged = true;
                        if (!newcomer_filed_under_id) continue;
                    }
                    items[id] = std::move(*entry);
                }
            }
        }
    }
    // Addresses back in the clear.
    for (auto& [key, e] : items) {
        // An address without the prefix is taken as plain text, and the next save seals it.
        if (!e.url.starts_with(kSealedUrlPrefix)) continue;
        auto url = m_sealer.open(e.url);
        if (url) {
            e.url = std::move(*url);
            continue;
        }
        // The sealed text stays in url and save() writes it back untouched, so the address is not
        // lost if the key returns. An unfinished entry has no usable address, so it becomes failed
        // with the reason; a finished one keeps its outcome.
        e.url_sealed = true;
        if (!scheduled_is_finished(e.status)) {
            e.status = ScheduledStatus::Failed;
            e.error = "Adresse du flux illisible (" + url.error() +
                      ") : le fichier vient d'un autre compte ou la clé a été supprimée";
            e.fail_cause = FailCause::UrlUnreadable;
        }
    }
    // Finished entries go once their end is older than the keeping time; one that ended exactly at
    // the cutoff stays. Unfinished ones stay whatever their age.
    const int64_t cutoff = now_secs() - kScheduledKeepFinishedSecs;
    const size_t before = items.size();
    std::erase_if(items, [cutoff](const auto& kv) {
        return scheduled_is_finished(kv.second.status) && kv.second.end_secs < cutoff;
    });
    const bool dropped = items.size() != before;
    {
        // The decoding above worked on local variables, so other threads see either the table
        // before the load or the complete one.
        std::lock_guard lock(m_lock);
        m_version = version;
        m_items = std::move(items);
        m_loaded = true;
    }
    {
        std::lock_guard save_lock(m_save_lock);
        // Guarded by the save lock because save() reads and clears it. Both blocks end before the
        // save below, which takes these locks itself.
        m_set_aside = damaged;
    }
    // A failure here is ignored: the file merely keeps the old entries, and the next load drops
    // them again.
    if (dropped) (void)save();
}

Result<void> ScheduledTable::save() {
    // Held from the copy to the write, so two saves reach the disk in the order their copies were
    // taken and an older table cannot replace a newer one.
    std::lock_guard save_lock(m_save_lock);
    uint32_t version = 0;
    std::map<std::string, ScheduledRecording> items;
    {
        // Only the copy is made under the table's lock; sealing and disk work happen without it,
        // so readers do not wait for them.
        std::lock_guard lock(m_lock);
        version = m_version;
        items = m_items;
    }
    json doc = json::object();
    doc["version"] = version;
    json out = json::object();
    // If one address cannot be sealed, the save ends here with the file untouched; an address is
    // not written in the clear instead.
    for (const auto& [key, e] : items) out[key] = entry_json(e, e.url_sealed ? e.url : ZX_TRY(m_sealer.seal(e.url)));
    doc["items"] = std::move(out);
    std::string text;
    try {
        // Throws when a string is not valid UTF-8, such as a channel name taken from elsewhere;
        // the exception becomes an ordinary error.
        text = doc.dump(2);
    } catch (const std::exception& ex) {
        return make_error(std::string("Sérialisation : ") + ex.what());
    }
    // A table the next load could not read would lose every programmed recording; the caller
    // takes its change back.
    ZX_TRY_VOID(state_file_check_size(kScheduledFileName, text.size(), kScheduledFileMax));
    // The first save after a damaged load moves the old file away, as this write would otherwise
    // destroy the entries that could not be read.
    if (m_set_aside) {
        std::error_code ec;
        // symlink_status does not follow links, so a link whose target is gone still counts as
        // something to move. With nothing at the path there is nothing to keep.
        if (std::filesystem::symlink_status(path(), ec).type() != std::filesystem::file_type::not_found) {
            auto aside = state_file_set_aside(path(), kSetAsideCorrupt, now_secs());
            if (!aside) return aside.take_error();
        }
        // Cleared only once the old file is out of the way: after a failed move the save has
        // already returned, and the next one tries again.
        m_set_aside = false;
    }
    return storage_write_atomic(path(), text);
}

// Copies, in order of id, which the caller can go through without the lock while the table
// changes.
std::vector<ScheduledRecording> ScheduledTable::snapshot() const {
    std::lock_guard lock(m_lock);
    std::vector<ScheduledRecording> out;
    out.reserve(m_items.size());
    for (const auto& [key, e] : m_items) out.push_back(e);
    return out;
}

std::optional<ScheduledRecording> ScheduledTable::find(const std::string& id) const {
    std::lock_guard lock(m_lock);
    const auto it = m_items.find(id);
    if (it == m_items.end()) return std::nullopt;
    return it->second;
}

// The callback runs with the lock held, so all its edits appear at once to snapshot(), find() and
// save(). It must keep each entry filed under its own id.
void ScheduledTable::update(const std::function<void(std::map<std::string, ScheduledRecording>&)>& change) {
    std::lock_guard lock(m_lock);
    change(m_items);
}

// Gives what the id held before, in the form revert() takes: an empty optional means the entry is
// new and undoing it is an erase.
std::optional<ScheduledRecording> ScheduledTable::put(const ScheduledRecording& entry) {
    std::lock_guard lock(m_lock);
    std::optional<ScheduledRecording> before;
    if (const auto it = m_items.find(entry.id); it != m_items.end()) before = it->second;
    m_items[entry.id] = entry;
    return before;
}

// The check and the insertion share one lock, so two adds of the same programme at the same moment
// cannot both pass.
Result<std::optional<ScheduledRecording>> ScheduledTable::add(const ScheduledRecording& entry) {
    std::lock_guard lock(m_lock);
    // An entry with the same id is not a clash: adding it again replaces it, and the old one is
    // returned for revert().
    for (const auto& [key, other] : m_items)
        if (other.id != entry.id && scheduled_same_recording(other, entry))
            return make_error(std::string(kScheduledAlreadyScheduled));
    std::optional<ScheduledRecording> before;
    if (const auto it = m_items.find(entry.id); it != m_items.end()) before = it->second;
    m_items[entry.id] = entry;
    return before;
}

// For a caller that worked on a copy without the lock: the change goes in only if the entry still
// equals that copy. If it was cancelled or removed meanwhile, nothing changes and the answer is
// false. The updated entry must have the same id, as it stays under the same key.
bool ScheduledTable::replace_if_unchanged(const ScheduledRecording& copy, const ScheduledRecording& updated,
                                          const std::optional<ScheduledRecording>& next) {
    std::lock_guard lock(m_lock);
    const auto it = m_items.find(copy.id);
    if (it == m_items.end() || it->second != copy) return false;
    it->second = updated;
    // Put in under the same lock, so no reader sees a series without its next occurrence.
    if (next) m_items[next->id] = *next;
    return true;
}

std::vector<ScheduledRecording> ScheduledTable::remove_finished() {
    std::lock_guard lock(m_lock);
    std::vector<ScheduledRecording> removed;
    // The predicate also collects: each entry is copied out just before it is erased, so that the
    // purge can put them all back if its save fails.
    std::erase_if(m_items, [&removed](const auto& kv) {
        if (!scheduled_is_finished(kv.second.status)) return false;
        removed.push_back(kv.second);
        return true;
    });
    return removed;
}

// Undoes a change that could not be saved, touching only the ids given: an entry goes back as it
// was, and an empty optional erases one that did not exist before.
void ScheduledTable::revert(const std::map<std::string, std::optional<ScheduledRecording>>& before) {
    std::lock_guard lock(m_lock);
    for (const auto& [id, entry] : before) {
        if (entry)
            m_items[id] = *entry;
        else
            m_items.erase(id);
    }
}

uint32_t ScheduledTable::version() const {
    std::lock_guard lock(m_lock);
    return m_version;
}

// Does nothing when no callback was given in the options.
void ScheduledTable::emit(const std::string& event, const json& payload) const {
    if (m_options.emit) m_options.emit(event, payload);
}

// Sends the whole list, not the difference. The lock is released once the snapshot is taken, so
// the callback may call back into the table.
void ScheduledTable::emit_changed() const { emit("dvr-scheduled-changed", scheduled_list_json(snapshot())); }

// A reduced view of the entries, finished ones included; the status word lets the receiver choose.
std::vector<PendingRecording> ScheduledTable::scheduled_recordings() {
    std::vector<PendingRecording> out;
    // The end comes before the start in PendingRecording; both are plain seconds, so the compiler
    // would not notice a swap.
    for (const auto& e : snapshot())
        out.push_back({std::string(scheduled_status_name(e.status)), e.end_secs, e.start_secs});
    return out;
}

}  // namespace zx
