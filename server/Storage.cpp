/*
 * Opens the storage that a server address names and supplies the parts its back ends share:
 * connection locking, nested write transactions, row reading, side checks and multi-row inserts.
 * Statements carry named markers; toPositional() turns them into numbered placeholders and lists
 * the names in that order, and bindEach() hands out the values in the same order. The batch
 * methods build such statements and pass them to execute(). The holder thread, the m_inWrite flag
 * and the transaction counters live in the storage, and through them a nested lock or transaction
 * on one thread joins the outer one.
 */
#include "server/Storage.h"
#include "server/PgStorage.h"
#include "server/RowBatch.h"
#include "server/Schema.h"
#include "server/SqliteStorage.h"

#include "platform/dataset/Exception.h"

#include <algorithm>

namespace rulfex::server {

Storage::Storage() = default;
Storage::~Storage() = default;

// The holder can equal this thread's id only if this thread stored it, so the comparison is
// reliable before the mutex is held. A nested lock finds its own id, leaves m_took false, and
// neither locks nor unlocks.
Storage::ConnectionLock::ConnectionLock(Storage &storage)
    : m_storage(storage)
    , m_took(storage.m_holder.load() != std::this_thread::get_id())
{
    if (!m_took)
        return;
    m_storage.m_connection.lock();
    m_storage.m_holder = std::this_thread::get_id();
}

Storage::ConnectionLock::~ConnectionLock()
{
    if (!m_took)
        return;
    // The holder is cleared while the mutex is still held. After unlock() another thread may
    // already have stored its id, and clearing it then would make that thread's nested lock wait
    // for itself.
    m_storage.m_holder = std::thread::id();
    m_storage.m_connection.unlock();
}

// Joins the write transaction this thread already has open; a thread that merely holds the
// connection still begins a new one. m_joined reads m_lock, so m_lock must stay declared before
// it: members are initialised in declaration order.
WriteTransaction::WriteTransaction(Storage &storage)
    : m_storage(storage)
    , m_lock(storage)
    , m_joined(!m_lock.took() && storage.m_inWrite)
{
    if (m_joined)
        return;
    // If this throws, neither the flag nor m_open has been set here, and the already constructed
    // m_lock still gives the connection back.
    m_storage.beginWrite();
    m_storage.m_transactionCounters.clear();
    m_storage.m_inWrite = true;
    m_open = true;
}

// Leaving the scope without commit(), as an exception does, rolls back. m_lock is destroyed after
// this body, so the rollback still holds the connection. A joined transaction has m_open false and
// leaves the outcome to the outer one.
WriteTransaction::~WriteTransaction()
{
    if (!m_open)
        return;
    end();
    m_storage.rollbackWrite();
}

void WriteTransaction::commit()
{
    if (!m_open)
        return;
    // Cleared before commitWrite(), so a commit that throws is not followed by a rollback from the
    // destructor, and a second commit() does nothing.
    m_open = false;
    end();
    m_storage.commitWrite();
}

void WriteTransaction::end()
{
    // Counters last for one transaction: clearing them ends the life of the pointers
    // transactionCounter() gave out.
    m_storage.m_inWrite = false;
    m_storage.m_transactionCounters.clear();
}

void Storage::inWriteTransaction(const std::function<void()> &work)
{
    // An exception from work() skips commit() and reaches the destructor, which rolls back. Inside
    // an outer transaction both do nothing, and the writes stand or fall with the outer one.
    WriteTransaction transaction(*this);
    work();
    transaction.commit();
}

QByteArrayView RowView::utf8(int column, QByteArray &buffer) const
{
    // The returned view points into the caller's buffer, so it holds until that buffer is changed
    // or destroyed.
    buffer = text(column).toUtf8();
    return buffer;
}

namespace {

// Reads one packet row through the RowView interface. It refers to the row without copying it, so
// the row must outlive it. A column out of range reads as an invalid QVariant: empty text, or 0 as
// an integer.
class PacketRow final : public RowView
{
public:
    explicit PacketRow(const QVariantList &values)
        : m_values(values)
    {
    }
    bool isNull(int column) const override { return isNullValue(m_values.value(column)); }
    QString text(int column) const override { return m_values.value(column).toString(); }
    qint64 integer(int column) const override { return m_values.value(column).toLongLong(); }

private:
    const QVariantList &m_values;
};

} // namespace

Storage::PendingQuery Storage::queryAhead(const QString &statement, const ParamList &params)
{
    // Nothing runs until the returned function is called. It owns copies of the statement and
    // parameters but holds the storage by pointer, so the storage must outlive it.
    return [this, statement, params] {
        return query(statement, params);
    };
}

void Storage::readRows(const QString &statement,
                       const ParamList &params,
                       const std::function<void(const RowView &)> &visit)
{
    // The whole result is in memory before the first visit. The row passed to visit is a
    // temporary, so a visitor must copy what it wants to keep.
    const DataPacket packet = query(statement, params);
    for (const QVariantList &row : packet.rows)
        visit(PacketRow(row));
}

void Storage::SideCheck::judge(const DataPacket &packet) const
{
    // No rows is an answer too, passed to verify as a null pointer; otherwise the first row alone
    // is judged, as in runSideCheck().
    if (packet.rows.isEmpty()) {
        verify(nullptr);
        return;
    }
    const PacketRow first(packet.rows.first());
    verify(&first);
}

void Storage::runSideCheck(const SideCheck &check)
{
    bool found = false;
    // Rows after the first are still read but ignored, so verify runs once whatever the size of
    // the result.
    readRows(check.statement, check.params, [&](const RowView &row) {
        if (!found)
            check.verify(&row);
        found = true;
    });
    if (!found)
        check.verify(nullptr);
}

namespace {

// Values bound by one INSERT of many rows: well within what both databases accept.
constexpr qsizetype valuesPerStatement = 500;

QString columnList(const TableDef &table)
{
    QStringList names;
    for (const FieldDef &column : table.columns)
        names.append(column.name);
    return names.join(QStringLiteral(", "));
}

// The INSERT of `rows` rows of `table`, each value of row r and column i marked :v<r>_<i>.
QString insertStatement(const TableDef &table, qsizetype rows)
{
    // Two rows of two columns give (:v0_0, :v0_1), (:v1_0, :v1_1).
    QStringList tuples;
    tuples.reserve(rows);
    for (qsizetype r = 0; r < rows; ++r) {
        QStringList markers;
        markers.reserve(table.columns.size());
        for (qsizetype i = 0; i < table.columns.size(); ++i)
            markers.append(QStringLiteral(":v%1_%2").arg(r).arg(i));
        tuples.append(QLatin1Char('(') + markers.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(table.name, columnList(table), tuples.join(QStringLiteral(", ")));
}

// The parameters of `rows` rows, named as insertStatement() marks them, their values still
// empty: one list serves every statement of the table.
ParamList rowParams(const TableDef &table, qsizetype rows)
{
    ParamList params;
    params.reserve(rows * table.columns.size());
    for (qsizetype r = 0; r < rows; ++r) {
        for (qsizetype i = 0; i < table.columns.size(); ++i)
            params.append({QStringLiteral("v%1_%2").arg(r).arg(i), table.columns.at(i).type, {}});
    }
    return params;
}

// Rows written by one INSERT of Storage::insertRows(): well within the bound parameters both
// databases accept.
constexpr qsizetype rowsPerInsert = 25;

// Row values kept as the parameters of a statement of many rows: params[first + column].
class ParamRowValues final : public RowValues
{
public:
    // Addresses values by index rather than by pointer, so it stays usable if the list
    // reallocates. The list itself must outlive it.
    ParamRowValues(ParamList &params, qsizetype first)
        : m_params(params)
        , m_first(first)
    {
    }
    void setText(int column, const QString &text) override
    {
        m_params[m_first + column].value = text;
    }
    void setInteger(int column, qint64 value) override
    {
        // Slots start out as strings in insertRows(), so the type has to change along with the
        // value.
        m_params[m_first + column].type = FieldType::LargeInt;
        m_params[m_first + column].value = value;
    }
    void setNull(int column) override { m_params[m_first + column].value = QVariant(); }

private:
    ParamList &m_params;
    qsizetype m_first;
};

// The INSERT of `rows` rows: the shared markers first, then each row's markers numbered within
// the statement, so that every full statement has the same text and the parameters stand in
// the markers' order.
QString multiRowInsert(const QString &table,
                       const ParamList &shared,
                       const QStringList &columns,
                       qsizetype rows)
{
    // A shared parameter's name serves both as its column and as its marker, repeated in each
    // tuple. With shared a, column b and two rows: (a, b) VALUES (:a, :r0_0), (:a, :r1_0), which
    // toPositional() numbers 1, 2 and 1, 3.
    QStringList names;
    QStringList sharedMarkers;
    for (const ParamValue &value : shared) {
        names.append(value.name);
        sharedMarkers.append(QLatin1Char(':') + value.name);
    }
    names += columns;
    QStringList tuples;
    for (qsizetype row = 0; row < rows; ++row) {
        QStringList markers = sharedMarkers;
        for (qsizetype column = 0; column < columns.size(); ++column)
            markers.append(QStringLiteral(":r%1_%2").arg(row).arg(column));
        tuples.append(QLatin1Char('(') + markers.join(QStringLiteral(", ")) + QLatin1Char(')'));
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES %3")
        .arg(table, names.join(QStringLiteral(", ")), tuples.join(QStringLiteral(", ")));
}

} // namespace

void Storage::insertBatch(const RowBatch &rows)
{
    // No transaction is opened here, so a batch split over several statements is all-or-nothing
    // only inside the caller's. The row width must equal the table's column count, since the
    // parameters are laid out by the one and indexed by the other.
    const TableDef &table = rows.table();
    const qsizetype columns = rows.width();
    if (columns == 0 || rows.rowCount() == 0)
        return;
    // With 7 columns, 500 / 7 gives 71 rows per statement, so 150 rows go as 71, 71 and 8. The
    // lower bound of 1 keeps a table wider than 500 columns from yielding 0, with which the loop
    // would not advance.
    const qsizetype perStatement = std::max<qsizetype>(1, valuesPerStatement / columns);
    const qsizetype fullRows = std::min(perStatement, rows.rowCount());
    const QString fullStatement = insertStatement(table, fullRows);
    ParamList params = rowParams(table, fullRows);
    for (qsizetype first = 0; first < rows.rowCount(); first += perStatement) {
        const qsizetype count = std::min(perStatement, rows.rowCount() - first);
        for (qsizetype r = 0; r < count; ++r) {
            for (qsizetype i = 0; i < columns; ++i)
                params[r * columns + i].value = rows.variant(first + r, i);
        }
        if (count == fullRows) {
            execute(fullStatement, params);
        } else {
            // Only the last statement can be shorter, so cutting the shared list here takes
            // nothing from a later one. A batch below one full statement does not come here,
            // because fullRows is then its own row count.
            params.resize(count * columns);
            execute(insertStatement(table, count), params);
        }
    }
}

void Storage::insertRows(const QString &table,
                         const ParamList &shared,
                         const QStringList &columns,
                         qsizetype count,
                         const std::function<void(qsizetype, RowValues &)> &fill)
{
    QString fullText;
    // The row markers of a full statement, named once for all of them: r<row>_<column>.
    QStringList markers;
    markers.reserve(std::min(count, rowsPerInsert) * columns.size());
    for (qsizetype row = 0; row < std::min(count, rowsPerInsert); ++row) {
        for (qsizetype column = 0; column < columns.size(); ++column)
            markers.append(QStringLiteral("r%1_%2").arg(row).arg(column));
    }
    // 60 rows go as 25, 25 and 10: the full text is built once and used twice, and the last
    // statement gets its own. A count of 0 executes nothing.
    for (qsizetype first = 0; first < count; first += rowsPerInsert) {
        const qsizetype rows = std::min(rowsPerInsert, count - first);
        if (rows == rowsPerInsert && fullText.isEmpty())
            fullText = multiRowInsert(table, shared, columns, rows);
        // Starting again from the shared values leaves each row slot null, so a column that fill
        // does not set is written as null rather than with a value from an earlier statement.
        ParamList params = shared;
        params.reserve(shared.size() + rows * columns.size());
        for (qsizetype row = 0; row < rows; ++row) {
            for (qsizetype column = 0; column < columns.size(); ++column)
                params.append(
                    {markers.at(row * columns.size() + column), FieldType::String, QVariant()});
            // With 2 shared values and 3 columns, row 1 starts at 2 + 1 * 3 = 5. fill gets the
            // row's index in the whole run, not within the statement.
            ParamRowValues values(params, shared.size() + row * columns.size());
            fill(first + row, values);
        }
        execute(rows == rowsPerInsert ? fullText : multiRowInsert(table, shared, columns, rows),
                params);
    }
}

std::optional<qint64> *Storage::transactionCounter(const QString &name)
{
    // A name asked for the first time gets an empty optional, which the caller can fill for the
    // rest of the transaction. Outside a write transaction there is no counter, and the result is
    // null.
    return m_inWrite ? &m_transactionCounters[name] : nullptr;
}

namespace {

// A marker name compared without case: the server's names are lower-case ASCII already, and
// are taken as they are rather than folded into a new string for every value bound.
QString foldedName(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() >= 0x80 || (c >= QLatin1Char('A') && c <= QLatin1Char('Z')))
            return name.toCaseFolded();
    }
    return name;
}

} // namespace

PositionalStatement toPositional(const QString &statement, SqlDialect dialect)
{
    // For PostgreSQL, "a = :x AND b = :y OR c = :X" becomes "a = $1 AND b = $2 OR c = $1" with
    // names x, y; SQLite gets ?1 and ?2. The copying relies on the markers coming in ascending
    // position.
    const QChar prefix = dialect == SqlDialect::PostgreSql ? QLatin1Char('$') : QLatin1Char('?');
    PositionalStatement result;
    QHash<QString, qsizetype> numberByName; // folded name
    qsizetype copied = 0;
    for (const ParamMarker &marker : findParamMarkers(statement)) {
        result.text += QStringView(statement).mid(copied, marker.position - copied);
        // A marker written again takes the placeholder it already has: a statement that writes
        // many rows names the values they share once, and binds each of them once.
        const auto known = numberByName.constFind(foldedName(marker.name));
        qsizetype number = 0;
        if (known != numberByName.constEnd()) {
            number = *known;
        } else {
            result.names.append(marker.name);
            // Taken after the append, so numbers start at 1 and number n stands for names[n - 1].
            number = result.names.size();
            numberByName.insert(foldedName(marker.name), number);
        }
        result.text += prefix + QString::number(number);
        copied = marker.position + marker.length;
    }
    result.text += QStringView(statement).mid(copied);
    return result;
}

QVariant boundValue(const ParamList &params, const QString &name)
{
    // The first parameter of a name wins. A missing one gives an invalid QVariant, so the caller
    // cannot tell it from a parameter without a value.
    for (const ParamValue &param : params) {
        if (param.name.compare(name, Qt::CaseInsensitive) == 0)
            return param.value;
    }
    return {};
}

ParamLookup::ParamLookup(const ParamList &params)
    : m_params(params)
{
    if (params.size() <= searchedDirectly)
        return;
    // Short lists get no index and are searched directly. Going backwards, each insert() replaces
    // the entry of a later duplicate, so the lowest index remains, matching boundValue().
    m_firstByName.reserve(params.size());
    for (qsizetype i = params.size() - 1; i >= 0; --i) // the first of a name wins
        m_firstByName.insert(foldedName(params.at(i).name), i);
}

QVariant ParamLookup::value(const QString &name) const
{
    if (m_firstByName.isEmpty())
        return boundValue(m_params, name);
    const auto found = m_firstByName.constFind(foldedName(name));
    return found == m_firstByName.constEnd() ? QVariant() : m_params.at(*found).value;
}

void bindEach(const ParamList &params,
              const QStringList &names,
              const std::function<void(int, const QVariant &)> &bind)
{
    // Names of a statement are distinct, so a list that starts with them in order holds the
    // first of each name at its place.
    bool inOrder = params.size() >= names.size();
    // Parameters x, y, z for names x, y pass this test and z is ignored; y, x fail it and are
    // looked up by name. The lists built by insertBatch() and insertRows() follow marker order and
    // so avoid the lookup.
    for (qsizetype i = 0; inOrder && i < names.size(); ++i)
        inOrder = params.at(i).name.compare(names.at(i), Qt::CaseInsensitive) == 0;
    if (inOrder) {
        for (qsizetype i = 0; i < names.size(); ++i)
            bind(int(i), params.at(i).value);
        return;
    }
    const ParamLookup lookup(params);
    // The index passed to bind counts from 0, one less than the placeholder's number. A name
    // without a parameter is still bound, with an invalid QVariant.
    for (qsizetype i = 0; i < names.size(); ++i)
        bind(int(i), lookup.value(names.at(i)));
}

ColumnPacket Storage::clientSelectColumns(const QString &statement,
                                          const ParamList &params,
                                          const QStringList &tables,
                                          const QString &provider)
{
    // The default reads the full row packet first and converts it afterwards; a back end can
    // override this to read columns directly, as SqliteStorage does.
    return columnPacketOf(clientSelect(statement, params, tables, provider));
}

ColumnPacket Storage::checkedClientSelectColumns(const SideCheck &check,
                                                 const QString &statement,
                                                 const ParamList &params,
                                                 const QStringList &tables,
                                                 const QString &provider)
{
    // The check runs first, so when its verify throws, the client statement is not executed.
    runSideCheck(check);
    return clientSelectColumns(statement, params, tables, provider);
}

NotADatabase::~NotADatabase() = default;
ConnectionLost::~ConnectionLost() = default;

std::unique_ptr<Storage> openStorage(const QString &server, OpenMode mode)
{
    const QString target = server.trimmed();
    if (target.isEmpty())
        throw Exception(QStringLiteral("No se indicó la base de datos del servidor de menús."));
    // The scheme alone decides: any other text, a mistyped scheme included, is taken as a SQLite
    // path. The open mode reaches only the SQLite storage.
    if (target.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || target.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive))
        return std::make_unique<PgStorage>(target); // the database must exist: created by its DBA
    return std::make_unique<SqliteStorage>(target, mode);
}

} // namespace rulfex::server
