#pragma once

#include "server/PgClientRows.h"
#include "server/ServerExport.h"
#include "server/Storage.h"

#include <QHash>
#include <QSet>

#include <memory>
#include <vector>

struct pg_conn;
struct pg_result;

namespace rulfex::server {

struct BoundValues; // the values of a statement's parameters, as libpq takes them

// The connections to a PostgreSQL database, opened from a postgresql:// URL: the server's own, for
// its statements and write transactions, and the reader's, for client statements. Every call holds
// the connection (Storage::ConnectionLock). The reader connection logs in as the database's reader
// role (see PgReaderRole.h), read-only and with a time limit; a client statement runs there as one
// prepared query expression after its plan has been checked to read nothing but the provider's
// tables. A statement that passed stays prepared for the next time the same text comes for the same
// tables. Its rows are read one at a time within the storage's read limits, and the statement is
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
    void executeDeferred(const QString &statement, const ParamList &params = {}) override;
    PendingQuery queryAhead(const QString &statement, const ParamList &params) override;
    DataPacket clientSelect(const QString &statement,
                            const ParamList &params,
                            const QStringList &tables,
                            const QString &provider) override;
    ColumnPacket clientSelectColumns(const QString &statement,
                                     const ParamList &params,
                                     const QStringList &tables,
                                     const QString &provider) override;
    ColumnPacket checkedClientSelectColumns(const SideCheck &check,
                                            const QString &statement,
                                            const ParamList &params,
                                            const QStringList &tables,
                                            const QString &provider) override;
    QString rowLockClause() const override { return QStringLiteral(" FOR UPDATE"); }
    bool endLease() override;

    // `secret` hashed by libpq for `role` (SCRAM), so that no plaintext reaches PostgreSQL.
    QByteArray encryptPassword(const QByteArray &secret, const QString &role);
    // `text` as an SQL string literal, for the commands that take no parameters (CREATE ROLE).
    QString literal(const QString &text);

protected:
    void beginWrite() override;
    void commitWrite() override;
    void rollbackWrite() noexcept override;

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

    ResultPtr execText(const QString &sql); // on the server's own connection
    ResultPtr run(const QString &statement, const ParamList &params);
    ResultPtr runPipelined(const QByteArray *text, const BoundValues *bound);
    ResultPtr pipelineResult();
    bool hasPending() const;
    bool preparable(const QByteArray &text);
    const QByteArray *preparedName(const QByteArray &text, const BoundValues &bound) const;
    const QByteArray *prepareNow(const QByteArray &text, const BoundValues &bound);
    void flushPending();
    struct ReadAhead;
    DataPacket takeAhead(ReadAhead &ahead);
    void refuseFailedAhead();
    bool hasUnsentAhead() const;
    void runOrThrow(const QString &sql);
    DataPacket readAll(pg_result *result) const;

    // The connection client statements run on, opened (again) when needed; the caller holds the
    // connection (ConnectionLock).
    pg_conn *readerConnection();
    void closeReader();
    void grantReading(const QString &role, const QStringList &tables);
    void checkPlanReadsOnly(const QString &name,
                            const QStringList &tables,
                            int parameterCount,
                            const QString &provider);
    QString checkedStatement(const QString &text,
                             const BoundTypes &types,
                             const QStringList &tables,
                             const QString &provider);
    void forgetLeastUsedStatement();
    using ClientRead = std::function<PgResultPtr(pg_conn *, ResultBudget &)>;
    void readClientStatement(const QString &statement,
                             const ParamList &params,
                             const QStringList &tables,
                             const QString &provider,
                             const ClientRead &read,
                             const SideCheck *check = nullptr);
    void sendSideCheck(const SideCheck &check);
    void finishSideCheck(const SideCheck &check);
    const QByteArray *
    readerCheckStatement(const SideCheck &check, const QByteArray &text, const BoundValues &bound);
    bool runCheckedBehindReaderCheck(const SideCheck &check,
                                     const QByteArray &checkName,
                                     const BoundValues &checkBound,
                                     const QString &name,
                                     const BoundValues &bound,
                                     const QStringList &tables,
                                     const QString &provider,
                                     const ClientRead &read);
    void endReaderPipeline();
    void runChecked(const QString &name,
                    const BoundValues &bound,
                    const QStringList &tables,
                    const QString &provider,
                    const ClientRead &read);
    [[noreturn]] void refuseClientStatement(pg_result *result,
                                            const QStringList &tables,
                                            const QString &provider) const;
    [[noreturn]] void fail(pg_result *result, const QString &context) const;
    // Throws ConnectionLost when `conn` broke or its server ended it (`result` may be null).
    void failIfGone(pg_conn *conn, const pg_result *result) const;

    QString m_url;
    pg_conn *m_conn = nullptr;
    pg_conn *m_reader = nullptr;
    // A write transaction began and its BEGIN waits to go out with its first statement.
    bool m_beginPending = false;
    struct DeferredWrite
    {
        QByteArray text;
        std::shared_ptr<BoundValues> bound; // its values point into its own buffers
    };
    std::vector<DeferredWrite> m_deferred; // sent with the next statement or the commit
    // A query sent ahead (queryAhead()): it goes out after the next statement, so that a failure
    // of it never becomes that statement's answer, and its answer waits to be taken.
    struct ReadAhead
    {
        QString statement;
        ParamList params;
        DeferredWrite sent;
        ResultPtr answer;
        bool answered = false;
    };
    std::vector<std::shared_ptr<ReadAhead>> m_ahead; // neither taken nor dropped yet
    QHash<QByteArray, QByteArray> m_prepared; // types and text -> prepared statement's name
    quint64 m_preparedCount = 0;
    QSet<QString> m_readableTables; // table sets the reader is known to read
    QHash<QString, CheckedStatement> m_statements; // tables, types and text -> prepared statement
    // Session checks by text, prepared on the reader connection; an empty name when the reader may
    // not run the check, which then goes on the server's own connection.
    QHash<QString, QByteArray> m_readerChecks;
    quint64 m_readerCheckCount = 0;
    quint64 m_statementClock = 0;
    quint64 m_statementCount = 0;
};

} // namespace rulfex::server
