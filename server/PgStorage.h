#pragma once

#include "server/PgClientRows.h"
#include "server/ServerExport.h"
#include "server/Storage.h"

#include <QHash>
#include <QRecursiveMutex>

#include <vector>

struct pg_conn;
struct pg_result;

namespace rulfex::server {

struct BoundValues; // the values of a statement's parameters, as libpq takes them

// One connection to a PostgreSQL database, opened from a postgresql:// URL. Every call takes the
// connection's lock. A client statement runs as one prepared statement, read-only, with a time
// limit, under a role that may only read the provider's tables, after its plan has been checked to
// read nothing else. A statement that passed stays prepared for the next time the connection gets
// the same text for the same tables. The session keeps the reader's role and settings between
// client statements, so that the next one is the statement alone: one round trip, one command.
// Its rows are read one at a time within the storage's read limits, and the statement is
// cancelled on the server when they refuse it or its caller stops waiting.
class RULFEX_SERVER_EXPORT PgStorage final : public Storage
{
public:
    explicit PgStorage(const QString &url);
    ~PgStorage() override;
    PgStorage(const PgStorage &) = delete;
    PgStorage &operator=(const PgStorage &) = delete;

    SqlDialect dialect() const override { return SqlDialect::PostgreSql; }
    DataPacket query(const QString &statement, const ParamList &params = {}) override;
    int execute(const QString &statement, const ParamList &params = {}) override;
    DataPacket clientSelect(const QString &statement,
                            const ParamList &params,
                            const QStringList &tables,
                            const QString &provider) override;
    ColumnPacket clientSelectColumns(const QString &statement,
                                     const ParamList &params,
                                     const QStringList &tables,
                                     const QString &provider) override;
    void inWriteTransaction(const std::function<void()> &work) override;
    QString rowLockClause() const override { return QStringLiteral(" FOR UPDATE"); }

private:
    struct ResultDeleter
    {
        void operator()(pg_result *result) const;
    };
    using ResultPtr = std::unique_ptr<pg_result, ResultDeleter>;
    using BoundTypes = std::vector<unsigned int>; // type identifiers (Oid) of bound values

    struct CheckedStatement
    {
        QString name;
        quint64 lastUse = 0;
    };

    // What the session is set to: the connection's own user and settings, a reader role with
    // the client statements' settings, or not known after a failure.
    enum class SessionSettings { Own, Reader, Unknown };

    ResultPtr execText(const QString &sql); // as the session stands
    ResultPtr run(const QString &statement, const ParamList &params);
    ResultPtr runPlain(const QString &sql);
    void useOwnSettings();
    void beginOwnTransaction();
    // Pipeline mode: text commands sent without waiting, and the results of one segment read.
    bool sendCommands(const QStringList &commands);
    bool readSegment(int commands, ResultPtr &firstError, ResultPtr *last);
    bool readResults(int commands, ResultPtr &firstError, ResultPtr *last);
    bool readSync();
    QStringList readerSettings(const QString &role) const;
    void useReaderSettings(const QString &role);
    void runOrThrow(const QString &sql);
    DataPacket readAll(pg_result *result) const;
    QString readerRole(const QStringList &tables);
    bool readerRoleReady(const QString &role, const QStringList &tables);
    void prepareReaderRole(const QString &role, const QStringList &tables);
    void checkPlanReadsOnly(const QString &name,
                            const QStringList &tables,
                            int parameterCount,
                            const QString &provider);
    QString checkedStatement(const QString &text,
                             const BoundTypes &types,
                             const QString &role,
                             const QStringList &tables,
                             const QString &provider);
    void forgetLeastUsedStatement();
    using ClientRead = std::function<PgResultPtr(pg_conn *, ResultBudget &)>;
    void readClientStatement(const QString &statement,
                             const ParamList &params,
                             const QStringList &tables,
                             const QString &provider,
                             const ClientRead &read);
    void runChecked(const QString &name,
                    const QString &role,
                    const BoundValues &bound,
                    const QStringList &tables,
                    const QString &provider,
                    const ClientRead &read);
    [[noreturn]] void refuseClientStatement(pg_result *result,
                                            const QStringList &tables,
                                            const QString &provider) const;
    [[noreturn]] void fail(pg_result *result, const QString &context) const;

    QRecursiveMutex m_mutex;
    pg_conn *m_conn = nullptr;
    SessionSettings m_session = SessionSettings::Own;
    QString m_sessionRole;
    QHash<QString, QString> m_roles; // table set -> reader role known to exist
    QHash<QString, CheckedStatement> m_statements; // role, types and text -> prepared statement
    quint64 m_statementClock = 0;
    quint64 m_statementCount = 0;
};

} // namespace rulfex::server
