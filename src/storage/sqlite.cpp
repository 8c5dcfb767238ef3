/*
 * Wraps SQLite's C handles so that ownership follows C++ scope and failures come back as results
 * carrying the engine's text. A Database opens the connection and prepares statements, either
 * owned by the caller or lent from its cache; each is bound, stepped until it answers false, and
 * read column by column between steps. Error text lives on the connection they share, so it is
 * fetched straight after the failing call. A Transaction keeps a pointer to its Database, which
 * must neither move nor die before it.
 */
#include "storage/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace zx::sqlite {

Result<Database> Database::open(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    int rc =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    // SQLite usually hands back a handle even when opening fails; it holds the message and still
    // has to be closed, so the text is copied first. The handle is null only when memory ran out,
    // and the bare code then supplies the text.
    if (rc != SQLITE_OK) {
        std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close(db);
        return make_error(std::move(message));
    }
    // Error codes carry the detail (SQLITE_CONSTRAINT_TRIGGER and the like) in messages.
    sqlite3_extended_result_codes(db, 1);
    return Database(db);
}

Database::Database(Database&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_cached(std::move(other.m_cached)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        // The old cached statements are finalised by the map assignment below, which lets this
        // deferred close complete.
        if (m_db) sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
        m_cached = std::move(other.m_cached);
    }
    return *this;
}

Database::~Database() {
    // close_v2 defers the close until every statement is finalised, so the order in which
    // owners die does not matter.
    if (m_db) sqlite3_close_v2(m_db);
}

Result<void> Database::exec(const char* sql) {
    char* err = nullptr;
    int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string message = err ? err : sqlite3_errmsg(m_db);
        sqlite3_free(err);
        return make_error(std::move(message));
    }
    return {};
}

// Compiles only the first statement of the text, since no tail pointer is asked for; batches go
// through `exec`.
Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return make_error(last_error());
    }
    return Statement(stmt, m_db);
}

// Map nodes stay put when others are added, so a borrow survives later insertions. Two live
// borrows of the same text would share one cursor and its bindings.
Result<CachedStatement> Database::prepare_cached(std::string_view sql) {
    auto it = m_cached.find(sql);
    if (it == m_cached.end()) {
        Statement stmt = ZX_TRY(prepare(sql));
        it = m_cached.emplace(std::string(sql), std::move(stmt)).first;
    } else {
        // A reset keeps bindings; without this, a parameter left unbound would reuse the previous
        // caller's value instead of NULL.
        sqlite3_clear_bindings(it->second.m_stmt);
    }
    return CachedStatement(it->second);
}

std::string Database::last_error() const { return m_db ? sqlite3_errmsg(m_db) : "base non ouverte"; }

// For example, SQLITE_CORRUPT_VTAB is 267, and 267 & 0xff gives 11, SQLITE_CORRUPT.
bool is_damage_code(int code) {
    code &= 0xff;  // the primary code of an extended one
    return code == SQLITE_CORRUPT || code == SQLITE_NOTADB;
}

bool Database::last_error_is_damage() const { return m_db && is_damage_code(sqlite3_errcode(m_db)); }

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_db(std::exchange(other.m_db, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (m_stmt) sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_db = std::exchange(other.m_db, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (m_stmt) sqlite3_finalize(m_stmt);
}

Result<void> Statement::check_bind(int rc) {
    if (rc != SQLITE_OK) return make_error(sqlite3_errmsg(m_db));
    return {};
}

Result<void> Statement::bind(int index, int64_t value) { return check_bind(sqlite3_bind_int64(m_stmt, index, value)); }

Result<void> Statement::bind(int index, std::string_view text) {
    return check_bind(sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(m_stmt, index)); }

Result<void> Statement::bind(int index, const std::optional<int64_t>& value) {
    return value ? bind(index, *value) : bind_null(index);
}

Result<bool> Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return make_error(sqlite3_errmsg(m_db));
}

// The ignored return code only repeats the failure that the last `step` already reported.
void Statement::reset() { sqlite3_reset(m_stmt); }

bool Statement::column_is_null(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }
bool Statement::column_is_integer(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_INTEGER; }
bool Statement::column_is_text(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_TEXT; }
int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(m_stmt, column); }

// The view points into SQLite's memory and dies at the next step, reset or finalise. The text is
// fetched before its length because that call may convert the value to UTF-8; check the column's
// type beforehand. NULL and empty text both give an empty view.
std::string_view Statement::column_text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!p) return {};
    return std::string_view(p, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

int Statement::column_count() const { return sqlite3_column_count(m_stmt); }

Result<Transaction> Transaction::begin(Database& db) {
    // DEFERRED takes no lock yet, so a busy database shows up at a later statement.
    ZX_TRY_VOID(db.exec("BEGIN DEFERRED"));
    return Transaction(&db);
}

Transaction::Transaction(Transaction&& other) noexcept : m_db(std::exchange(other.m_db, nullptr)) {}

Transaction::~Transaction() {
    // Some errors make SQLite roll back by itself; autocommit is then on again and a ROLLBACK
    // would fail.
    if (m_db && sqlite3_get_autocommit(m_db->handle()) == 0) (void)m_db->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
    // A failed COMMIT returns here with `m_db` still set, so the destructor can roll back.
    ZX_TRY_VOID(m_db->exec("COMMIT"));
    m_db = nullptr;
    return {};
}

}  // namespace zx::sqlite
