#pragma once

#include "server/ServerExport.h"
#include "server/SqliteCheckpointer.h"
#include "server/SqliteClientStatements.h"
#include "server/SqliteStatementCache.h"
#include "server/Storage.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rulfex::server {

struct SqliteReadPolicy;

// One connection to a SQLite file in WAL mode with a busy timeout. A client statement is read
// within the storage's read limits and stopped between steps of the engine when its time is up or
// its caller stopped waiting. Every call holds the connection (Storage::ConnectionLock), so a
// connection may be shared between threads; a write transaction holds it for its whole life.
class RULFEX_SERVER_EXPORT SqliteStorage final : public Storage
{
public:
    SqliteStorage(const QString &path, OpenMode mode);
    ~SqliteStorage() override;
    SqliteStorage(const SqliteStorage &) = delete;
    SqliteStorage &operator=(const SqliteStorage &) = delete;

    SqlDialect dialect() const override { return SqlDialect::Sqlite; }
    DataPacket query(const QString &statement, const ParamList &params = {}) override;
    int execute(const QString &statement, const ParamList &params = {}) override;
    void readRows(const QString &statement,
                  const ParamList &params,
                  const std::function<void(const RowView &)> &visit) override;
    void insertRows(const QString &table,
                    const ParamList &shared,
                    const QStringList &columns,
                    qsizetype count,
                    const std::function<void(qsizetype, RowValues &)> &fill) override;
    // One prepared INSERT for the whole batch, its values bound by position as they are. Into an
    // empty table inside a write transaction, the table's own indexes are built once after the
    // rows rather than grown row by row.
    void insertBatch(const RowBatch &rows) override;
    DataPacket clientSelect(const QString &statement,
                            const ParamList &params,
                            const QStringList &tables,
                            const QString &provider) override;
    ColumnPacket clientSelectColumns(const QString &statement,
                                     const ParamList &params,
                                     const QStringList &tables,
                                     const QString &provider) override;
    QString rowLockClause() const override { return {}; }
    bool endLease() override;

    static constexpr int busyTimeoutMs = 5000;

protected:
    void beginWrite() override;
    void commitWrite() override;
    void rollbackWrite() noexcept override;

private:
    struct StatementDeleter
    {
        void operator()(sqlite3_stmt *statement) const;
    };
    using StatementPtr = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

    class StatementWatch;
    using ClientRead = std::function<void(
        SqliteClientStatements::Checked &, ResultBudget &, const StatementWatch &)>;

    SqliteStatementCache::Lease prepare(const QString &statement, const ParamList &params);
    void bindAll(sqlite3_stmt *statement, const QStringList &names, const ParamList &params);
    SqliteClientStatements::Checked &checkedStatement(const QString &statement,
                                                      const QStringList &tables,
                                                      const QString &provider,
                                                      SqliteReadPolicy &policy);
    void readClientStatement(const QString &statement,
                             const ParamList &params,
                             const QStringList &tables,
                             const QString &provider,
                             const ClientRead &read);
    bool step(sqlite3_stmt *statement, const StatementWatch *watch);
    DataPacket readAll(sqlite3_stmt *statement,
                       ResultBudget *budget = nullptr,
                       const StatementWatch *watch = nullptr);
    ColumnPacket readColumns(SqliteClientStatements::Checked &checked,
                             ResultBudget &budget,
                             const StatementWatch *watch);
    void insertRowsOf(const RowBatch &rows);
    QStringList takeIndexesOfEmptyTable(const QString &table);
    void configure(OpenMode mode);
    static int logCommitted(void *storage, sqlite3 *db, const char *database, int logPages);
    [[noreturn]] void fail(int code, const QString &context) const;

    sqlite3 *m_db = nullptr;
    std::unique_ptr<SqliteStatementCache> m_statements; // the server's own statements
    std::unique_ptr<SqliteCheckpointer> m_checkpointer; // started by the first long log
    SqliteClientStatements m_clientStatements;
    // The rules of the client statement being read, if any. The authorizer stays installed for the
    // connection's life and lets everything through without them: installing it again for each
    // read would expire every prepared statement of the connection.
    SqliteReadPolicy *m_readPolicy = nullptr;
    QString m_path;
};

} // namespace rulfex::server
