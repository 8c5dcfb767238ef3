// The legacy guide cache "epg-cache.json": older versions kept the whole guide in that one
// JSON file. When a guide database is opened, a cache of the same server is moved into it once,
// the database is checked, and the file is deleted only after the database has served enough
// loads over three days, so that a bad migration can never lose the user's guide.

#include <fmt/format.h>

#include <iostream>
#include <iterator>

#include "guide/guide_store.h"
#include "util/state_file.h"

namespace zx {

namespace {

// The limit applies twice in migrate_legacy_cache: to the size on disk, and again to the read
// itself, since the file may grow between the two.
constexpr uint64_t kLegacyMaxBytes = 268435456;  // 256 MiB
constexpr int64_t kLegacyKeepMs = 259200000;     // 72 hours
constexpr int64_t kLegacyMinReads = 5;

// The channel count is kept beside the flat list because a channel with an empty list leaves no
// trace in the list.
struct GuideCacheDisk {
    std::string server;
    int64_t fetched_at = 0;
    size_t channels = 0;                   // keys of `programs_by_channel`
    std::vector<GuideProgram> programmes;  // flattened in file order
};

// Parsing is all or nothing: a missing field, a wrong type or one bad programme fails the whole
// cache, so a partial guide is never returned for migration.
Result<GuideCacheDisk> read_cache(const std::string& text) {
    auto doc = ZX_TRY(parse_json_no_duplicates(text));
    if (!doc.is_object()) return make_error("expected struct GuideCacheDisk");
    GuideCacheDisk cache;
    auto server = doc.find("server");
    auto fetched = doc.find("fetched_at");
    auto programs = doc.find("programs_by_channel");
    if (server == doc.end()) return make_error("missing field `server`");
    if (fetched == doc.end()) return make_error("missing field `fetched_at`");
    if (programs == doc.end()) return make_error("missing field `programs_by_channel`");
    if (!server->is_string() || !fetched->is_number_integer() || !programs->is_object())
        return make_error("invalid type in GuideCacheDisk");
    // A JSON integer may be stored unsigned. One above INT64_MAX, such as 9223372036854775808,
    // would turn negative in the int64_t read below.
    if (fetched->is_number_unsigned() && fetched->get<uint64_t>() > uint64_t(INT64_MAX))
        return make_error("invalid value: fetched_at");
    cache.server = server->get<std::string>();
    cache.fetched_at = fetched->get<int64_t>();
    // Channels with empty lists count too: {"a":[],"b":[]} gives 2 channels and no programmes.
    cache.channels = programs->size();
    for (const auto& [channel, list] : programs->items()) {
        if (!list.is_array()) return make_error("invalid type: expected a sequence");
        for (const auto& item : list) cache.programmes.push_back(ZX_TRY(guide_program_from_json(item)));
    }
    return cache;
}

// Uses the non-throwing overload, so a missing file and any other failure both come back as
// nullopt.
std::optional<uint64_t> legacy_file_size(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::nullopt;
    return size;
}

// SQLite answers with the single row "ok" for a sound database and with descriptions of problems
// otherwise. Only the first row is needed, and no row at all counts as a failure.
Result<void> integrity_check(sqlite::Database& db) {
    auto stmt = db.prepare("PRAGMA integrity_check");
    if (!stmt) return make_error("Prepare integrity_check : " + stmt.error());
    auto row = stmt->step();
    if (!row) return make_error("Query integrity_check : " + row.error());
    std::string verdict = *row ? std::string(stmt->column_text(0)) : std::string();
    if (verdict != "ok") return make_error("EPG DB corrompue : " + verdict);
    return {};
}

}  // namespace

// Expects `normalised_server` to have been through guide_normalize_server already, as it is
// compared with the normalised server of the cache. Every early return leaves the JSON file in
// place.
void GuideStore::migrate_legacy_cache(sqlite::Database& db, const std::string& normalised_server) {
    if (auto marks = guide_db_read_marks(db); marks.ok() && marks->migrated_at_ms) return;
    auto path = legacy_cache_path();
    if (!path) return;
    auto size = legacy_file_size(*path);
    if (!size) return;
    // A file of exactly 268435456 bytes still passes.
    if (*size > kLegacyMaxBytes) {
        std::cerr << fmt::format("[epg-cache] taille {} > limite {} → cache ignoré\n", *size, kLegacyMaxBytes);
        return;
    }
    StateFileText file = state_file_read(*path, kLegacyMaxBytes);
    if (file.status != StateFileStatus::Read) {
        if (file.status == StateFileStatus::Unreadable)
            std::cerr << "[epg-cache] " << state_file_problem(*path, file.status, file.error) << " → cache ignoré\n";
        return;
    }
    std::string text = std::move(file.text);
    auto cache = read_cache(text);
    if (!cache) return;
    // A cache of another server must not fill this server's database.
    if (cache->server.empty() || cache->fetched_at < 1 || cache->channels == 0 ||
        guide_normalize_server(cache->server) != normalised_server)
        return;
    // clear() alone would keep the capacity, so the raw JSON could stay in memory beside the
    // parsed programmes during the write.
    text.clear();
    text.shrink_to_fit();

    auto written = replace_all(db, now_unix_ms(), cache->programmes);
    int64_t bytes = static_cast<int64_t>(legacy_file_size(*path).value_or(0));
    // Marked only after the programmes are written: the mark makes later calls return at once, so
    // a failed write must not set it.
    if (written) written = mark_migrated(db, now_unix_ms(), bytes);
    if (!written) {
        std::cerr << "[epg-db] Migration échouée : " << written.error() << "\n";
        return;
    }
    std::cerr << fmt::format("[epg-db] Migré {} programmes depuis epg-cache.json ({} octets)\n",
                             cache->programmes.size(), bytes);
    // A failed check leaves the verified mark unset here, and clean_up_legacy_cache keeps the file
    // without that mark.
    if (auto check = integrity_check(db); !check) {
        std::cerr << "[epg-db] integrity_check post-migration : " << check.error() << "\n";
    } else if (auto mark = mark_db_verified(db, now_unix_ms()); !mark) {
        std::cerr << "[epg-db] mark_db_verified : " << mark.error() << "\n";
    }
}

void GuideStore::clean_up_legacy_cache(sqlite::Database& db) {
    auto marks = guide_db_read_marks(db);
    if (!marks) return;
    // The migration time is tested before it is dereferenced at the end. With 5 reads, an age of
    // 259199999 ms still returns and 259200000 ms goes on.
    if (!marks->migrated_at_ms || !marks->db_verified_at_ms || marks->legacy_json_deleted_at_ms ||
        marks->successful_db_reads_count < kLegacyMinReads || now_unix_ms() - *marks->migrated_at_ms < kLegacyKeepMs)
        return;
    auto path = legacy_cache_path();
    // A missing path becomes an error result, so both kinds of failure reach the same message
    // below.
    auto r = path ? mark_legacy_json_deleted(db, *path, now_unix_ms()) : Result<void>(path.take_error());
    if (r)
        std::cerr << "[epg-db] epg-cache.json legacy supprimé (DB validée)\n";
    else
        std::cerr << "[epg-db] Cleanup legacy JSON : " << r.error() << "\n";
}

}  // namespace zx
