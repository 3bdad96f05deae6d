/*
 * Looks a statement's text up in a hash of iterators into a list kept in order of use, and on a
 * miss converts its markers, prepares it and adds it in front. A lease points into its list entry,
 * whose lent flag keeps eviction away until the lease's destructor clears it. Leases must
 * therefore end before the cache is destroyed.
 */
#include "server/SqliteStatementCache.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <sqlite3.h>

#include <utility>

namespace rulfex::server {

SqliteStatementCache::Lease::Lease(Entry *entry, sqlite3_stmt *statement, const QStringList *names)
    : m_entry(entry)
    , m_statement(statement)
    , m_names(names)
{
}

SqliteStatementCache::Lease::Lease(Lease &&other) noexcept
    : m_entry(std::exchange(other.m_entry, nullptr))
    , m_statement(std::exchange(other.m_statement, nullptr))
    , m_names(std::exchange(other.m_names, nullptr))
    , m_ownNames(std::move(other.m_ownNames))
{
}

SqliteStatementCache::Lease::~Lease()
{
    // A moved-from lease holds no statement, so only the last holder gives it back.
    if (!m_statement)
        return;
    if (!m_entry) {
        sqlite3_finalize(m_statement);
        return;
    }
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
    m_entry->lent = false;
}

SqliteStatementCache::SqliteStatementCache(sqlite3 *db, Failure fail, int capacity)
    : m_db(db)
    , m_fail(std::move(fail))
    , m_capacity(capacity)
{
}

SqliteStatementCache::~SqliteStatementCache()
{
    for (Entry &entry : m_entries)
        sqlite3_finalize(entry.statement);
}

sqlite3_stmt *SqliteStatementCache::prepare(const QByteArray &text, bool persistent)
{
    sqlite3_stmt *statement = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v3(m_db,
                                      text.constData(),
                                      int(text.size()),
                                      persistent ? SQLITE_PREPARE_PERSISTENT : 0,
                                      &statement,
                                      &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(statement);
        m_fail(rc);
        throw Exception(QStringLiteral("Error de la base de datos: %1")
                            .arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    // Text that is blank or only a comment prepares without error but yields a null statement. For
    // "SELECT 1; SELECT 2" the tail is " SELECT 2", which is refused; trailing blanks pass.
    if (!statement || QByteArray(tail).trimmed().size() > 0) {
        sqlite3_finalize(statement);
        throw Exception(QStringLiteral("Error interno del servidor: se esperaba una sentencia."));
    }
    return statement;
}

SqliteStatementCache::Lease SqliteStatementCache::acquire(const QString &text)
{
    const auto found = m_byText.constFind(text);
    if (found != m_byText.constEnd()) {
        const auto entry = *found;
        if (!entry->lent) {
            // Splicing relinks the node without moving the entry, so the iterators in m_byText
            // stay valid.
            m_entries.splice(m_entries.begin(), m_entries, entry);
            entry->lent = true;
            return Lease(&*entry, entry->statement, &entry->names);
        }
        const PositionalStatement positional = toPositional(text, SqlDialect::Sqlite);
        // On the heap, so the lease's pointer to the names survives a move of the lease.
        auto names = std::make_unique<QStringList>(positional.names);
        Lease lease(nullptr, prepare(positional.text.toUtf8(), false), names.get());
        lease.m_ownNames = std::move(names);
        return lease;
    }
    const PositionalStatement positional = toPositional(text, SqlDialect::Sqlite);
    sqlite3_stmt *statement = prepare(positional.text.toUtf8(), true);
    // Runs after prepare(), so a text that fails to prepare costs no kept statement.
    evictUnused();
    m_entries.push_front({text, statement, positional.names, true});
    m_byText.insert(text, m_entries.begin());
    Entry &entry = m_entries.front();
    return Lease(&entry, entry.statement, &entry.names);
}

// Finalizes the least recently used statements that are not lent until there is room for one.
void SqliteStatementCache::evictUnused()
{
    auto it = m_entries.end();
    // With capacity 64 and 64 entries, a lent last entry is skipped and the one before it goes,
    // leaving 63. When all are lent the list grows past its capacity.
    while (int(m_entries.size()) >= m_capacity && it != m_entries.begin()) {
        --it;
        if (it->lent)
            continue;
        sqlite3_finalize(it->statement);
        m_byText.remove(it->text);
        // erase() returns the entry after the removed one, so the next decrement reaches the one
        // before it.
        it = m_entries.erase(it);
    }
}

} // namespace rulfex::server
