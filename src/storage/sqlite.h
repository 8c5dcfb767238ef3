#pragma once
// A thin owner of SQLite handles. The program's databases are small in number and simple in
// shape, so this keeps to what they need: open a file, run constant SQL, prepare statements
// whose every outside value is bound (never spliced into the text), step through rows, and a
// transaction that rolls back unless it was committed.
//
// Both handles are move-only and close themselves. A Database and its statements are used from
// one thread at a time; callers serialise access with their own lock.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zx::sqlite {

class Statement;
class CachedStatement;

// Whether a result code (primary or extended) is the engine's verdict on the file itself:
// damaged (SQLITE_CORRUPT) or not a database (SQLITE_NOTADB).
bool is_damage_code(int code);

class Database {
public:
    // Opens (and creates when missing) the file for reading and writing. The error is the
    // engine's own text.
    static Result<Database> open(const std::filesystem::path& file);

    Database() = default;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    bool is_open() const { return m_db != nullptr; }

    // Runs constant SQL (one statement or a batch). Never pass text built from outside values.
    Result<void> exec(const char* sql);
    Result<Statement> prepare(std::string_view sql);
    // The statement of `sql` from this connection's cache, prepared on its first use and kept
    // until the connection closes, bindings cleared, ready to bind. For constant SQL of queries
    // that run often. The borrow resets the statement when it ends, so that no read stays open
    // on the connection; the caller's lock on the connection makes it exclusive.
    Result<CachedStatement> prepare_cached(std::string_view sql);
    // The engine's message for the last failure on this connection.
    std::string last_error() const;
    // Whether the last failure on this connection was the engine's verdict on the file itself:
    // damaged (SQLITE_CORRUPT) or not a database (SQLITE_NOTADB). A full disk, a missing file
    // descriptor, a busy database or an I/O error is not. Asked right after the failing call.
    bool last_error_is_damage() const;

    sqlite3* handle() const { return m_db; }

private:
    explicit Database(sqlite3* db) : m_db(db) {}
    sqlite3* m_db = nullptr;
    // Destroyed after the connection's close is asked for: the close waits for their finalise.
    std::map<std::string, Statement, std::less<>> m_cached;
};

class Statement {
public:
    Statement() = default;
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1, as in SQLite. Text is copied by the engine.
    Result<void> bind(int index, int64_t value);
    Result<void> bind(int index, std::string_view text);
    Result<void> bind_null(int index);
    // Binds a value or NULL.
    Result<void> bind(int index, const std::optional<int64_t>& value);

    // Advances to the next row: true when a row is there, false when the statement is done.
    Result<bool> step();
    // Makes the statement ready to run again; bindings are kept until rebound.
    void reset();

    // Column accessors for the current row; columns are numbered from 0.
    bool column_is_null(int column) const;
    bool column_is_integer(int column) const;
    bool column_is_text(int column) const;
    int64_t column_int64(int column) const;
    std::string_view column_text(int column) const;
    int column_count() const;

private:
    friend class Database;
    Statement(sqlite3_stmt* stmt, sqlite3* db) : m_stmt(stmt), m_db(db) {}
    Result<void> check_bind(int rc);
    sqlite3_stmt* m_stmt = nullptr;
    sqlite3* m_db = nullptr;
};

// A borrow of a cached statement (`Database::prepare_cached`); resets it when it ends.
class CachedStatement {
public:
    explicit CachedStatement(Statement& stmt) : m_stmt(&stmt) {}
    CachedStatement(CachedStatement&& other) noexcept : m_stmt(std::exchange(other.m_stmt, nullptr)) {}
    CachedStatement& operator=(CachedStatement&&) = delete;
    CachedStatement(const CachedStatement&) = delete;
    ~CachedStatement() {
        if (m_stmt) m_stmt->reset();
    }
    Statement* operator->() const { return m_stmt; }
    Statement& operator*() const { return *m_stmt; }

private:
    Statement* m_stmt;
};

// BEGIN on construction; ROLLBACK in the destructor unless `commit` succeeded.
class Transaction {
public:
    static Result<Transaction> begin(Database& db);
    Transaction(Transaction&& other) noexcept;
    Transaction& operator=(Transaction&&) = delete;
    Transaction(const Transaction&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(Database* db) : m_db(db) {}
    Database* m_db = nullptr;
};

}  // namespace zx::sqlite
