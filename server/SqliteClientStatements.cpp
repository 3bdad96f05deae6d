/*
 * Keeps checked prepared statements for one SQLite connection in a hash that owns them. A caller
 * builds a key with keyOf(), tries find(), and on a miss hands a newly checked statement to
 * keep(). Statements are finalized when replaced, when a full store is emptied, or on destruction,
 * which must therefore come before the connection is closed.
 */
#include "server/SqliteClientStatements.h"
#include "server/Schema.h"

#include <sqlite3.h>

#include <algorithm>

namespace rulfex::server {

SqliteClientStatements::SqliteClientStatements(int capacity)
    : m_capacity(std::max(1, capacity))
{
}

SqliteClientStatements::~SqliteClientStatements()
{
    clear();
}

namespace {

// Whether the names are in the form the key takes them, lower case, sorted and each once: the
// providers' own lists are, and then the key needs no copy of them.
bool inKeyForm(const QStringList &tables)
{
    for (qsizetype i = 0; i < tables.size(); ++i) {
        for (const QChar c : tables.at(i)) {
            if (c.unicode() >= 0x80 || (c >= u'A' && c <= u'Z'))
                return false;
        }
        // The strict comparison rejects duplicates as well as disorder: "a", "b" passes, while
        // "b", "a" and "a", "a" do not.
        if (i > 0 && !(tables.at(i - 1) < tables.at(i)))
            return false;
    }
    return true;
}

} // namespace

QString SqliteClientStatements::keyOf(const QString &text,
                                      const QStringList &tables,
                                      const QString &provider)
{
    // Stays empty when the caller's list is already in key form; otherwise "B", "a", "b" becomes
    // "a", "b", so order, case and repeats do not produce separate keys.
    QStringList lowered;
    if (!inKeyForm(tables)) {
        lowered.reserve(tables.size());
        for (const QString &table : tables)
            lowered.append(table.toLower());
        lowered.sort();
        lowered.removeDuplicates();
    }
    const QStringList &names = lowered.isEmpty() ? tables : lowered;
    // No provider name or table name holds a line break, so the parts cannot run together.
    return provider + QLatin1Char('\n') + names.join(QLatin1Char(',')) + QLatin1Char('\n') + text;
}

SqliteClientStatements::Checked *SqliteClientStatements::find(const QString &key)
{
    const auto found = m_statements.find(key);
    return found == m_statements.end() ? nullptr : &*found;
}

// Pointers and references obtained earlier from find() or keep() must not be used after this call,
// which may replace an entry, empty the store or rehash it.
SqliteClientStatements::Checked &SqliteClientStatements::keep(const QString &key, Checked checked)
{
    const auto kept = m_statements.find(key);
    if (kept != m_statements.end()) {
        sqlite3_finalize(kept->statement);
        *kept = std::move(checked);
        return *kept;
    }
    // At the default capacity of 32, a thirty-third key finalizes all 32 statements and leaves
    // only the new one.
    if (m_statements.size() >= m_capacity)
        clear();
    return *m_statements.insert(key, std::move(checked));
}

const QList<FieldDef> &SqliteClientStatements::Checked::declaredFields()
{
    // The last argument 0 reads the counter without resetting it. It is never negative, so the
    // initial -1 in fieldsPreparation forces the first build.
    const int preparation = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
    if (preparation == fieldsPreparation)
        return fields;
    fields.clear();
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c)
        fields.append(
            fieldFromDeclaredType(QString::fromUtf8(sqlite3_column_name(statement, c)),
                                  QString::fromUtf8(sqlite3_column_decltype(statement, c))));
    fieldsPreparation = preparation;
    return fields;
}

void SqliteClientStatements::clear()
{
    for (const Checked &checked : std::as_const(m_statements))
        sqlite3_finalize(checked.statement);
    m_statements.clear();
}

} // namespace rulfex::server
