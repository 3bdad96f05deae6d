#include "server/SqliteStorage.h"
#include "server/ColumnBuilder.h"
#include "server/RowBatch.h"
#include "server/Schema.h"
#include "server/TimestampText.h"
#include "server/WallClockDigits.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/CallCancellation.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QStringEncoder>

#include <sqlite3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

namespace rulfex::server {

// What the authorizer lets a client statement do while it is prepared and run: select, read the
// provider's own tables of the main database, call ordinary functions. The first refusal's reason
// is kept for the message, since the engine itself only reports "not authorized".
struct SqliteReadPolicy
{
    const QStringList *tables = nullptr; // the provider's, as it names them
    QString provider;
    QString refusal;
    bool selects = false; // the engine reported a SELECT: the statement is a query

    void refuse(const QString &reason)
    {
        if (refusal.isEmpty())
            refusal = reason;
    }

    // Whether `table` is one of the provider's, in any case. The set is made at the first
    // question: a kept statement is read without the authorizer asking any.
    bool allowsTable(const QString &table)
    {
        if (!m_loweredMade) {
            for (const QString &allowed : *tables)
                m_lowered.insert(allowed.toLower());
            m_loweredMade = true;
        }
        return m_lowered.contains(table.toLower());
    }

private:
    QSet<QString> m_lowered;
    bool m_loweredMade = false;
};

namespace {

using ReadPolicy = SqliteReadPolicy;

bool isOrdinaryFunction(const QString &name)
{
    static const QSet<QString> allowed {
        QStringLiteral("abs"),        QStringLiteral("avg"),        QStringLiteral("char"),
        QStringLiteral("coalesce"),   QStringLiteral("count"),      QStringLiteral("date"),
        QStringLiteral("datetime"),   QStringLiteral("dense_rank"), QStringLiteral("first_value"),
        QStringLiteral("format"),     QStringLiteral("glob"),       QStringLiteral("group_concat"),
        QStringLiteral("hex"),        QStringLiteral("ifnull"),     QStringLiteral("iif"),
        QStringLiteral("instr"),      QStringLiteral("julianday"),  QStringLiteral("lag"),
        QStringLiteral("last_value"), QStringLiteral("lead"),       QStringLiteral("length"),
        QStringLiteral("like"),       QStringLiteral("lower"),      QStringLiteral("ltrim"),
        QStringLiteral("max"),        QStringLiteral("min"),        QStringLiteral("nullif"),
        QStringLiteral("printf"),     QStringLiteral("quote"),      QStringLiteral("rank"),
        QStringLiteral("replace"),    QStringLiteral("round"),      QStringLiteral("row_number"),
        QStringLiteral("rtrim"),      QStringLiteral("strftime"),   QStringLiteral("substr"),
        QStringLiteral("substring"),  QStringLiteral("sum"),        QStringLiteral("time"),
        QStringLiteral("total"),      QStringLiteral("trim"),       QStringLiteral("typeof"),
        QStringLiteral("unicode"),    QStringLiteral("upper"),
    };
    return allowed.contains(name.toLower());
}

int authorizeRead(void *context,
                  int action,
                  const char *third,
                  const char *fourth,
                  const char *database,
                  const char * /*trigger or view*/)
{
    auto *policy = *static_cast<ReadPolicy **>(context);
    if (!policy)
        return SQLITE_OK; // the server's own statements
    switch (action) {
    case SQLITE_SELECT:
        policy->selects = true;
        return SQLITE_OK;
    case SQLITE_READ: {
        const QString table = QString::fromUtf8(third);
        // count(*) reports its table without a database name.
        const bool mainDatabase = !database || qstrcmp(database, "main") == 0;
        if (mainDatabase && policy->allowsTable(table))
            return SQLITE_OK;
        policy->refuse(QStringLiteral("La consulta lee la tabla %1, que no pertenece al "
                                      "proveedor %2; el servidor no la ejecutó.")
                           .arg(table, policy->provider));
        return SQLITE_DENY;
    }
    case SQLITE_FUNCTION: {
        const QString function = QString::fromUtf8(fourth);
        if (isOrdinaryFunction(function))
            return SQLITE_OK;
        policy->refuse(QStringLiteral("La consulta usa la función %1, que el servidor no "
                                      "admite; el servidor no la ejecutó.")
                           .arg(function));
        return SQLITE_DENY;
    }
    default:
        policy->refuse(QStringLiteral("El proveedor %1 solo admite consultas SELECT de lectura; "
                                      "el servidor no ejecutó la sentencia.")
                           .arg(policy->provider));
        return SQLITE_DENY;
    }
}

// Puts a read policy in force on a connection for as long as the scope lives.
class PolicyScope
{
public:
    PolicyScope(ReadPolicy *&current, ReadPolicy &policy)
        : m_current(current)
    {
        m_current = &policy;
    }
    ~PolicyScope() { m_current = nullptr; }
    PolicyScope(const PolicyScope &) = delete;
    PolicyScope &operator=(const PolicyScope &) = delete;

private:
    ReadPolicy *&m_current;
};

// Stops a client statement between two steps of the engine once its time is up or its caller
// stopped waiting; the step then fails with SQLITE_INTERRUPT and the reason stays here.
} // namespace

class SqliteStorage::StatementWatch
{
public:
    enum class Stop : quint8 { None, TimeLimit, Cancelled };

    StatementWatch(sqlite3 *db, std::chrono::milliseconds limit, QString provider)
        : m_db(db)
        , m_deadline(std::chrono::steady_clock::now() + limit)
        , m_provider(std::move(provider))
    {
        sqlite3_progress_handler(m_db, instructionsPerCheck, &StatementWatch::check, this);
    }
    ~StatementWatch() { sqlite3_progress_handler(m_db, 0, nullptr, nullptr); }
    StatementWatch(const StatementWatch &) = delete;
    StatementWatch &operator=(const StatementWatch &) = delete;

    Stop stop() const { return m_stop; }
    const QString &provider() const { return m_provider; }

private:
    // Often enough to stop within milliseconds, seldom enough to cost nothing measurable.
    static constexpr int instructionsPerCheck = 10'000;

    static int check(void *context)
    {
        auto *watch = static_cast<StatementWatch *>(context);
        if (CallCancellation::requested())
            watch->m_stop = Stop::Cancelled;
        else if (std::chrono::steady_clock::now() > watch->m_deadline)
            watch->m_stop = Stop::TimeLimit;
        return watch->m_stop == Stop::None ? 0 : 1;
    }

    sqlite3 *m_db;
    std::chrono::steady_clock::time_point m_deadline;
    QString m_provider;
    Stop m_stop = Stop::None;
};

namespace {

QString lastError(sqlite3 *db)
{
    return QString::fromUtf8(sqlite3_errmsg(db));
}

void bindText(sqlite3_stmt *statement, int index, const QString &value)
{
    const QByteArray text = value.toUtf8();
    sqlite3_bind_text64(
        statement, index, text.constData(), quint64(text.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
}

// A local time in the ISO form, written by hand: a write of many rows binds a timestamp in each.
void bindLocalTime(sqlite3_stmt *statement, int index, const QDateTime &dateTime)
{
    char text[24];
    if (!writeLocalTimestamp(dateTime, text)) {
        bindText(statement, index, dateTime.toString(Qt::ISODateWithMs));
        return;
    }
    sqlite3_bind_text64(statement, index, text, 23, SQLITE_TRANSIENT, SQLITE_UTF8);
}

void bindValue(sqlite3_stmt *statement, int index, const QVariant &value)
{
    if (isNullValue(value)) {
        sqlite3_bind_null(statement, index);
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        sqlite3_bind_int64(statement, index, value.toLongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        sqlite3_bind_double(statement, index, value.toDouble());
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        sqlite3_bind_blob64(
            statement, index, bytes.constData(), quint64(bytes.size()), SQLITE_TRANSIENT);
        return;
    }
    case QMetaType::QDateTime: {
        const QDateTime dateTime = value.toDateTime();
        if (!dateTime.isValid()) {
            sqlite3_bind_null(statement, index);
            return;
        }
        // Timestamps are kept as ISO-8601 text, local time, to the millisecond.
        bindLocalTime(statement, index, dateTime);
        return;
    }
    case QMetaType::QDate:
        bindText(statement, index, value.toDate().toString(Qt::ISODate));
        return;
    default:
        bindText(statement, index, value.toString());
        return;
    }
}

QVariant columnValue(sqlite3_stmt *statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return qlonglong(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return sqlite3_column_double(statement, column);
    case SQLITE_TEXT: {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(statement, column));
    }
    case SQLITE_BLOB: {
        const auto *data = static_cast<const char *>(sqlite3_column_blob(statement, column));
        return QByteArray(data, sqlite3_column_bytes(statement, column));
    }
    default:
        return {};
    }
}

// A computed column (count(*), MAX(...), an expression) has no declared type: it takes the type
// of its first non-null value.
template<typename ValueAt> void inferType(FieldDef &field, qsizetype count, ValueAt valueAt)
{
    int longest = 0;
    bool fitsInt = true;
    FieldType type = FieldType::Unknown;
    for (qsizetype i = 0; i < count; ++i) {
        const QVariant &value = valueAt(i);
        if (!value.isValid())
            continue;
        const int id = value.metaType().id();
        if (type == FieldType::Unknown) {
            type = id == QMetaType::LongLong ? FieldType::Integer
                : id == QMetaType::Double    ? FieldType::Float
                : id == QMetaType::QString   ? FieldType::String
                                             : FieldType::Blob;
        }
        if (id == QMetaType::LongLong) {
            const qlonglong n = value.toLongLong();
            fitsInt = fitsInt && n >= std::numeric_limits<int>::min()
                && n <= std::numeric_limits<int>::max();
        } else if (id == QMetaType::QString) {
            longest = qMax(longest, int(value.toString().size()));
        }
    }
    if (type == FieldType::Integer && !fitsInt)
        type = FieldType::LargeInt;
    field.type = type == FieldType::Unknown ? FieldType::String : type;
    field.size = field.type == FieldType::String ? longest : 0;
}

// The value as the column's type makes it; kept as it is when it is not of that type.
QVariant convertedValue(const QVariant &value, FieldType type)
{
    QVariant converted;
    return convertValue(value, type, converted) ? converted : value;
}

void convertColumn(QList<QVariantList> &rows, int column, FieldType type)
{
    for (QVariantList &row : rows)
        row[column] = convertedValue(row.at(column), type);
}

FieldDef declaredField(sqlite3_stmt *statement, int column)
{
    return fieldFromDeclaredType(QString::fromUtf8(sqlite3_column_name(statement, column)),
                                 QString::fromUtf8(sqlite3_column_decltype(statement, column)));
}

// The array in which a column's values go when each holds what its declared type expects.
PacketColumn::Kind arrayKind(FieldType type)
{
    using Kind = PacketColumn::Kind;
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
        return Kind::Int32;
    case FieldType::LargeInt:
        return Kind::Int64;
    case FieldType::String:
    case FieldType::FixedChar:
        return Kind::Text;
    case FieldType::DateTime:
        return Kind::Time;
    case FieldType::Float:
        return Kind::Double;
    case FieldType::Blob:
        return Kind::Bytes;
    case FieldType::Unknown:
        break;
    }
    return Kind::Mixed;
}

// A timestamp as the server writes them, "2024-05-01T08:30:00.000" (the milliseconds optional),
// or with a space for the T as SQLite's own date functions write them, read by hand as a day and
// the milliseconds since its start. Anything else is not read here.
bool storedWallClock(const char *text, int length, qint64 &julianDay, int &msecsOfDay)
{
    if ((length != 19 && length != 23) || text[4] != '-' || text[7] != '-'
        || (text[10] != 'T' && text[10] != ' ') || text[13] != ':' || text[16] != ':'
        || (length == 23 && text[19] != '.'))
        return false;
    const std::string_view digits(text, size_t(length));
    const std::optional<WallClockParts> parts
        = wallClockOf(digitsAt(digits, 0, 4),
                      digitsAt(digits, 5, 2),
                      digitsAt(digits, 8, 2),
                      digitsAt(digits, 11, 2),
                      digitsAt(digits, 14, 2),
                      digitsAt(digits, 17, 2),
                      length == 23 ? digitsAt(digits, 20, 3) : 0);
    if (!parts)
        return false;
    julianDay = parts->julianDay;
    msecsOfDay = parts->msecsOfDay;
    return true;
}

// True when every byte is ASCII, looked at eight at a time: most texts of a menu are, and those
// need no further check to be valid UTF-8.
bool isAscii(const char *text, int length)
{
    std::uint64_t bits = 0;
    int i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text + i, sizeof word);
        bits |= word;
    }
    for (; i < length; ++i)
        bits |= std::uint8_t(text[i]);
    return (bits & 0x8080808080808080ULL) == 0;
}

bool isValidUtf8(const char *text, int length)
{
    return isAscii(text, length) || QByteArrayView(text, length).isValidUtf8();
}

// Appends a value straight into the column's array when the stored value is what the column's
// type expects; otherwise as the typed value readAll() gives. The value is taken from the engine
// once (sqlite3_column_* looks the column up again on every call); the connection is this
// thread's alone while it reads. Returns the bytes it takes.
qint64 appendStored(ColumnBuilder &builder,
                    sqlite3_stmt *statement,
                    sqlite3_value *stored,
                    int column,
                    FieldType type)
{
    using Kind = PacketColumn::Kind;
    const int storage = sqlite3_value_type(stored);
    if (storage == SQLITE_NULL)
        return builder.appendNull();
    if (builder.typed()) {
        switch (builder.kind()) {
        case Kind::Int32: {
            const qint64 n = sqlite3_value_int64(stored);
            const qint64 limit = type == FieldType::SmallInt ? 32767 : qint64(INT_MAX);
            if (storage == SQLITE_INTEGER && n >= -limit - 1 && n <= limit)
                return builder.appendInt(n);
            break;
        }
        case Kind::Int64:
            if (storage == SQLITE_INTEGER)
                return builder.appendInt(sqlite3_value_int64(stored));
            break;
        case Kind::Double:
            if (storage == SQLITE_FLOAT)
                return builder.appendDouble(sqlite3_value_double(stored));
            break;
        case Kind::Text:
            if (storage == SQLITE_TEXT) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(stored));
                const int length = sqlite3_value_bytes(stored);
                if (isValidUtf8(text, length))
                    return builder.appendUtf8(text, length);
            }
            break;
        case Kind::Bytes:
            if (storage == SQLITE_BLOB && sqlite3_value_bytes(stored) > 0) {
                const auto *data = static_cast<const char *>(sqlite3_value_blob(stored));
                return builder.appendBytes(data, sqlite3_value_bytes(stored));
            }
            break;
        case Kind::Time:
            if (storage == SQLITE_TEXT) {
                const auto *text = reinterpret_cast<const char *>(sqlite3_value_text(stored));
                qint64 julianDay = 0;
                int msecs = 0;
                if (storedWallClock(text, sqlite3_value_bytes(stored), julianDay, msecs))
                    return builder.appendLocalTime(julianDay, msecs);
            }
            break;
        default:
            break;
        }
    }
    const QVariant value = columnValue(statement, column);
    return builder.appendValue(type == FieldType::Unknown ? value : convertedValue(value, type));
}

// How much of the last result's size a read reserves at most: a large result once must not make
// every later read of the statement take as much memory.
constexpr qsizetype reservedRowsBound = 4096;
constexpr qsizetype reservedTextBound = 256 * 1024;

// What a stored value costs in a result, near enough for a budget.
qint64 storedBytes(sqlite3_stmt *statement, int column)
{
    constexpr qint64 valueOverhead = 16;
    return valueOverhead + sqlite3_column_bytes(statement, column);
}

// The first bytes of every SQLite database file.
constexpr char sqliteHeader[] = "SQLite format 3";

// Refuses, before SQLite touches it, a file that holds no database: SQLite would take an empty
// or foreign file for a new database and write one over it.
void refuseForeignFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("No se pudo leer el archivo %1: %2").arg(path, file.errorString()));
    const QByteArray start = file.read(sizeof sqliteHeader);
    if (start != QByteArray(sqliteHeader, sizeof sqliteHeader))
        throw NotADatabase(
            QStringLiteral("El archivo %1 no es una base de datos SQLite; no se modificó.")
                .arg(path));
}

// Creates the database file readable by its owner only: it holds the users' password hashes.
// SQLite gives the -wal and -shm files the mode of the database file.
void createPrivateFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        throw Exception(QStringLiteral("No se pudo crear la base de datos %1: %2")
                            .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    ::close(fd);
}

} // namespace

void SqliteStorage::StatementDeleter::operator()(sqlite3_stmt *statement) const
{
    sqlite3_finalize(statement);
}

SqliteStorage::SqliteStorage(const QString &path, OpenMode mode)
    : m_path(QFileInfo(path).absoluteFilePath()) // never read as a "file:" URI
{
    const QFileInfo file(m_path);
    if (file.exists())
        refuseForeignFile(m_path);
    else if (mode == OpenMode::Existing)
        throw Exception(QStringLiteral("La base de datos %1 no existe.").arg(m_path));
    else
        createPrivateFile(m_path);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
    if (mode == OpenMode::Create)
        flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(m_path.toUtf8().constData(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString reason = m_db ? lastError(m_db) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw Exception(
            QStringLiteral("No se pudo abrir la base de datos %1: %2").arg(m_path, reason));
    }
    try {
        configure(mode);
        sqlite3_set_authorizer(m_db, authorizeRead, &m_readPolicy);
        m_statements = std::make_unique<SqliteStatementCache>(
            m_db, [this](int code) { fail(code, QStringLiteral("Error de la base de datos")); });
    } catch (...) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        throw;
    }
}

SqliteStorage::~SqliteStorage()
{
    m_checkpointer.reset(); // its connection closes first: this one, the last, empties the log
    m_statements.reset(); // finalized before the connection closes
    m_clientStatements.clear();
    sqlite3_close_v2(m_db);
}

void SqliteStorage::configure(OpenMode mode)
{
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
    // Readers and the one writer do not block each other in WAL mode. `init` sets it, and it
    // stays with the file; opening an existing file writes nothing before it is known to be a
    // menu database, so there the mode is only read.
    const char *journal
        = mode == OpenMode::Create ? "PRAGMA journal_mode=WAL" : "PRAGMA journal_mode";
    const int rc = sqlite3_exec(m_db, journal, nullptr, nullptr, nullptr);
    if ((rc & 0xff) == SQLITE_NOTADB)
        throw NotADatabase(
            QStringLiteral("El archivo %1 no es una base de datos SQLite.").arg(m_path));
    if (rc != SQLITE_OK)
        fail(rc, QStringLiteral("No se pudo abrir la base de datos %1").arg(m_path));
    // In place of SQLite's own checkpoint at the end of a commit, which made the commit that
    // crossed the bound copy the whole log while its caller waited.
    sqlite3_wal_hook(m_db, &SqliteStorage::logCommitted, this);
}

int SqliteStorage::logCommitted(void *storage, sqlite3 *db, const char *database, int logPages)
{
    if (logPages < SqliteCheckpointer::logPagesBound)
        return SQLITE_OK;
    auto *self = static_cast<SqliteStorage *>(storage);
    try {
        if (!self->m_checkpointer)
            self->m_checkpointer = std::make_unique<SqliteCheckpointer>(self->m_path);
        self->m_checkpointer->request();
    } catch (...) {
        // No thread to be had: the commit copies the log itself, as SQLite would.
        sqlite3_wal_checkpoint_v2(db, database, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
    return SQLITE_OK;
}

void SqliteStorage::fail(int code, const QString &context) const
{
    switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        throw Exception(QStringLiteral("La base de datos está ocupada por otro usuario; inténtelo "
                                       "de nuevo en unos segundos."));
    case SQLITE_READONLY:
        throw Exception(QStringLiteral("La base de datos %1 es de solo lectura.").arg(m_path));
    default:
        throw Exception(QStringLiteral("%1: %2").arg(context, lastError(m_db)));
    }
}

SqliteStatementCache::Lease SqliteStorage::prepare(const QString &statement,
                                                   const ParamList &params)
{
    SqliteStatementCache::Lease prepared = m_statements->acquire(statement);
    bindAll(prepared.statement(), prepared.names(), params);
    return prepared;
}

void SqliteStorage::bindAll(sqlite3_stmt *statement,
                            const QStringList &names,
                            const ParamList &params)
{
    bindEach(params, names, [statement](int i, const QVariant &value) {
        bindValue(statement, i + 1, value);
    });
}

// The next row of a statement; false after the last. A client statement stopped by its watch
// says why.
bool SqliteStorage::step(sqlite3_stmt *statement, const StatementWatch *watch)
{
    const int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    if ((rc & 0xff) == SQLITE_INTERRUPT && watch && watch->stop() != StatementWatch::Stop::None)
        throw Exception(watch->stop() == StatementWatch::Stop::TimeLimit
                            ? timeLimitMessage(watch->provider(), readLimits().statementTimeout)
                            : cancelledMessage(watch->provider()));
    fail(rc, QStringLiteral("Error al leer de la base de datos"));
}

DataPacket
SqliteStorage::readAll(sqlite3_stmt *statement, ResultBudget *budget, const StatementWatch *watch)
{
    DataPacket packet;
    // The columns are read after the first step: a kept statement whose tables changed since it
    // was prepared is prepared again by that step, and only then has the tables' new columns.
    bool onRow = step(statement, watch);
    const int columns = sqlite3_column_count(statement);
    for (int c = 0; c < columns; ++c)
        packet.fields.append(declaredField(statement, c));
    for (; onRow; onRow = step(statement, watch)) {
        if (budget)
            budget->addRow();
        QVariantList row;
        row.reserve(columns);
        qint64 bytes = 0;
        for (int c = 0; c < columns; ++c) {
            row.append(columnValue(statement, c));
            bytes += storedBytes(statement, c);
        }
        if (budget)
            budget->addBytes(bytes);
        packet.rows.append(std::move(row));
    }
    for (int c = 0; c < columns; ++c) {
        FieldDef &field = packet.fields[c];
        if (field.type == FieldType::Unknown)
            inferType(field, packet.rows.size(), [&packet, c](qsizetype row) -> const QVariant & {
                return packet.rows.at(row).at(c);
            });
        convertColumn(packet.rows, c, field.type);
    }
    return packet;
}

// The result column by column, packed while the statement steps: the packet that the generic
// packer makes of readAll()'s rows, without a row of values in between.
ColumnPacket SqliteStorage::readColumns(SqliteClientStatements::Checked &checked,
                                        ResultBudget &budget,
                                        const StatementWatch *watch)
{
    sqlite3_stmt *statement = checked.statement;
    ColumnPacket packet;
    bool onRow = step(statement, watch); // before the columns are read, as in readAll()
    packet.fields = checked.declaredFields();
    const int columns = int(packet.fields.size());
    std::vector<ColumnBuilder> builders;
    std::vector<FieldType> types;
    builders.reserve(size_t(columns));
    types.reserve(size_t(columns));
    const bool sizedBefore = checked.lastTextBytes.size() == size_t(columns);
    for (int c = 0; c < columns; ++c) {
        const FieldType type = packet.fields.at(c).type;
        builders.emplace_back(arrayKind(type));
        types.push_back(type);
        if (sizedBefore)
            builders.back().reserve(std::min(checked.lastRows, reservedRowsBound),
                                    std::min(checked.lastTextBytes[size_t(c)], reservedTextBound));
    }
    for (; onRow; onRow = step(statement, watch)) {
        budget.addRow();
        qint64 bytes = 0;
        for (int c = 0; c < columns; ++c) {
            sqlite3_value *stored = sqlite3_column_value(statement, c);
            bytes += appendStored(builders[size_t(c)], statement, stored, c, types[size_t(c)]);
        }
        budget.addBytes(bytes);
    }
    packet.rowCount = int(budget.rows());
    checked.lastRows = packet.rowCount;
    checked.lastTextBytes.resize(size_t(columns));
    for (int c = 0; c < columns; ++c) {
        FieldDef &field = packet.fields[c];
        ColumnBuilder &builder = builders[size_t(c)];
        checked.lastTextBytes[size_t(c)] = builder.textBytes();
        if (field.type == FieldType::Unknown) {
            QVariantList &values = builder.values();
            inferType(field, values.size(), [&values](qsizetype row) -> const QVariant & {
                return values.at(row);
            });
            for (QVariant &value : values)
                value = convertedValue(value, field.type);
        }
        if (packet.rowCount > 0)
            packet.columns.append(builder.take());
    }
    return packet;
}

DataPacket SqliteStorage::query(const QString &statement, const ParamList &params)
{
    const ConnectionLock lock(*this);
    const SqliteStatementCache::Lease prepared = prepare(statement, params);
    return readAll(prepared.statement());
}

int SqliteStorage::execute(const QString &statement, const ParamList &params)
{
    const ConnectionLock lock(*this);
    const SqliteStatementCache::Lease prepared = prepare(statement, params);
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(prepared.statement());
    if (rc != SQLITE_DONE)
        fail(rc, QStringLiteral("Error de la base de datos"));
    return sqlite3_changes(m_db);
}

namespace {

// The row a statement stands on, read with SQLite's own conversions.
class SteppedRow final : public RowView
{
public:
    explicit SteppedRow(sqlite3_stmt *statement)
        : m_statement(statement)
    {
    }
    bool isNull(int column) const override
    {
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
    }
    QString text(int column) const override
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
    }
    qint64 integer(int column) const override { return sqlite3_column_int64(m_statement, column); }
    QByteArrayView utf8(int column, QByteArray & /*buffer*/) const override
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return {text, sqlite3_column_bytes(m_statement, column)};
    }

private:
    sqlite3_stmt *m_statement;
};

} // namespace

void SqliteStorage::readRows(const QString &statement,
                             const ParamList &params,
                             const std::function<void(const RowView &)> &visit)
{
    const ConnectionLock lock(*this);
    const SqliteStatementCache::Lease prepared = prepare(statement, params);
    const SteppedRow row(prepared.statement());
    while (step(prepared.statement(), nullptr))
        visit(row);
}

namespace {

// Row values bound straight into a statement's placeholders, from `first` on. Each column's
// text is encoded into a buffer of its own that lives on from row to row, and the engine reads
// it from there while the row is written: no allocation and no copy for each value.
class BoundRowValues final : public RowValues
{
public:
    BoundRowValues(sqlite3_stmt *statement, int first, qsizetype columns)
        : m_statement(statement)
        , m_first(first)
        , m_buffers(size_t(columns))
    {
    }
    void setText(int column, const QString &text) override
    {
        QByteArray &buffer = m_buffers.at(size_t(column));
        buffer.resize(text.size() * 3); // the most UTF-8 that UTF-16 text can take
        char *end = m_encoder.appendToBuffer(buffer.data(), text);
        sqlite3_bind_text64(m_statement,
                            m_first + column,
                            buffer.constData(),
                            quint64(end - buffer.constData()),
                            SQLITE_STATIC,
                            SQLITE_UTF8);
    }
    void setInteger(int column, qint64 value) override
    {
        sqlite3_bind_int64(m_statement, m_first + column, value);
    }
    void setNull(int column) override { sqlite3_bind_null(m_statement, m_first + column); }

private:
    sqlite3_stmt *m_statement;
    int m_first;
    std::vector<QByteArray> m_buffers;
    QStringEncoder m_encoder {QStringEncoder::Utf8};
};

} // namespace

// One prepared single-row INSERT stepped once per row, the shared values bound once: SQLite
// runs in process, so a statement per row costs no round trip, and it spares the engine the
// copying of every value that a statement of many rows makes.
void SqliteStorage::insertRows(const QString &table,
                               const ParamList &shared,
                               const QStringList &columns,
                               qsizetype count,
                               const std::function<void(qsizetype, RowValues &)> &fill)
{
    if (count == 0)
        return;
    QStringList names;
    QStringList markers;
    ParamList params = shared;
    for (const ParamValue &value : shared) {
        names.append(value.name);
        markers.append(QLatin1Char(':') + value.name);
    }
    for (qsizetype column = 0; column < columns.size(); ++column) {
        names.append(columns.at(column));
        const QString marker = QStringLiteral("r%1").arg(column);
        markers.append(QLatin1Char(':') + marker);
        params.append({marker, FieldType::String, QVariant()});
    }
    const ConnectionLock lock(*this);
    const SqliteStatementCache::Lease prepared = prepare(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(table, names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", "))),
        params);
    sqlite3_stmt *statement = prepared.statement();
    BoundRowValues values(statement, int(shared.size()) + 1, columns.size());
    for (qsizetype row = 0; row < count; ++row) {
        fill(row, values);
        const int rc = sqlite3_step(statement);
        if (rc != SQLITE_DONE)
            fail(rc, QStringLiteral("Error de la base de datos"));
        sqlite3_reset(statement);
    }
}

// A client statement prepared under `policy` and checked, kept for the next reads of the same
// text for the same provider. Throws rulfex::Exception with the reason when it is refused.
SqliteClientStatements::Checked &SqliteStorage::checkedStatement(const QString &statement,
                                                                 const QStringList &tables,
                                                                 const QString &provider,
                                                                 ReadPolicy &policy)
{
    const QString key = SqliteClientStatements::keyOf(statement, tables, provider);
    if (SqliteClientStatements::Checked *kept = m_clientStatements.find(key))
        return *kept;

    const PositionalStatement positional = toPositional(statement, SqlDialect::Sqlite);
    const QByteArray text = positional.text.toUtf8();
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v3(
        m_db, text.constData(), int(text.size()), SQLITE_PREPARE_PERSISTENT, &raw, &tail);
    StatementPtr prepared(raw);
    if (!policy.refusal.isEmpty())
        throw Exception(policy.refusal);
    if (rc != SQLITE_OK)
        throw Exception(QStringLiteral("La consulta enviada al proveedor %1 no es válida: %2")
                            .arg(provider, lastError(m_db)));
    if (!prepared)
        throw Exception(
            QStringLiteral("La consulta enviada al proveedor %1 está vacía.").arg(provider));

    // Whatever follows the first statement must be blank or comments: a second statement is
    // refused, even a harmless one, and nothing of the text runs.
    sqlite3_stmt *rest = nullptr;
    const int restRc = sqlite3_prepare_v2(m_db, tail, -1, &rest, nullptr);
    const StatementPtr second(rest);
    if (restRc != SQLITE_OK || second)
        throw Exception(QStringLiteral("El proveedor %1 admite una sola sentencia SELECT por "
                                       "consulta; el servidor no ejecutó ninguna.")
                            .arg(provider));
    // Transaction control and VACUUM count as read-only for the engine; they are no query.
    if (!sqlite3_stmt_readonly(prepared.get()) || !policy.selects
        || sqlite3_stmt_isexplain(prepared.get()) != 0)
        throw Exception(QStringLiteral("El proveedor %1 solo admite consultas SELECT de lectura; "
                                       "el servidor no ejecutó la sentencia.")
                            .arg(provider));

    // Only the markers converted from :name may be placeholders; ?, ?NNN, @x or $x written by
    // the client would shift the binding by position.
    const int placeholders = sqlite3_bind_parameter_count(prepared.get());
    bool ownPlaceholders = placeholders == positional.names.size();
    for (int i = 1; ownPlaceholders && i <= placeholders; ++i) {
        const char *name = sqlite3_bind_parameter_name(prepared.get(), i);
        ownPlaceholders = name && QByteArray(name) == "?" + QByteArray::number(i);
    }
    if (!ownPlaceholders)
        throw Exception(QStringLiteral("La consulta enviada al proveedor %1 usa marcadores de "
                                       "parámetro no admitidos; use :nombre.")
                            .arg(provider));
    return m_clientStatements.keep(key, {prepared.release(), positional.names, {}, -1, {}, 0});
}

// Checks a client statement under the read policy (kept checked from an earlier read, or prepared
// and checked now), binds it and hands it to `read` with the budget and the watch that bound its
// reading. The policy stays in force while the statement steps: the engine may prepare it again
// (after a schema change), and that preparation is checked too.
void SqliteStorage::readClientStatement(const QString &statement,
                                        const ParamList &params,
                                        const QStringList &tables,
                                        const QString &provider,
                                        const ClientRead &read)
{
    if (std::all_of(statement.begin(), statement.end(), [](QChar c) { return c.isSpace(); }))
        throw Exception(
            QStringLiteral("La consulta enviada al proveedor %1 está vacía.").arg(provider));
    const ConnectionLock lock(*this);
    ReadPolicy policy;
    policy.tables = &tables;
    policy.provider = provider;
    const PolicyScope scope(m_readPolicy, policy);

    SqliteClientStatements::Checked &checked
        = checkedStatement(statement, tables, provider, policy);
    sqlite3_stmt *prepared = checked.statement;
    // Reset whatever the read ends with: a stepped statement keeps its read snapshot open.
    const auto reset = qScopeGuard([prepared] {
        sqlite3_reset(prepared);
        sqlite3_clear_bindings(prepared);
    });
    bindAll(prepared, checked.names, params);
    ResultBudget budget(readLimits(), provider);
    const StatementWatch watch(m_db, readLimits().statementTimeout, provider);
    try {
        read(checked, budget, watch);
    } catch (const Exception &) {
        // A statement prepared again while it stepped and refused then says why.
        if (!policy.refusal.isEmpty())
            throw Exception(policy.refusal);
        throw;
    }
}

DataPacket SqliteStorage::clientSelect(const QString &statement,
                                       const ParamList &params,
                                       const QStringList &tables,
                                       const QString &provider)
{
    DataPacket packet;
    readClientStatement(
        statement,
        params,
        tables,
        provider,
        [&](SqliteClientStatements::Checked &checked,
            ResultBudget &budget,
            const StatementWatch &watch) { packet = readAll(checked.statement, &budget, &watch); });
    return packet;
}

ColumnPacket SqliteStorage::clientSelectColumns(const QString &statement,
                                                const ParamList &params,
                                                const QStringList &tables,
                                                const QString &provider)
{
    ColumnPacket packet;
    readClientStatement(
        statement,
        params,
        tables,
        provider,
        [&](SqliteClientStatements::Checked &checked,
            ResultBudget &budget,
            const StatementWatch &watch) { packet = readColumns(checked, budget, &watch); });
    return packet;
}

void SqliteStorage::beginWrite()
{
    // IMMEDIATE: the write lock from the start, so that a transaction that read does not fail
    // later when it writes.
    const int begin = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (begin != SQLITE_OK)
        fail(begin, QStringLiteral("No se pudo iniciar la transacción"));
}

void SqliteStorage::commitWrite()
{
    const int commit = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (commit != SQLITE_OK) {
        rollbackWrite();
        fail(commit, QStringLiteral("No se pudo confirmar la transacción"));
    }
}

void SqliteStorage::rollbackWrite() noexcept
{
    if (!sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

// A statement that was stepped and not reset keeps its read snapshot open in WAL mode: the next
// caller would not see what other connections committed since.
bool SqliteStorage::endLease()
{
    const ConnectionLock lock(*this);
    for (sqlite3_stmt *statement = sqlite3_next_stmt(m_db, nullptr); statement;
         statement = sqlite3_next_stmt(m_db, statement))
        sqlite3_reset(statement);
    if (!sqlite3_get_autocommit(m_db))
        return sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
    return true;
}

void SqliteStorage::insertBatch(const RowBatch &rows)
{
    if (rows.width() == 0 || rows.rowCount() == 0)
        return;
    const ConnectionLock lock(*this);
    const QStringList indexes = takeIndexesOfEmptyTable(rows.table().name);
    insertRowsOf(rows);
    for (const QString &index : indexes) {
        const int rc = sqlite3_exec(m_db, index.toUtf8().constData(), nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK)
            fail(rc, QStringLiteral("Error de la base de datos"));
    }
}

void SqliteStorage::insertRowsOf(const RowBatch &rows)
{
    const TableDef &table = rows.table();
    QStringList columns;
    QStringList markers;
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        columns.append(table.columns.at(i).name);
        markers.append(QStringLiteral("?%1").arg(i + 1));
    }
    const QByteArray text = QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                                .arg(table.name,
                                     columns.join(QStringLiteral(", ")),
                                     markers.join(QStringLiteral(", ")))
                                .toUtf8();
    sqlite3_stmt *raw = nullptr;
    const int prepared
        = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &raw, nullptr);
    const StatementPtr insert(raw);
    if (prepared != SQLITE_OK)
        fail(prepared, QStringLiteral("Error de la base de datos"));
    const int width = int(rows.width());
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        const BatchValue *values = rows.row(r);
        for (int i = 0; i < width; ++i) {
            const BatchValue &value = values[i];
            switch (value.kind) {
            case BatchValue::Kind::Null:
                sqlite3_bind_null(raw, i + 1);
                break;
            case BatchValue::Kind::Integer:
                sqlite3_bind_int64(raw, i + 1, value.integer);
                break;
            case BatchValue::Kind::Real:
                sqlite3_bind_double(raw, i + 1, value.real);
                break;
            case BatchValue::Kind::Text:
                sqlite3_bind_text(raw, i + 1, value.data, value.size, SQLITE_STATIC);
                break;
            case BatchValue::Kind::Bytes:
                sqlite3_bind_blob(raw, i + 1, value.data, value.size, SQLITE_STATIC);
                break;
            }
        }
        const int rc = sqlite3_step(raw);
        if (rc != SQLITE_DONE)
            fail(rc, QStringLiteral("Error de la base de datos"));
        sqlite3_reset(raw);
    }
}

// The statements that create the indexes of `table` beyond its key, each dropped here, when the
// table has no rows and a write transaction is open to undo the drop; nothing otherwise.
QStringList SqliteStorage::takeIndexesOfEmptyTable(const QString &table)
{
    if (sqlite3_get_autocommit(m_db))
        return {};
    const QString escaped = QString(table).replace(QLatin1Char('"'), QStringLiteral("\"\""));
    if (!query(QStringLiteral("SELECT 1 FROM \"%1\" LIMIT 1").arg(escaped)).rows.isEmpty())
        return {};
    const DataPacket indexes
        = query(QStringLiteral("SELECT name, sql FROM sqlite_master WHERE "
                               "type = 'index' AND lower(tbl_name) = lower(:t) "
                               "AND sql IS NOT NULL"),
                {{QStringLiteral("t"), FieldType::String, table}});
    QStringList statements;
    for (const QVariantList &index : indexes.rows) {
        const QString name
            = index.value(0).toString().replace(QLatin1Char('"'), QStringLiteral("\"\""));
        execute(QStringLiteral("DROP INDEX \"%1\"").arg(name));
        statements.append(index.value(1).toString());
    }
    return statements;
}

} // namespace rulfex::server
