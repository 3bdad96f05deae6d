#pragma once

// The client statements of one SQLite connection that passed the read checks, kept prepared for
// as long as the connection lives: a client sends the same few statements again and again, and
// parsing, planning and checking one costs about as much as reading a menu's rows. A statement is
// kept under its text together with the provider and the tables it was checked for, so that it is
// never reused under another provider's rules. Once the store is full it starts over.

#include "platform/dataset/DataTypes.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <vector>

struct sqlite3_stmt;

namespace rulfex::server {

class SqliteClientStatements
{
public:
    struct Checked
    {
        sqlite3_stmt *statement = nullptr;
        QStringList names; // the marker that each numbered placeholder stands for
        // The result's columns as declared, worked out at the first read and kept until the
        // engine prepares the statement again (after a schema change), when they may differ.
        QList<FieldDef> fields;
        int fieldsPreparation = -1; // the engine's count of preparations that `fields` is of
        // The size of the last result, each column's text bytes and the rows: the next read of
        // the same statement is most often about as large, and its arrays start at that size.
        std::vector<qsizetype> lastTextBytes;
        qsizetype lastRows = 0;

        // The declared columns of the statement, which has taken its first step.
        const QList<FieldDef> &declaredFields();
    };

    explicit SqliteClientStatements(int capacity = defaultCapacity);
    ~SqliteClientStatements();
    SqliteClientStatements(const SqliteClientStatements &) = delete;
    SqliteClientStatements &operator=(const SqliteClientStatements &) = delete;

    static QString keyOf(const QString &text, const QStringList &tables, const QString &provider);

    // The kept statement for `key`, or null.
    Checked *find(const QString &key);
    // Takes `checked.statement` over and keeps it under `key`.
    Checked &keep(const QString &key, Checked checked);
    void clear();

    int size() const { return int(m_statements.size()); }

    static constexpr int defaultCapacity = 32;

private:
    int m_capacity;
    QHash<QString, Checked> m_statements;
};

} // namespace rulfex::server
