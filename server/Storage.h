#pragma once

// The server's view of its database: one connection, statements with `:name` markers, the
// checked path for the statements that clients send, and write transactions. SqliteStorage and
// PgStorage implement it; openStorage() picks one from the server argument.

#include "server/ReadLimits.h"

#include "platform/dataset/ColumnPacket.h"
#include "platform/dataset/DataTypes.h"
#include "platform/dataset/Exception.h"
#include "server/ServerExport.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace rulfex::server {

enum class SqlDialect : quint8 { Sqlite, PostgreSql };

// A statement whose `:name` markers were replaced by numbered placeholders of the dialect
// (?1, ?2 ... or $1, $2 ...); names[i] is the marker that placeholder i + 1 stands for. A marker
// written more than once (compared without case) takes one placeholder wherever it stands.
struct PositionalStatement
{
    QString text;
    QStringList names;
};
RULFEX_SERVER_EXPORT PositionalStatement toPositional(const QString &statement, SqlDialect dialect);

// The value of the parameter `name` (compared without case); null when the list has none.
QVariant boundValue(const ParamList &params, const QString &name);

// Calls `bind` with the number (from 0) and the boundValue() of each of a statement's markers,
// `names` in placeholder order. A list that names the markers first and in their order, as the
// writers of many rows build it, is taken by position without a search.
void bindEach(const ParamList &params,
              const QStringList &names,
              const std::function<void(int, const QVariant &)> &bind);

class WriteTransaction;
class RowBatch;

// boundValue() for every marker of one statement: a statement that writes many rows at once has
// hundreds of parameters, and a search of the whole list for each would cost their square.
class ParamLookup
{
public:
    explicit ParamLookup(const ParamList &params);
    QVariant value(const QString &name) const;

private:
    static constexpr qsizetype searchedDirectly = 16;

    const ParamList &m_params;
    QHash<QString, qsizetype> m_firstByName; // folded name; only past searchedDirectly
};

// One row of a result as it is read, its values taken by column number in the form the reader
// needs. A null reads as an empty text and as 0.
class RULFEX_SERVER_EXPORT RowView
{
public:
    virtual bool isNull(int column) const = 0;
    virtual QString text(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
    // The text as UTF-8, as the engine holds it where it can (valid until the next row), or else
    // converted into `buffer`. Not checked to be valid UTF-8.
    virtual QByteArrayView utf8(int column, QByteArray &buffer) const;

protected:
    ~RowView() = default;
};

// The values of one row that Storage::insertRows() writes, set by the row's column number.
class RULFEX_SERVER_EXPORT RowValues
{
public:
    virtual void setText(int column, const QString &text) = 0;
    virtual void setInteger(int column, qint64 value) = 0;
    virtual void setNull(int column) = 0;

protected:
    ~RowValues() = default;
};

class RULFEX_SERVER_EXPORT Storage
{
public:
    Storage();
    virtual ~Storage();
    Storage(const Storage &) = delete;
    Storage &operator=(const Storage &) = delete;

    virtual SqlDialect dialect() const = 0;

    // Statements written by the server itself: values are bound by marker name, never pasted into
    // the text. query() answers with typed columns; execute() with the number of rows changed.
    virtual DataPacket query(const QString &statement, const ParamList &params = {}) = 0;
    virtual int execute(const QString &statement, const ParamList &params = {}) = 0;
    // execute() for a write inside a write transaction whose count nobody reads: it may wait to
    // travel with the transaction's next statement or its commit, and a failure of it is thrown
    // there (the transaction then keeps nothing). By default it runs at once.
    virtual void executeDeferred(const QString &statement, const ParamList &params = {})
    {
        execute(statement, params);
    }
    // A query whose answer the caller needs later in the current write transaction: it may travel
    // with the transaction's next statement, so that it costs no round trip of its own. The
    // returned function answers it (sending it first when nothing went out since) and throws what
    // query() would; call it once, before the transaction ends. By default the query runs then.
    using PendingQuery = std::function<DataPacket()>;
    virtual PendingQuery queryAhead(const QString &statement, const ParamList &params);
    // query() for a reader that turns each row into its own values at once: `visit` sees every
    // row in order, without a packet of the whole result in between. By default the rows of
    // query().
    virtual void readRows(const QString &statement,
                          const ParamList &params,
                          const std::function<void(const RowView &)> &visit);

    // Inserts `count` rows into `table`: every row holds the values of `shared` (each named after
    // its column) and the values of `columns`, which `fill` sets for row r before it is written.
    // Rows go in in order. By default several rows go into each INSERT; a storage may write them
    // otherwise, as cheaply as the engine allows.
    virtual void insertRows(const QString &table,
                            const ParamList &shared,
                            const QStringList &columns,
                            qsizetype count,
                            const std::function<void(qsizetype, RowValues &)> &fill);

    // Inserts every row of `rows` into its table, inside the caller's write transaction. By
    // default in INSERTs of many rows each, bound through execute().
    virtual void insertBatch(const RowBatch &rows);

    // A statement sent by a client. It runs only when it is one read-only SELECT that reads
    // nothing but `tables`; anything else is refused with a Spanish message before it runs.
    // `provider` names the caller in that message. It runs within the read limits: a result past
    // them, a statement past its time or one whose caller stopped waiting (CallCancellation) is
    // refused whole, and the storage stays usable.
    virtual DataPacket clientSelect(const QString &statement,
                                    const ParamList &params,
                                    const QStringList &tables,
                                    const QString &provider)
        = 0;
    // The same, answered column by column; by default the rows of clientSelect() regrouped.
    virtual ColumnPacket clientSelectColumns(const QString &statement,
                                             const ParamList &params,
                                             const QStringList &tables,
                                             const QString &provider);

    // A look-up of the server's own tables made with a client read: `verify` judges its rows and
    // throws to refuse the call.
    struct SideCheck
    {
        QString statement;
        ParamList params;
        // Judges the look-up's first row, null when it found none.
        std::function<void(const RowView *)> verify;

        // Judges the first row of `packet`, the look-up's answer.
        void judge(const DataPacket &packet) const;
    };
    // Runs the look-up of `check` and judges its answer, without a packet of rows in between.
    void runSideCheck(const SideCheck &check);
    // clientSelectColumns() behind `check`: no rows are answered unless the check's rows pass,
    // and a refusal by the check wins over the read's own. By default the check runs first; a
    // storage whose client reads go over a connection of their own sends it alongside the read,
    // so that the two round trips overlap.
    virtual ColumnPacket checkedClientSelectColumns(const SideCheck &check,
                                                    const QString &statement,
                                                    const ParamList &params,
                                                    const QStringList &tables,
                                                    const QString &provider);

    // Runs `work` in a WriteTransaction: commits when `work` returns and rolls back when it
    // throws (the exception passes on). Inside another write transaction of this thread on the
    // same storage, `work` joins it.
    void inWriteTransaction(const std::function<void()> &work);

    // What a SELECT inside inWriteTransaction() appends to lock the rows it reads until the end
    // of the transaction (nothing where the transaction already locks the whole database).
    virtual QString rowLockClause() const = 0;

    // Readies the connection for another caller once a call is done with it: no statement left
    // stepping, no read snapshot or transaction left open. False when the connection is lost and
    // must be closed instead.
    virtual bool endLease() { return true; }

    void setReadLimits(const ReadLimits &limits) { m_readLimits = limits; }
    const ReadLimits &readLimits() const { return m_readLimits; }

    // A number kept under `name` for as long as the current write transaction runs: empty until
    // it is set; the pointer is null outside a transaction. A transaction that numbers many rows
    // from a sequence it holds locked takes the sequence's next number once, not once per row.
    std::optional<qint64> *transactionCounter(const QString &name);
    // Whether a write transaction is open on the storage (for the caller that holds it).
    bool writeTransactionOpen() const { return m_inWrite; }

protected:
    // The connection, held for one call or one write transaction at a time. A statement that runs
    // while its own thread already holds it (inside a write transaction, or called from another
    // call of the storage) takes nothing: the holder's lock covers it.
    class RULFEX_SERVER_EXPORT ConnectionLock
    {
    public:
        explicit ConnectionLock(Storage &storage);
        ~ConnectionLock();
        ConnectionLock(const ConnectionLock &) = delete;
        ConnectionLock &operator=(const ConnectionLock &) = delete;

        // Whether this lock took the connection, rather than finding it held by its thread.
        bool took() const { return m_took; }

    private:
        Storage &m_storage;
        bool m_took;
    };

    // What WriteTransaction asks of the connection, with the connection held. commitWrite()
    // leaves no transaction open, also when it throws.
    virtual void beginWrite() = 0;
    virtual void commitWrite() = 0;
    virtual void rollbackWrite() noexcept = 0;

private:
    friend class WriteTransaction;

    ReadLimits m_readLimits;
    std::mutex m_connection;
    std::atomic<std::thread::id> m_holder;
    bool m_inWrite = false; // guarded by m_connection
    QHash<QString, std::optional<qint64>> m_transactionCounters;
};

// A write transaction of one storage that holds its connection for its whole life: it begins on
// construction (taking the write lock from the start), commit() makes its changes last, and
// destroyed without a commit it rolls them back. Statements of the storage run inside it on the
// same thread without locking again. Made inside another write transaction of the same thread and
// storage, it joins it: the outer one commits or rolls back.
class RULFEX_SERVER_EXPORT WriteTransaction
{
public:
    explicit WriteTransaction(Storage &storage);
    ~WriteTransaction();
    WriteTransaction(const WriteTransaction &) = delete;
    WriteTransaction &operator=(const WriteTransaction &) = delete;

    void commit();

private:
    void end(); // what the transaction kept on the storage goes with it

    Storage &m_storage;
    Storage::ConnectionLock m_lock;
    bool m_joined;
    bool m_open = false;
};

// A file that holds something other than a database: refused, and left as it was.
class RULFEX_SERVER_EXPORT NotADatabase : public Exception
{
public:
    using Exception::Exception;
    ~NotADatabase() override;
};

// The connection to the database broke under a call (its server restarted, the backend was ended).
// `mayHaveCommitted` when it broke after a commit was sent: the change may or may not be stored.
class RULFEX_SERVER_EXPORT ConnectionLost : public Exception
{
public:
    explicit ConnectionLost(QString message, bool mayHaveCommitted = false)
        : Exception(std::move(message))
        , m_mayHaveCommitted(mayHaveCommitted)
    {
    }
    ~ConnectionLost() override;

    bool mayHaveCommitted() const { return m_mayHaveCommitted; }

private:
    bool m_mayHaveCommitted;
};

enum class OpenMode : quint8 { Existing, Create };

// Opens the database that a server argument names: a SQLite file path or a postgresql:// URL
// (an existing database; `mode` concerns SQLite files only). Throws rulfex::Exception with a
// Spanish message when it cannot be opened.
RULFEX_SERVER_EXPORT std::unique_ptr<Storage> openStorage(const QString &server,
                                                          OpenMode mode = OpenMode::Existing);

} // namespace rulfex::server
