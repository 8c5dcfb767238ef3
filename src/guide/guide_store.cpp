#include "guide/guide_store.h"

#include <fmt/format.h>
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <limits>
#include <utility>

#include "util/app_paths.h"

namespace zx {

namespace {

// Each table and index is created only when missing, so opening an older file keeps its rows.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS epg_meta (
    updated_at INTEGER NOT NULL,
    source_path TEXT,
    min_start INTEGER,
    max_end INTEGER,
    channels_count INTEGER NOT NULL,
    programs_count INTEGER NOT NULL,
    migrated_at_ms INTEGER,
    db_verified_at_ms INTEGER,
    successful_db_reads_count INTEGER NOT NULL DEFAULT 0,
    db_last_success_at_ms INTEGER,
    legacy_json_deleted_at_ms INTEGER,
    legacy_json_bytes INTEGER
);
CREATE TABLE IF NOT EXISTS epg_channels (
    id TEXT PRIMARY KEY,
    display_names TEXT NOT NULL,
    icon TEXT,
    seq INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS epg_programs (
    channel_id TEXT NOT NULL,
    start INTEGER NOT NULL,
    "end" INTEGER NOT NULL,
    title TEXT NOT NULL,
    desc_text TEXT,
    category TEXT,
    subtitle TEXT
);
CREATE INDEX IF NOT EXISTS idx_epg_programs_channel_start ON epg_programs(channel_id, start);
CREATE INDEX IF NOT EXISTS idx_epg_programs_channel_end ON epg_programs(channel_id, "end");
CREATE INDEX IF NOT EXISTS idx_epg_programs_start_end ON epg_programs(start, "end");
)sql";

constexpr const char* kIndexStartEnd =
    "CREATE INDEX IF NOT EXISTS idx_epg_programs_start_end ON epg_programs(start, \"end\")";

constexpr const char* kInsertProgram =
    "INSERT INTO epg_programs (channel_id, start, \"end\", title, desc_text, category, subtitle) "
    "VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL)";

Error with_prefix(std::string_view prefix, const std::string& detail) {
    return make_error(fmt::format("{} : {}", prefix, detail));
}

// Runs one bound statement that returns no row.
Result<void> run(sqlite::Statement& stmt) {
    ZX_TRY(stmt.step());
    return {};
}

std::optional<int64_t> nullable(const sqlite::Statement& row, int column) {
    if (row.column_is_null(column)) return std::nullopt;
    return row.column_int64(column);
}

Result<void> insert_channels(sqlite::Database& db, const std::vector<GuideChannel>& channels) {
    if (channels.empty()) return {};
    auto stmt =
        ZX_TRY(db.prepare("INSERT OR IGNORE INTO epg_channels (id, display_names, icon, seq) VALUES (?1, ?2, ?3, ?4)"));
    for (size_t i = 0; i < channels.size(); ++i) {
        const auto& c = channels[i];
        ZX_TRY_VOID(stmt.bind(1, std::string_view(c.id)));
        ZX_TRY_VOID(
            stmt.bind(2, std::string_view(json(c.display_names).dump(-1, ' ', false, json::error_handler_t::replace))));
        if (c.icon)
            ZX_TRY_VOID(stmt.bind(3, std::string_view(*c.icon)));
        else
            ZX_TRY_VOID(stmt.bind_null(3));
        ZX_TRY_VOID(stmt.bind(4, static_cast<int64_t>(i)));
        ZX_TRY_VOID(run(stmt));
        stmt.reset();
    }
    return {};
}

// Writes the whole guide; `each` calls its argument once per (channel, programme) in insert order.
// `channels` are the guide's own channel list, written in the same transaction.
template <typename ForEach>
Result<void> replace_all_with(sqlite::Database& db, int64_t now_ms, ForEach each,
                              const std::vector<GuideChannel>& channels = {}) {
    int64_t updated_at = now_ms / 1000;
    std::optional<int64_t> min_start;
    std::optional<int64_t> max_end;
    int64_t count = 0;
    each([&](std::string_view, const GuideProgram& p) {
        if (!min_start || p.start < *min_start) min_start = p.start;
        if (!max_end || p.stop > *max_end) max_end = p.stop;
        ++count;
        return true;
    });

    auto tx = sqlite::Transaction::begin(db);
    if (!tx) return with_prefix("Begin tx", tx.error());

    // The migration marks and read counters outlive every rewrite; an unreadable or missing
    // row falls back to "never" and zero.
    GuideMetaMarks marks;
    std::optional<int64_t> last_success;
    if (auto stmt = db.prepare("SELECT migrated_at_ms, db_verified_at_ms, successful_db_reads_count, "
                               "db_last_success_at_ms, legacy_json_deleted_at_ms, legacy_json_bytes "
                               "FROM epg_meta LIMIT 1")) {
        auto row = stmt->step();
        if (row.ok() && *row) {
            marks.migrated_at_ms = nullable(*stmt, 0);
            marks.db_verified_at_ms = nullable(*stmt, 1);
            marks.successful_db_reads_count = stmt->column_int64(2);
            last_success = nullable(*stmt, 3);
            marks.legacy_json_deleted_at_ms = nullable(*stmt, 4);
            marks.legacy_json_bytes = nullable(*stmt, 5);
        }
    }

    if (auto r = db.exec("DELETE FROM epg_meta"); !r) return with_prefix("Delete meta", r.error());
    if (auto r = db.exec("DELETE FROM epg_channels"); !r) return with_prefix("Delete channels", r.error());
    if (auto r = db.exec("DELETE FROM epg_programs"); !r) return with_prefix("Delete programs", r.error());

    {
        auto meta = db.prepare(
            "INSERT INTO epg_meta (updated_at, source_path, min_start, max_end, channels_count, programs_count, "
            "migrated_at_ms, db_verified_at_ms, successful_db_reads_count, db_last_success_at_ms, "
            "legacy_json_deleted_at_ms, legacy_json_bytes) VALUES (?1, NULL, ?2, ?3, ?11, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10)");
        auto insert_meta = [&]() -> Result<void> {
            if (!meta) return meta.take_error();
            ZX_TRY_VOID(meta->bind(1, updated_at));
            ZX_TRY_VOID(meta->bind(2, min_start));
            ZX_TRY_VOID(meta->bind(3, max_end));
            ZX_TRY_VOID(meta->bind(4, count));
            ZX_TRY_VOID(meta->bind(5, marks.migrated_at_ms));
            ZX_TRY_VOID(meta->bind(6, marks.db_verified_at_ms));
            ZX_TRY_VOID(meta->bind(7, marks.successful_db_reads_count));
            ZX_TRY_VOID(meta->bind(8, last_success));
            ZX_TRY_VOID(meta->bind(9, marks.legacy_json_deleted_at_ms));
            ZX_TRY_VOID(meta->bind(10, marks.legacy_json_bytes));
            ZX_TRY_VOID(meta->bind(11, static_cast<int64_t>(channels.size())));
            return run(*meta);
        };
        if (auto r = insert_meta(); !r) return with_prefix("Insert meta", r.error());
    }

    // The index on (start, end) would take its rows in random order, since programmes arrive
    // channel by channel; building it once after the inserts is several times faster for a
    // large guide. Both steps belong to the transaction, so a failure restores the index too.
    if (auto r = db.exec("DROP INDEX IF EXISTS idx_epg_programs_start_end"); !r)
        return with_prefix("Insert program", r.error());
    auto insert = db.prepare(kInsertProgram);
    if (!insert) return with_prefix("Prepare programs", insert.error());
    std::optional<Error> failure;
    each([&](std::string_view channel, const GuideProgram& p) {
        auto one = [&]() -> Result<void> {
            ZX_TRY_VOID(insert->bind(1, channel));
            ZX_TRY_VOID(insert->bind(2, p.start));
            ZX_TRY_VOID(insert->bind(3, p.stop));
            ZX_TRY_VOID(insert->bind(4, std::string_view(p.title)));
            if (p.desc.empty())
                ZX_TRY_VOID(insert->bind_null(5));
            else
                ZX_TRY_VOID(insert->bind(5, std::string_view(p.desc)));
            auto r = run(*insert);
            insert->reset();
            return r;
        };
        if (auto r = one(); !r) {
            failure = with_prefix("Insert program", r.error());
            return false;
        }
        return true;
    });
    if (failure) return std::move(*failure);
    if (auto r = db.exec(kIndexStartEnd); !r) return with_prefix("Insert program", r.error());
    if (auto r = insert_channels(db, channels); !r) return with_prefix("Insert channels", r.error());

    if (auto r = tx->commit(); !r) return with_prefix("Commit tx", r.error());
    return {};
}

// Runs an UPDATE of the meta row with its integer parameters bound in order.
Result<void> update_meta(sqlite::Database& db, const char* sql, std::initializer_list<int64_t> values) {
    auto stmt = ZX_TRY(db.prepare(sql));
    int index = 1;
    for (int64_t v : values) ZX_TRY_VOID(stmt.bind(index++, v));
    return run(stmt);
}

}  // namespace

json guide_program_to_json(const GuideProgram& p) { return guide_program_to_json(GuideProgram(p)); }

void guide_program_append_json(std::string& out, const GuideProgramRow& p) {
    auto integer = [&out](int64_t value) {
        char digits[24];
        auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out.append(digits, end);
    };
    out += R"({"channelId":)";
    json_append_string(out, p.channel);
    out += R"(,"start":)";
    integer(p.start);
    out += R"(,"stop":)";
    integer(p.stop);
    out += R"(,"title":)";
    json_append_string(out, p.title);
    if (!p.desc.empty()) {
        out += R"(,"desc":)";
        json_append_string(out, p.desc);
    }
    out += '}';
}

json guide_program_to_json(GuideProgram&& p) {
    // Built member by member into a reserved object: a guide answer holds tens of thousands of
    // programmes, and the texts are moved rather than copied.
    json::object_t members;
    members.reserve(5);
    members.emplace("channelId", std::move(p.channel));
    members.emplace("start", p.start);
    members.emplace("stop", p.stop);
    members.emplace("title", std::move(p.title));
    if (!p.desc.empty()) members.emplace("desc", std::move(p.desc));
    return json(std::move(members));
}

Result<GuideProgram> guide_program_from_json(const json& value) {
    if (!value.is_object())
        return make_error("invalid type: " + json_type_description(value) + ", expected struct GuideProgram");
    GuideProgram p;
    auto text = [&](const char* key, std::string& out, bool required) -> Result<void> {
        auto it = value.find(key);
        if (it == value.end()) {
            if (required) return make_error(fmt::format("missing field `{}`", key));
            return {};
        }
        if (!it->is_string()) return make_error("invalid type: " + json_type_description(*it) + ", expected a string");
        out = it->get<std::string>();
        return {};
    };
    auto integer = [&](const char* key, int64_t& out) -> Result<void> {
        auto it = value.find(key);
        if (it == value.end()) return make_error(fmt::format("missing field `{}`", key));
        if (it->is_number_unsigned() && it->get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
            return make_error("invalid value: integer `" + it->dump() + "`, expected i64");
        if (!it->is_number_integer())
            return make_error("invalid type: " + json_type_description(*it) + ", expected i64");
        out = it->get<int64_t>();
        return {};
    };
    ZX_TRY_VOID(text("channelId", p.channel, true));
    ZX_TRY_VOID(integer("start", p.start));
    ZX_TRY_VOID(integer("stop", p.stop));
    ZX_TRY_VOID(text("title", p.title, true));
    ZX_TRY_VOID(text("desc", p.desc, false));
    return p;
}

std::string guide_normalize_server(std::string_view server) {
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return std::string(server);
}

std::string guide_db_file_name(std::string_view normalised_server) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(normalised_server.data()),
                       normalised_server.size());
    std::string name;
    for (int i = 0; i < 8; ++i) name += fmt::format("{:02x}", digest[i]);
    return name + ".sqlite";
}

namespace {

// An error of the open, with whether it is the engine's verdict on the file.
Error open_error(const sqlite::Database& db, std::string_view prefix, const std::string& detail, bool& damaged) {
    damaged = db.last_error_is_damage();
    return with_prefix(prefix, detail);
}

Result<sqlite::Database> open_file(const std::filesystem::path& file, bool& damaged) {
    damaged = false;
    // The open itself reads nothing of the file: its failures (no free descriptor, a folder it
    // may not enter) say nothing of the guide.
    auto db = sqlite::Database::open(file);
    if (!db) return with_prefix("Open DB", db.error());
    if (auto r = db->exec("PRAGMA journal_mode = WAL"); !r)
        return open_error(*db, "PRAGMA journal_mode WAL", r.error(), damaged);
    if (auto r = db->exec("PRAGMA synchronous = NORMAL"); !r)
        return open_error(*db, "PRAGMA synchronous NORMAL", r.error(), damaged);
    // The guide queries read tens of thousands of rows at a time. Mapped into memory, the file's
    // pages are read in place instead of being copied page by page into SQLite's own cache by
    // a system call at every query. It only changes how pages are read, so a failure (a build of
    // SQLite without memory mapping) is of no consequence.
    guide_db_set_mapped(*db, true);
    if (auto r = db->exec(kSchema); !r) return open_error(*db, "Apply schema", r.error(), damaged);
    return std::move(db.value());
}

}  // namespace

void guide_db_set_mapped(sqlite::Database& db, bool mapped) {
    (void)db.exec(mapped ? "PRAGMA mmap_size = 1073741824" : "PRAGMA mmap_size = 0");
}

Result<sqlite::Database> guide_db_open_file(const std::filesystem::path& file) {
    bool damaged = false;
    return open_file(file, damaged);
}

namespace {

uint32_t big_endian(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    return v;
}

// Checks what SQLite would not refuse at the open: that the file is a regular file, and that it
// is as long as its header says. SQLite answers a FIFO it may write with "disk I/O error", but
// opens one it may only read read-only, and that open waits for a writer for ever; this one does
// not wait. A file cut short is refused by SQLite itself, unless the journal ("-wal") of a run
// that stopped without closing the guide gives the page count: the file then opens and answers
// its first rows, and fails on every read past its end. Only the 100 bytes of the header are
// read, on the descriptor whose type and size are checked. `damaged` tells the file's own faults
// from a failure of the moment (no free descriptor, an I/O error), which leaves it as it is.
Result<void> check_db_file(const std::filesystem::path& file, bool& damaged) {
    damaged = false;
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) return {};  // a new database
        // A file this user may not read is of no use to it, now or later.
        damaged = error == EACCES || error == EPERM;
        return make_error(std::strerror(error));
    }
    struct stat st {};
    unsigned char header[100];
    ssize_t got = -1;
    int read_error = 0;  // an fstat or a read that failed says nothing of the file
    if (::fstat(fd, &st) != 0) read_error = errno;
    const bool regular = read_error == 0 && S_ISREG(st.st_mode);
    if (regular && st.st_size >= static_cast<off_t>(sizeof header)) {
        got = ::pread(fd, header, sizeof header, 0);
        if (got < 0) read_error = errno;
    }
    ::close(fd);
    if (read_error != 0) return make_error(std::strerror(read_error));
    damaged = true;
    if (!regular) return make_error("pas un fichier ordinaire");
    // SQLite opens a file it may only read read-only, and every write then fails: this user cannot
    // keep a guide in it. A file system mounted read-only answers EROFS, which is no fault of the
    // file.
    if (::access(file.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
        return make_error(std::strerror(errno));
    if (st.st_size == 0) {
        damaged = false;
        return {};  // SQLite writes its header at the first change
    }
    if (got != static_cast<ssize_t>(sizeof header)) return make_error("en-tête incomplet");
    if (std::memcmp(header, "SQLite format 3", 16) != 0) return make_error("file is not a database");
    uint64_t page_size = big_endian(header + 16, 2);
    if (page_size == 1) page_size = 65536;
    const uint64_t pages = big_endian(header + 28, 4);
    // The page count of the header is trusted only when the writer that last changed the file
    // also wrote it, as SQLite itself decides.
    const bool count_valid = pages != 0 && big_endian(header + 24, 4) == big_endian(header + 92, 4);
    if (count_valid && pages * page_size > static_cast<uint64_t>(st.st_size))
        return make_error(fmt::format("fichier tronqué ({} octets sur {})", st.st_size, pages * page_size));
    damaged = false;
    return {};
}

}  // namespace

Result<sqlite::Database> guide_db_open_file_checked(const std::filesystem::path& file, bool& damaged) {
    if (auto r = check_db_file(file, damaged); !r) return with_prefix("Open DB", r.error());
    auto db = ZX_TRY(open_file(file, damaged));
    // The schema statements read little of the file; the meta row and the first programme show
    // whether the tables themselves can be read. The title is in no index, so that the programme
    // is read from the table: its channel alone would come from an index that holds it.
    for (const char* sql : {"SELECT COUNT(*) FROM epg_meta", "SELECT channel_id, title FROM epg_programs LIMIT 1"}) {
        auto stmt = db.prepare(sql);
        if (!stmt) return open_error(db, "Open DB", stmt.error(), damaged);
        if (auto row = stmt->step(); !row) return open_error(db, "Open DB", row.error(), damaged);
    }
    return db;
}

namespace {

// Whether the text of SQLite's integrity check names a page it could not get for another cause
// than damage ("Page 8: unable to get the page. error code=266": an I/O error).
bool unread_for_other_cause(std::string_view text) {
    static constexpr std::string_view kMark = "unable to get the page. error code=";
    for (size_t at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1)) {
        const char* first = text.data() + at + kMark.size();
        int code = 0;
        if (std::from_chars(first, text.data() + text.size(), code).ec == std::errc() && !sqlite::is_damage_code(code))
            return true;
    }
    return false;
}

}  // namespace

Result<void> guide_db_quick_check(sqlite::Database& db, bool* damaged) {
    bool found = false;
    auto verdict = [&]() -> Result<void> {
        auto stmt = db.prepare("PRAGMA quick_check");
        if (!stmt) {
            found = db.last_error_is_damage();
            return make_error("Prepare quick_check : " + stmt.error());
        }
        auto row = stmt->step();
        if (!row) {
            found = db.last_error_is_damage();
            return make_error("Query quick_check : " + row.error());
        }
        found = true;
        if (!*row || !stmt->column_is_text(0)) return make_error("EPG DB corrompue");
        const std::string first(stmt->column_text(0));
        if (first == "ok") {
            found = false;
            return {};
        }
        // The check reports in its text the pages it could not read, with the engine's code: a
        // page it could not read for another cause than damage (an I/O error, no memory) makes
        // the check no verdict on the file.
        std::string text = first;
        for (auto more = stmt->step(); more && *more; more = stmt->step())
            if (stmt->column_is_text(0)) text.append("\n").append(stmt->column_text(0));
        found = !unread_for_other_cause(text);
        if (!found) return make_error("Query quick_check : " + first);
        return make_error("EPG DB corrompue : " + first);
    }();
    if (damaged) *damaged = found;
    return verdict;
}

Result<void> replace_all(sqlite::Database& db, int64_t now_ms, const std::vector<GuideProgram>& programmes) {
    return replace_all_with(db, now_ms, [&](auto&& fn) {
        for (const auto& p : programmes)
            if (!fn(std::string_view(p.channel), p)) return;
    });
}

Result<void> replace_all(sqlite::Database& db, int64_t now_ms, const Guide& guide,
                         const std::vector<GuideChannel>& channels) {
    return replace_all_with(
        db, now_ms,
        [&](auto&& fn) {
            for (const auto& channel : guide)
                for (const auto& p : channel.programmes)
                    if (!fn(std::string_view(channel.channel), p)) return;
        },
        channels);
}

std::optional<GuideStats> guide_db_read_stats(sqlite::Database& db) {
    auto stmt = db.prepare("SELECT updated_at, channels_count, programs_count FROM epg_meta LIMIT 1");
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row.ok() || !*row) return std::nullopt;
    for (int i = 0; i < 3; ++i)
        if (!stmt->column_is_integer(i)) return std::nullopt;
    return GuideStats{stmt->column_int64(1), stmt->column_int64(2), stmt->column_int64(0)};
}

Result<void> bump_read_success(sqlite::Database& db, int64_t now_ms) {
    auto r = update_meta(db,
                         "UPDATE epg_meta SET successful_db_reads_count = successful_db_reads_count + 1, "
                         "db_last_success_at_ms = ?1",
                         {now_ms});
    if (!r) return with_prefix("Bump read success", r.error());
    return {};
}

Result<void> mark_migrated(sqlite::Database& db, int64_t at_ms, int64_t bytes) {
    auto r = update_meta(db, "UPDATE epg_meta SET migrated_at_ms = ?1, legacy_json_bytes = ?2", {at_ms, bytes});
    if (!r) return with_prefix("mark_migrated", r.error());
    return {};
}

Result<void> mark_db_verified(sqlite::Database& db, int64_t now_ms) {
    auto r = update_meta(db, "UPDATE epg_meta SET db_verified_at_ms = ?1", {now_ms});
    if (!r) return with_prefix("mark_db_verified", r.error());
    return {};
}

Result<void> mark_legacy_json_deleted(sqlite::Database& db, const std::filesystem::path& legacy_file, int64_t now_ms) {
    std::error_code ec;
    if (std::filesystem::exists(legacy_file, ec)) {
        if (!std::filesystem::remove(legacy_file, ec) && ec)
            return with_prefix("Suppression epg-cache.json", ec.message());
    }
    auto r = update_meta(db, "UPDATE epg_meta SET legacy_json_deleted_at_ms = ?1", {now_ms});
    if (!r) return with_prefix("mark_legacy_json_deleted", r.error());
    return {};
}

Result<GuideProgramRow> guide_db_row_view(const sqlite::Statement& row) {
    static constexpr const char* kNames[] = {"channel_id", "start", "end", "title", "desc_text"};
    auto mistyped = [](int i) {
        return make_error(fmt::format("type de colonne invalide à l'index {} ({})", i, kNames[i]));
    };
    if (!row.column_is_text(0)) return mistyped(0);
    if (!row.column_is_integer(1)) return mistyped(1);
    if (!row.column_is_integer(2)) return mistyped(2);
    if (!row.column_is_text(3)) return mistyped(3);
    if (!row.column_is_text(4)) return mistyped(4);
    return GuideProgramRow{row.column_text(0), row.column_int64(1), row.column_int64(2), row.column_text(3),
                           row.column_text(4)};
}

Result<GuideProgram> guide_db_row_to_program(const sqlite::Statement& row) {
    auto p = ZX_TRY(guide_db_row_view(row));
    return GuideProgram{std::string(p.channel), p.start, p.stop, std::string(p.title), std::string(p.desc)};
}

Result<void> each_for_channel(sqlite::Database& db, std::string_view channel,
                              const std::function<void(const GuideProgramRow&)>& visit) {
    auto stmt = db.prepare(
        "SELECT channel_id, start, \"end\", title, COALESCE(desc_text, '') FROM epg_programs "
        "WHERE channel_id = ?1 ORDER BY start ASC");
    if (!stmt) return with_prefix("Prepare all_for_channel", stmt.error());
    if (auto r = stmt->bind(1, channel); !r) return with_prefix("Query all_for_channel", r.error());
    for (;;) {
        auto row = stmt->step();
        if (!row) return with_prefix("Query all_for_channel", row.error());
        if (!*row) return {};
        auto p = guide_db_row_view(*stmt);
        if (!p) return with_prefix("Row all_for_channel", p.error());
        visit(*p);
    }
}

Result<std::vector<GuideProgram>> all_for_channel(sqlite::Database& db, std::string_view channel) {
    std::vector<GuideProgram> out;
    ZX_TRY_VOID(each_for_channel(db, channel, [&out](const GuideProgramRow& p) {
        out.push_back(GuideProgram{std::string(p.channel), p.start, p.stop, std::string(p.title), std::string(p.desc)});
    }));
    return out;
}

Result<GuideMetaMarks> guide_db_read_marks(sqlite::Database& db) {
    auto stmt = ZX_TRY(
        db.prepare("SELECT successful_db_reads_count, migrated_at_ms, db_verified_at_ms, legacy_json_deleted_at_ms, "
                   "legacy_json_bytes FROM epg_meta LIMIT 1"));
    if (!ZX_TRY(stmt.step())) return make_error("no meta row");
    GuideMetaMarks m;
    m.successful_db_reads_count = stmt.column_int64(0);
    m.migrated_at_ms = nullable(stmt, 1);
    m.db_verified_at_ms = nullable(stmt, 2);
    m.legacy_json_deleted_at_ms = nullable(stmt, 3);
    m.legacy_json_bytes = nullable(stmt, 4);
    return m;
}

GuideStore::GuideStore(std::filesystem::path data_dir, Clock& clock)
    : m_data_dir(std::move(data_dir)), m_clock(clock) {}

int64_t GuideStore::now_unix_ms() const { return static_cast<int64_t>(m_clock.now_unix_ms()); }

Result<std::filesystem::path> GuideStore::legacy_cache_path() const {
    if (m_data_dir.empty()) return make_error("app_data_dir : dossier de données inconnu");
    if (auto r = ensure_private_dir(m_data_dir); !r) return with_prefix("Création répertoire cache", r.error());
    return m_data_dir / "epg-cache.json";
}

Result<void> GuideStore::open_for_server(const std::string& normalised_server) {
    std::lock_guard lock(m_lock);
    if (m_db && guide_normalize_server(m_server) == normalised_server) return {};

    if (m_data_dir.empty()) return make_error("app_data_dir : dossier de données inconnu");
    auto folder = m_data_dir / "epg-db";
    if (auto r = ensure_private_dir(folder); !r) return with_prefix("Création répertoire epg-db", r.error());
    const auto file = folder / guide_db_file_name(normalised_server);
    bool damaged = false;
    auto db = guide_db_open_file_checked(file, damaged);
    if (!db) {
        // A full disk, no free descriptor, a busy or failing disk say nothing of the file: it
        // stays, with its stored past, for the next attempt.
        if (!damaged) return db.take_error();
        // The database only caches the provider's guide: a damaged one is set aside and an empty
        // one takes its place, which the load then fills from the provider.
        ZX_TRY_VOID(set_aside(file, db.error()));
        db = guide_db_open_file(file);
        if (!db) return db.take_error();
    }

    migrate_legacy_cache(*db, normalised_server);
    m_server = normalised_server;
    m_db = std::move(db.value());  // the previous server's database closes here
    ++m_generation;
    clean_up_legacy_cache(*m_db);
    return {};
}

Result<bool> GuideStore::rebuild_if_damaged(const std::string& normalised_server) {
    std::lock_guard lock(m_lock);
    if (!m_db || m_server != normalised_server) return false;
    bool damaged = false;
    auto check = guide_db_quick_check(*m_db, &damaged);
    if (check) return false;
    if (!damaged) return check.take_error();  // the check could not run: the file stays
    const auto file = m_data_dir / "epg-db" / guide_db_file_name(normalised_server);
    // Closed before it is moved, so that no write of this connection lands in the copy.
    m_db.reset();
    m_server.clear();
    ++m_generation;
    ZX_TRY_VOID(set_aside(file, check.error()));
    auto db = ZX_TRY(guide_db_open_file(file));
    migrate_legacy_cache(db, normalised_server);
    m_server = normalised_server;
    m_db = std::move(db);
    return true;
}

Error GuideStore::damaged_read(const std::string& read_error) {
    const std::string server = open_server();
    auto rebuilt = server.empty() ? Result<bool>(false) : rebuild_if_damaged(server);
    if (!rebuilt) std::cerr << "[epg-db] " << rebuilt.error() << "\n";
    if (rebuilt && *rebuilt) return make_error("Base EPG endommagée, mise de côté : le guide est à recharger");
    return make_error("Lecture EPG impossible : " + read_error);
}

Result<void> GuideStore::set_aside(const std::filesystem::path& file, const std::string& reason) {
    // One copy is kept, the latest: the files it replaces were damaged guides as well.
    auto aside = [](const std::filesystem::path& from, const std::filesystem::path& to) -> Result<void> {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(from, ec))) return {};
        std::filesystem::remove_all(to, ec);
        if (ec) return make_error(ec.message());
        std::filesystem::rename(from, to, ec);
        if (ec) return make_error(ec.message());
        return {};
    };
    std::filesystem::path copy = file;
    copy += ".damaged";
    if (auto r = aside(file, copy); !r) return with_prefix("Mise de côté de la base EPG endommagée", r.error());
    // The journal files belong to the damaged file: left in place, the new file would read them.
    for (const char* suffix : {"-wal", "-shm"}) {
        std::filesystem::path journal = file;
        journal += suffix;
        std::filesystem::path journal_copy = copy;
        journal_copy += suffix;
        if (auto r = aside(journal, journal_copy); !r)
            return with_prefix("Mise de côté de la base EPG endommagée", r.error());
    }
    std::cerr << "[epg-db] base illisible (" << reason << "), mise de côté sous " << copy.filename().string()
              << " et reconstruite\n";
    return {};
}

void GuideStore::forget_unless(const std::optional<std::string>& active_server) {
    std::lock_guard lock(m_lock);
    if (!m_db) return;
    if (active_server && guide_normalize_server(*active_server) == guide_normalize_server(m_server)) return;
    m_db.reset();
    m_server.clear();
    ++m_generation;
}

std::string GuideStore::open_server() {
    std::lock_guard lock(m_lock);
    return m_db ? m_server : std::string();
}

std::optional<GuideStats> GuideStore::stats() {
    std::lock_guard lock(m_lock);
    if (!m_db || !open_is_active()) return std::nullopt;
    return guide_db_read_stats(*m_db);
}

void GuideStore::note_read_success() {
    std::lock_guard lock(m_lock);
    if (m_db) (void)bump_read_success(*m_db, now_unix_ms());
}

}  // namespace zx
