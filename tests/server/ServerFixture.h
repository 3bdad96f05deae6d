#pragma once

// A menu database on a real SQLite file for the server's tests, with an independent Qt SQL
// connection to set rows up and to look at what the server stored.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

class ServerFixture
{
public:
    // Creates the tables in `path` (through the server's own schema code) and opens the side
    // connection. Returns false with the reason in `error`.
    bool create(const QString &path, QString &error);
    ~ServerFixture();

    const QString &path() const { return m_path; }

    // Runs one statement on the side connection; `values` bind ? placeholders in order.
    bool exec(const QString &statement, const QVariantList &values = {}, QString *error = nullptr);
    QVariantList row(const QString &statement, const QVariantList &values = {});
    QVariant value(const QString &statement, const QVariantList &values = {});

    // Every row of every table and the schema, as text: equal snapshots mean nothing changed.
    QStringList snapshot();

    // Groups 1 to `count`, named "GRUPO 1", "GRUPO 2", ...
    bool addGroups(int count, QString &error);
    // Menu rows given as (cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog).
    bool addMenuRows(const QList<QVariantList> &rows, QString &error);

    // The small menu suite most tests start from (see ServerFixture.cpp).
    bool fillMenuSuite(const QString &passwordHash, QString &error);

private:
    QString m_path;
    QString m_connection;
};
