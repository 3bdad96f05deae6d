#pragma once

// The prepared statements of one SQLite connection, kept for as long as the connection lives so
// that a statement run once per row is parsed and planned only once. Statements are found by
// their text as the server writes it (with `:name` markers); the least recently used one is
// finalized once the cache is full.

#include "server/ServerExport.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <functional>
#include <list>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;

namespace rulfex::server {

class RULFEX_SERVER_EXPORT SqliteStatementCache
{
    struct Entry;

public:
    // `fail` is called with SQLite's code when a statement cannot be prepared; it throws.
    using Failure = std::function<void(int code)>;

    SqliteStatementCache(sqlite3 *db, Failure fail, int capacity = defaultCapacity);
    ~SqliteStatementCache();
    SqliteStatementCache(const SqliteStatementCache &) = delete;
    SqliteStatementCache &operator=(const SqliteStatementCache &) = delete;

    // A statement lent for one run. When the lease ends the statement is reset and its bindings
    // cleared: a statement left stepped keeps its read snapshot open, and the connection would
    // not see what other connections commit after it.
    class RULFEX_SERVER_EXPORT Lease
    {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&) = delete;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease();

        sqlite3_stmt *statement() const { return m_statement; }
        // The marker that each numbered placeholder stands for: names()[i] is ?i+1.
        const QStringList &names() const { return *m_names; }

    private:
        friend class SqliteStatementCache;
        Lease(Entry *entry, sqlite3_stmt *statement, const QStringList *names);

        Entry *m_entry = nullptr; // null for a statement prepared for this run only
        sqlite3_stmt *m_statement = nullptr;
        const QStringList *m_names = nullptr;
        std::unique_ptr<QStringList> m_ownNames; // a statement of this run only
    };

    // The prepared statement for `text`, one statement with `:name` markers. A statement that is
    // lent already (a read that runs another read of the same text) is prepared again for this
    // run only.
    Lease acquire(const QString &text);

    int size() const { return int(m_entries.size()); }

    static constexpr int defaultCapacity = 64;

private:
    sqlite3_stmt *prepare(const QByteArray &text, bool persistent);
    void evictUnused();

    struct Entry
    {
        QString text;
        sqlite3_stmt *statement = nullptr;
        QStringList names;
        bool lent = false;
    };

    sqlite3 *m_db;
    Failure m_fail;
    int m_capacity;
    std::list<Entry> m_entries; // most recently used first
    QHash<QString, std::list<Entry>::iterator> m_byText;
};

} // namespace rulfex::server
