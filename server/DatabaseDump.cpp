/*
 * Writes the tables of the schema into one JSON text and restores such a text into an empty
 * database. A dump reads every table from one snapshot and writes header, tables and rows in a
 * fixed order. A restore first tries the streaming reader, which depends on that order; if it
 * gives up or throws, the whole text is read again through QJsonDocument, which accepts other
 * layouts and words the refusal. Both readers fill a RowBatch per table with checked values, and
 * only then does a single write transaction insert them all.
 */
#include "server/DatabaseDump.h"
#include "server/JsonPullReader.h"
#include "server/JsonTextWriter.h"
#include "server/MenuHistory.h"
#include "server/RowBatch.h"
#include "server/Schema.h"
#include "server/SchemaUpgrade.h"
#include "server/Storage.h"
#include "server/TimestampText.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>

namespace rulfex::server {

namespace {

const QString formatName = QStringLiteral("rulfex-dump");
const QString usersTable = QStringLiteral("gn_usuar");
// In the users table this column is written as null unless secrets are asked for; a restore then
// disables the users concerned through disabledColumn.
const QString hashColumn = QStringLiteral("cla_usua");
const QString disabledColumn = QStringLiteral("blo_usua");
const QString userKeyColumn = QStringLiteral("cod_usua");

void writeValue(JsonTextWriter &out, const QVariant &value, FieldType type)
{
    // A null is written as JSON null whatever the column's type, so the conversions below see only
    // real values.
    if (!value.isValid() || value.isNull()) {
        out.null();
        return;
    }
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
        out.value(value.toLongLong());
        return;
    case FieldType::Float:
        out.value(value.toDouble());
        return;
    case FieldType::DateTime:
        out.value(timestampText(value.toDateTime()));
        return;
    case FieldType::Blob:
        // JSON has no binary type, so bytes travel as base64; typedValue() decodes them on the way
        // back.
        out.value(QString::fromLatin1(value.toByteArray().toBase64()));
        return;
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::Unknown:
        break;
    }
    out.value(value.toString());
}

QString columnList(const TableDef &table)
{
    // The order is the schema's. Cells are matched to columns by position, in the dump and in the
    // restore, so the SELECT must follow it.
    QStringList names;
    for (const FieldDef &column : table.columns)
        names.append(column.name);
    return names.join(QStringLiteral(", "));
}

// The rows of `table` written from typed values: the way for every engine and every column.
void dumpTypedRows(JsonTextWriter &out,
                   Storage &storage,
                   const TableDef &table,
                   const QString &select,
                   qsizetype hashAt,
                   QStringList &withheld)
{
    const DataPacket rows = storage.query(select);
    for (const QVariantList &row : rows.rows) {
        out.beginArray();
        for (qsizetype i = 0; i < table.columns.size(); ++i) {
            const QVariant value = row.value(i);
            // Only a hash that holds something is withheld. A null or empty one is written as it
            // is and its user is not listed, so a restore leaves that user's flag alone.
            if (i == hashAt && !value.isNull() && !value.toString().isEmpty()) {
                // The first column names the user; disableWithheldUsers() looks in the same
                // column.
                withheld.append(row.value(0).toString());
                out.null();
                continue;
            }
            writeValue(out, value, table.columns.at(i).type);
        }
        out.endArray();
    }
}

// Whether the rows of `table` can be written as SQLite holds them: whole numbers, texts, and
// timestamps kept as the text this program writes.
bool readsAsStored(Storage &storage, const TableDef &table)
{
    if (storage.dialect() != SqlDialect::Sqlite)
        return false;
    // One real, blob or unknown column sends the whole table the typed way; the choice is made per
    // table, not per value.
    return std::all_of(table.columns.begin(), table.columns.end(), [](const FieldDef &column) {
        switch (column.type) {
        case FieldType::SmallInt:
        case FieldType::Integer:
        case FieldType::LargeInt:
        case FieldType::String:
        case FieldType::FixedChar:
        case FieldType::DateTime:
            return true;
        default:
            return false;
        }
    });
}

// One value of a row as the engine holds it; a text that is not valid UTF-8, or a timestamp
// stored in another form, goes the typed way, as dumpTypedRows() writes it.
void writeStoredValue(
    JsonTextWriter &out, const RowView &row, int column, FieldType type, QByteArray &buffer)
{
    if (row.isNull(column)) {
        out.null();
        return;
    }
    if (type == FieldType::SmallInt || type == FieldType::Integer || type == FieldType::LargeInt) {
        out.value(row.integer(column));
        return;
    }
    const QByteArrayView text = row.utf8(column, buffer);
    // A timestamp must match the written form exactly, while other text only has to be valid
    // UTF-8, as it is copied into the JSON without passing through a QString.
    const bool asStored = type == FieldType::DateTime ? isTimestampText(text) : text.isValidUtf8();
    if (asStored) {
        out.utf8Value(text);
        return;
    }
    // fromUtf8() puts the replacement character where the bytes are not valid, so the file stays
    // valid UTF-8.
    const QVariant stored = QString::fromUtf8(text);
    QVariant typed;
    // A value that does not convert to its column's type is still written, as the text that was
    // stored.
    writeValue(out, convertValue(stored, type, typed) ? typed : stored, type);
}

// The rows of `table` straight from the rows the engine steps through.
void dumpStoredRows(JsonTextWriter &out,
                    Storage &storage,
                    const TableDef &table,
                    const QString &select,
                    qsizetype hashAt,
                    QStringList &withheld)
{
    const int width = int(table.columns.size());
    QByteArray buffer;
    storage.readRows(select, {}, [&](const RowView &row) {
        out.beginArray();
        for (int i = 0; i < width; ++i) {
            // The test for null comes first, so a user without a hash falls through to
            // writeStoredValue() and is not listed as withheld.
            if (i == hashAt && !row.isNull(i) && !row.utf8(i, buffer).isEmpty()) {
                withheld.append(row.text(0));
                out.null();
                continue;
            }
            writeStoredValue(out, row, i, table.columns.at(i).type, buffer);
        }
        out.endArray();
    });
}

// Writes the table as one object of the file: its name, its columns, its rows in key order and,
// for the users, the users whose hash was left out.
void dumpTable(JsonTextWriter &out, Storage &storage, const TableDef &table, bool withSecrets)
{
    // Key order makes the dump of the same rows come out the same, and lets RowCheck compare each
    // key with the one before it instead of keeping them all.
    const QString select
        = QStringLiteral("SELECT %1 FROM %2 ORDER BY %3")
              .arg(columnList(table), table.name, table.key.join(QStringLiteral(", ")));
    out.beginObject();
    out.key("nombre");
    out.value(table.name);
    // The columns go before the rows because readTable() refuses rows whose columns it has not
    // checked yet.
    out.key("columnas");
    out.beginArray();
    for (const FieldDef &column : table.columns)
        out.value(column.name);
    out.endArray();
    const bool users = table.name == usersTable;
    // -1 matches no column, so nothing is withheld in other tables or when secrets are wanted.
    qsizetype hashAt = -1;
    for (qsizetype i = 0; users && !withSecrets && i < table.columns.size(); ++i) {
        if (table.columns.at(i).name == hashColumn)
            hashAt = i;
    }
    QStringList withheld;
    out.key("filas");
    out.beginArray();
    if (readsAsStored(storage, table))
        dumpStoredRows(out, storage, table, select, hashAt, withheld);
    else
        dumpTypedRows(out, storage, table, select, hashAt, withheld);
    out.endArray();
    if (users) {
        // The list comes after the rows since it is filled while they are written. It is written
        // for the users table even when empty.
        out.key("claves_omitidas");
        out.beginArray();
        for (const QString &user : std::as_const(withheld))
            out.value(user);
        out.endArray();
    }
    out.endObject();
}

// --- restore ---

struct LoadedTable
{
    // Stays null when the file holds a table that the schema does not have.
    const TableDef *table = nullptr;
    // Left without a value when the streaming reader meets a table that has no "filas"; such a
    // table is restored with no rows.
    std::optional<RowBatch> rows; // once the table is known
    QSet<QString> withheldUsers;
};

[[noreturn]] void refuse(const QString &place, const QString &reason)
{
    // The message can say that nothing was saved because both readers finish before the write
    // transaction starts.
    throw Exception(QStringLiteral("La copia no se puede restaurar (%1): %2. No se guardó nada.")
                        .arg(place, reason));
}

// Where a row stands in the file, written out only for a refusal: a restore checks every value
// of every row.
struct RowPlace
{
    // A reference, so a RowPlace must not outlive the table definition it was made from.
    const QString &table;
    qsizetype row;

    // Rows count from 0 in the code and from 1 in the message: row 0 reads "fila 1".
    operator QString() const { return QStringLiteral("tabla %1, fila %2").arg(table).arg(row + 1); }
};

JsonScalar scalarOf(const QJsonValue &json)
{
    JsonScalar scalar;
    if (json.isNull()) {
        scalar.kind = JsonScalar::Kind::Null;
    } else if (json.isDouble()) {
        scalar.kind = JsonScalar::Kind::Number;
        // toVariant() keeps a whole number as LongLong rather than double, which is what
        // wholeNumber() looks for.
        scalar.number = json.toVariant();
    } else if (json.isString()) {
        scalar.kind = JsonScalar::Kind::String;
        scalar.text = json.toString();
    }
    return scalar;
}

// A whole number read from the file as its column keeps it, as convertValue() would give it but
// without its general conversions: a dump has one in nearly every row. Nothing for any other.
std::optional<QVariant> wholeNumber(const QVariant &number, FieldType type)
{
    // A real goes back to the caller, which hands it to convertValue().
    if (number.metaType().id() != QMetaType::LongLong)
        return std::nullopt;
    const qlonglong value = number.toLongLong();
    switch (type) {
    case FieldType::SmallInt:
        // Out of range gives nothing rather than a cut value: 40000 in a SmallInt column is left
        // for convertValue() to judge.
        if (value >= -32768 && value <= 32767)
            return QVariant(int(value));
        break;
    case FieldType::Integer:
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return QVariant(int(value));
        break;
    case FieldType::LargeInt:
        return number;
    default:
        break;
    }
    return std::nullopt;
}

QVariant typedValue(const JsonScalar &json, const FieldDef &column, const RowPlace &place)
{
    using Kind = JsonScalar::Kind;
    // Nulls are settled first for every type, so the cases below need only check the kind of value
    // that their column takes.
    if (json.kind == Kind::Null) {
        if (column.required)
            refuse(place, QStringLiteral("la columna %1 no admite nulos").arg(column.name));
        return {};
    }
    const bool isString = json.kind == Kind::String;
    QVariant raw;
    switch (column.type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Float:
        if (json.kind != Kind::Number)
            refuse(place, QStringLiteral("la columna %1 debe ser un número").arg(column.name));
        // A Float column gets nothing here even for a whole number, and so goes on to
        // convertValue().
        if (const auto whole = wholeNumber(json.number, column.type))
            return *whole;
        raw = json.number;
        break;
    case FieldType::DateTime: {
        // Both databases take a timestamp as the text the dump holds: kept as it is, it need not
        // go through a QDateTime and back.
        if (isString && isTimestampText(json.text))
            return json.text;
        // Another spelling of a timestamp is accepted if it parses, and then travels as a
        // QDateTime instead of as text.
        const QDateTime time = timestampFromText(json.text);
        if (!isString || !time.isValid())
            refuse(place,
                   QStringLiteral("la columna %1 debe ser una fecha y hora").arg(column.name));
        return time;
    }
    case FieldType::Blob: {
        // Without this option Qt skips characters that are not base64 and would return altered
        // bytes instead of an error.
        const auto decoded = QByteArray::fromBase64Encoding(
            json.text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (!isString || !decoded)
            refuse(place, QStringLiteral("la columna %1 debe ser base64").arg(column.name));
        return *decoded;
    }
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::Unknown:
        if (!isString)
            refuse(place, QStringLiteral("la columna %1 debe ser un texto").arg(column.name));
        // A size of 0 means no limit. The length is counted in UTF-16 units, which is why
        // utf16Length() exists for the path without QString.
        if (column.size > 0 && json.text.size() > column.size)
            refuse(place,
                   QStringLiteral("la columna %1 admite %2 caracteres")
                       .arg(column.name)
                       .arg(column.size));
        return json.text;
    }
    QVariant converted;
    if (!convertValue(raw, column.type, converted))
        refuse(place, QStringLiteral("valor no válido en la columna %1").arg(column.name));
    return converted;
}

// The rows of one table as they are checked: each value against its column, the key against
// the keys before it. Rows in rising key order, as a dump writes them, have no key twice; only
// when the order breaks are the keys kept to be looked up.
class RowCheck
{
public:
    explicit RowCheck(const TableDef &table)
        : m_table(table)
    {
        // Positions are collected in column order, which may differ from the key's own order. That
        // does no harm: keys that rise strictly under any fixed order cannot repeat.
        for (qsizetype i = 0; i < table.columns.size(); ++i) {
            if (table.key.contains(table.columns.at(i).name, Qt::CaseInsensitive))
                m_keyColumns.append(i);
        }
    }

    void checkKey(const RowBatch &rows, qsizetype row, const RowPlace &place)
    {
        // With keys 1, 2, 5, 3 the first three pass here and nothing is stored; at 3 the order
        // breaks, 1, 2 and 5 are stored, and 3 is looked up among them.
        if (m_rising && (row == 0 || keyRises(rows, row)))
            return;
        if (m_rising) {
            // From here on every key is looked up, even if later rows rise again, since a key
            // could equal one from before the break.
            m_rising = false;
            for (qsizetype before = 0; before < row; ++before)
                m_keys.insert(keyText(rows, before));
        }
        const QString key = keyText(rows, row);
        if (m_keys.contains(key))
            refuse(place, QStringLiteral("la clave %1 se repite").arg(key));
        m_keys.insert(key);
    }

    QStringList expectedColumns() const
    {
        QStringList names;
        for (const FieldDef &column : m_table.columns)
            names.append(column.name);
        return names;
    }

private:
    // The key of `row` comes after the key of the row before it.
    bool keyRises(const RowBatch &rows, qsizetype row) const
    {
        const BatchValue *before = rows.row(row - 1);
        const BatchValue *current = rows.row(row);
        for (const qsizetype column : m_keyColumns) {
            const BatchValue &a = before[column];
            const BatchValue &b = current[column];
            // Values of different kinds have no order here, so the keys go to the lookup instead.
            if (a.kind != b.kind)
                return false;
            // Text is compared by its bytes. A database that sorts text by other rules may return
            // rows that do not rise here, which costs the lookup but not the result.
            int order = 0;
            if (a.kind == BatchValue::Kind::Integer)
                order = a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
            else if (a.kind == BatchValue::Kind::Text)
                order = a.bytes().compare(b.bytes());
            else
                return false;
            // The first column that differs decides; later ones matter only while the earlier ones
            // are equal.
            if (order != 0)
                return order < 0;
        }
        // Equal in every key column: not rising, so checkKey() stores the keys and finds the
        // repeat.
        return false;
    }

    QString keyText(const RowBatch &rows, qsizetype row) const
    {
        QString text;
        for (qsizetype k = 0; k < m_keyColumns.size(); ++k) {
            if (k > 0)
                text += QLatin1Char('|');
            text += rows.text(row, m_keyColumns.at(k));
        }
        return text;
    }

    const TableDef &m_table;
    QList<qsizetype> m_keyColumns;
    bool m_rising = true;
    // Empty for as long as m_rising holds.
    QSet<QString> m_keys;
};

// The number of UTF-16 units of UTF-8 text, as QString::size() counts them.
qsizetype utf16Length(QByteArrayView text)
{
    qsizetype units = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // Bytes of the form 10xxxxxx continue a character and are not counted. The two bytes of
        // "ñ" give 1; a four-byte character gives 2, because its first byte also passes the test
        // below.
        if ((byte & 0xC0) != 0x80)
            ++units;
        if (byte >= 0xF0)
            ++units; // a pair of surrogates
    }
    return units;
}

// A value of the file appended to `rows` as its column takes it, checked as typedValue() checks
// it; the common values without a QString or a QVariant. Text without escapes stays a view into
// the file; text decoded from escapes moves out of `decoded` into the batch.
void appendValue(RowBatch &rows,
                 const JsonScalarView &json,
                 QByteArray &decoded,
                 const FieldDef &column,
                 const RowPlace &place)
{
    using Kind = JsonScalar::Kind;
    const auto appendText = [&] {
        // Equal addresses mean that the view points into the decoding buffer, which the next value
        // may overwrite, so the batch takes the buffer itself. exchange() leaves an empty one for
        // the next value.
        if (!decoded.isEmpty() && json.text.data() == decoded.constData())
            rows.appendOwnedText(std::exchange(decoded, {}));
        else
            rows.appendText(json.text);
    };
    switch (column.type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt: {
        const qint64 least = column.type == FieldType::SmallInt ? -32768
            : column.type == FieldType::Integer                 ? std::numeric_limits<int>::min()
                                                : std::numeric_limits<qint64>::min();
        const qint64 most = column.type == FieldType::SmallInt ? 32767
            : column.type == FieldType::Integer                ? std::numeric_limits<int>::max()
                                                               : std::numeric_limits<qint64>::max();
        // A real, or a number out of range, falls through to typedValue(), which converts it or
        // refuses it with the column's name.
        if (json.kind == Kind::Number && json.whole && json.integer >= least
            && json.integer <= most) {
            rows.appendInteger(json.integer);
            return;
        }
        break;
    }
    case FieldType::DateTime:
        if (json.kind == Kind::String && isTimestampText(json.text)) {
            appendText();
            return;
        }
        break;
    case FieldType::String:
    case FieldType::FixedChar:
    case FieldType::Unknown:
        // UTF-8 has at least as many bytes as UTF-16 has units, so a byte count within the limit
        // is enough and the real count is made only when it is not. "señal" in a column of 5 has 6
        // bytes but 5 units, and is taken.
        if (json.kind == Kind::String
            && (column.size <= 0 || json.text.size() <= column.size
                || utf16Length(json.text) <= column.size)) {
            appendText();
            return;
        }
        break;
    case FieldType::Float:
    case FieldType::Blob:
        break;
    }
    // Nulls, reals, timestamps written otherwise, blobs, and whatever is refused.
    JsonScalar scalar;
    scalar.kind = json.kind;
    // A whole number is wrapped as LongLong, since wholeNumber() accepts no other type.
    if (json.kind == Kind::Number)
        scalar.number = json.whole ? QVariant(qlonglong(json.integer)) : QVariant(json.real);
    else if (json.kind == Kind::String)
        scalar.text = QString::fromUtf8(json.text);
    rows.appendVariant(typedValue(scalar, column, place));
}

LoadedTable loadTable(const QJsonObject &object, const TableDef &table)
{
    LoadedTable loaded;
    loaded.table = &table;
    RowCheck check(table);
    const QStringList expected = check.expectedColumns();
    QStringList columns;
    for (const QJsonValue &name : object.value(QLatin1String("columnas")).toArray())
        columns.append(name.toString());
    // Names, order and number must all match exactly, because the rows carry no names and are read
    // by position.
    if (columns != expected)
        refuse(QStringLiteral("tabla %1").arg(table.name),
               QStringLiteral("las columnas no son las del esquema (%1)")
                   .arg(expected.join(QLatin1Char(','))));
    // A missing or wrongly typed "filas" gives an empty array, so the table loads without rows.
    const QJsonArray rows = object.value(QLatin1String("filas")).toArray();
    RowBatch &batch = loaded.rows.emplace(table);
    for (qsizetype r = 0; r < rows.size(); ++r) {
        const RowPlace place {table.name, r};
        const QJsonArray values = rows.at(r).toArray();
        if (values.size() != table.columns.size())
            refuse(place,
                   QStringLiteral("tiene %1 valores y deben ser %2")
                       .arg(values.size())
                       .arg(table.columns.size()));
        // The values go into the batch before the key is checked, as checkKey() reads the key back
        // from there.
        for (qsizetype i = 0; i < values.size(); ++i)
            batch.appendVariant(typedValue(scalarOf(values.at(i)), table.columns.at(i), place));
        check.checkKey(batch, r, place);
    }
    for (const QJsonValue &user : object.value(QLatin1String("claves_omitidas")).toArray())
        loaded.withheldUsers.insert(user.toString());
    return loaded;
}

QList<LoadedTable> loadDump(const QByteArray &content)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        refuse(QStringLiteral("carácter %1").arg(error.offset),
               QStringLiteral("no es un JSON válido (%1)").arg(error.errorString()));
    // A document that is an array gives an empty object here and is refused by the format check
    // below.
    const QJsonObject root = document.object();
    if (root.value(QLatin1String("formato")).toString() != formatName)
        refuse(QStringLiteral("cabecera"), QStringLiteral("no es una copia de la base de datos"));
    // toInt() gives 0 for a missing or non-numeric member, so that is refused as a wrong version,
    // not as a separate fault.
    if (root.value(QLatin1String("version")).toInt() != dumpFileVersion)
        refuse(QStringLiteral("cabecera"),
               QStringLiteral("versión %1 del formato; este programa lee la %2")
                   .arg(root.value(QLatin1String("version")).toInt())
                   .arg(dumpFileVersion));
    if (root.value(QLatin1String("esquema")).toInt() != currentSchemaVersion())
        refuse(QStringLiteral("cabecera"),
               QStringLiteral("la copia es de la versión %1 del esquema y este programa usa la %2")
                   .arg(root.value(QLatin1String("esquema")).toInt())
                   .arg(currentSchemaVersion()));
    QHash<QString, QJsonObject> byName;
    // When a table name appears twice, the later object replaces the earlier one; the streaming
    // reader leaves such a file to this one.
    for (const QJsonValue &table : root.value(QLatin1String("tablas")).toArray())
        byName.insert(table.toObject().value(QLatin1String("nombre")).toString(), table.toObject());
    QList<LoadedTable> tables;
    // The schema leads, not the file: a table absent from the file is refused, one unknown to the
    // schema is ignored, and the result is in schema order.
    for (const TableDef &table : schemaTables()) {
        if (!byName.contains(table.name))
            refuse(QStringLiteral("tabla %1").arg(table.name), QStringLiteral("falta en la copia"));
        tables.append(loadTable(byName.value(table.name), table));
    }
    return tables;
}

// --- the file as this program writes it, read without a document in between ---

// A member of an object seen twice makes the file one for the general reader.
bool firstTime(QSet<QString> &seen, const QString &name)
{
    if (seen.contains(name))
        return false;
    seen.insert(name);
    return true;
}

bool readStrings(JsonPullReader &in, QStringList &names)
{
    if (!in.open('['))
        return false;
    bool first = true;
    QString name;
    while (in.more(']', first)) {
        if (!in.string(name))
            return false;
        names.append(name);
    }
    // The loop ending does not show that the list was well formed; ok() does.
    return in.ok();
}

// The rows of a table of the schema, checked as loadTable() checks them; false when they are not
// laid out as this program writes them.
bool readRows(JsonPullReader &in, LoadedTable &loaded)
{
    const TableDef &table = *loaded.table;
    const qsizetype width = table.columns.size();
    RowBatch &rows = loaded.rows.emplace(table);
    RowCheck check(table);
    QByteArray decoded;
    if (!in.open('['))
        return false;
    bool firstRow = true;
    while (in.more(']', firstRow)) {
        // Taken before any value of the row is appended, the number of rows so far is the index of
        // the new one.
        const qsizetype row = rows.rowCount();
        const RowPlace place {table.name, row};
        if (!in.open('['))
            return false;
        qsizetype values = 0;
        bool firstValue = true;
        while (in.more(']', firstValue)) {
            const JsonScalarView value = in.scalarView(decoded);
            // The width is tested before appendValue(), so a row with too many values cannot index
            // past the last column.
            if (!in.ok() || values == width)
                return false;
            appendValue(rows, value, decoded, table.columns.at(values), place);
            ++values;
        }
        // A row with too few values stops here, before its key is read from an incomplete row.
        if (!in.ok() || values != width)
            return false;
        check.checkKey(rows, row, place);
    }
    return in.ok();
}

// One object of "tablas": its name and columns come before its rows, as dumpTable() writes them.
bool readTable(JsonPullReader &in, QHash<QString, LoadedTable> &tables)
{
    if (!in.open('{'))
        return false;
    LoadedTable loaded;
    QString name;
    bool named = false;
    bool columnsChecked = false;
    QSet<QString> seen;
    QString member;
    bool first = true;
    while (in.more('}', first)) {
        if (!in.key(member) || !firstTime(seen, member))
            return false;
        if (member == QLatin1String("nombre")) {
            // A second object with the same name ends the fast reading; loadDump() then settles
            // which one counts.
            if (!in.string(name) || tables.contains(name))
                return false;
            named = true;
            const QList<TableDef> &schema = schemaTables();
            for (const TableDef &table : schema) {
                if (table.name == name)
                    loaded.table = &table;
            }
        } else if (member == QLatin1String("columnas") && named && loaded.table) {
            // Reached only once the name is known and in the schema. Columns that come before the
            // name are skipped instead, and the table is then turned down for lack of checked
            // columns.
            QStringList columns;
            if (!readStrings(in, columns) || columns != RowCheck(*loaded.table).expectedColumns())
                return false;
            columnsChecked = true;
        } else if (member == QLatin1String("filas") && !(named && !loaded.table)) {
            // Rows before the columns or before the name end the fast reading, since there is
            // nothing to check them against. Rows of a table unknown to the schema do not come
            // here but are skipped.
            if (!columnsChecked || !readRows(in, loaded))
                return false;
        } else if (member == QLatin1String("claves_omitidas")) {
            QStringList users;
            if (!readStrings(in, users))
                return false;
            for (const QString &user : std::as_const(users))
                loaded.withheldUsers.insert(user);
        } else if (!in.skipValue()) {
            return false;
        }
    }
    if (!in.ok() || !named)
        return false;
    // Applies only to schema tables; an unknown one needs nothing but its name.
    if (loaded.table && !columnsChecked)
        return false;
    // Unknown tables are kept too, so that a repeat of their name is noticed.
    tables.insert(name, std::move(loaded));
    return true;
}

bool headerNumber(JsonPullReader &in, qint64 expected)
{
    const JsonScalar value = in.scalar();
    // The type is tested as well as the value, so a version given as a real number does not match.
    return value.kind == JsonScalar::Kind::Number
        && value.number.metaType().id() == QMetaType::LongLong
        && value.number.toLongLong() == expected;
}

// The dump as dumpDatabase() writes it, with its header before its tables; nothing for any other
// layout and for any file that loadDump() would refuse, which then reads it and says why.
std::optional<QList<LoadedTable>> readOwnDump(const QByteArray &content)
{
    // Text without escapes stays a view into the content, so the content must outlive the tables
    // returned, until they are inserted.
    JsonPullReader in(content);
    if (!in.open('{'))
        return std::nullopt;
    QSet<QString> seen;
    QHash<QString, LoadedTable> byName;
    QString member;
    bool first = true;
    while (in.more('}', first)) {
        if (!in.key(member) || !firstTime(seen, member))
            return std::nullopt;
        bool read = true;
        if (member == QLatin1String("formato")) {
            QString format;
            read = in.string(format) && format == formatName;
        } else if (member == QLatin1String("version")) {
            read = headerNumber(in, dumpFileVersion);
        } else if (member == QLatin1String("esquema")) {
            read = headerNumber(in, currentSchemaVersion());
        } else if (member == QLatin1String("tablas")) {
            // Each header member was compared when it was read, so having seen all three means
            // that they fit this program. Tables placed before the header are left to loadDump().
            read = seen.contains(QStringLiteral("formato"))
                && seen.contains(QStringLiteral("version"))
                && seen.contains(QStringLiteral("esquema")) && in.open('[');
            bool firstTable = true;
            while (read && in.more(']', firstTable))
                read = readTable(in, byName);
            read = read && in.ok();
        } else {
            // "secretos" and any unknown member pass through here without affecting the result.
            read = in.skipValue();
        }
        if (!read)
            return std::nullopt;
    }
    // Anything after the closing brace also rules out the fast path.
    if (!in.atEnd() || !seen.contains(QStringLiteral("tablas")))
        return std::nullopt;
    QList<LoadedTable> tables;
    // Tables come out in schema order whatever their order in the file, as loadDump() returns
    // them.
    for (const TableDef &table : schemaTables()) {
        const auto found = byName.find(table.name);
        if (found == byName.end())
            return std::nullopt;
        tables.append(std::move(found.value()));
    }
    return tables;
}

void refuseNonEmpty(Storage &storage)
{
    for (const TableDef &table : schemaTables()) {
        const DataPacket count
            = storage.query(QStringLiteral("SELECT count(*) FROM %1").arg(table.name));
        // One table with rows is enough to refuse, even if all the others are empty.
        if (count.rows.value(0).value(0).toLongLong() > 0)
            throw Exception(QStringLiteral("La base de datos de destino no está vacía (la tabla %1 "
                                           "tiene filas); la copia solo se restaura en una base "
                                           "vacía. No se guardó nada.")
                                .arg(table.name));
    }
}

// Marks the users restored without their password hash as disabled; how many they are.
int disableWithheldUsers(LoadedTable &loaded)
{
    const TableDef &table = *loaded.table;
    // Other tables, and a dump made with secrets, have nothing to mark.
    if (table.name != usersTable || loaded.withheldUsers.isEmpty() || !loaded.rows)
        return 0;
    // Static because the batch keeps a pointer to this text, not a copy, and reads it at the
    // insert, after this function has returned.
    static const char disabledFlag[] = "S";
    qsizetype disabledAt = -1;
    for (qsizetype i = 0; i < table.columns.size(); ++i) {
        if (table.columns.at(i).name == disabledColumn)
            disabledAt = i;
    }
    RowBatch &rows = *loaded.rows;
    int disabled = 0;
    for (qsizetype r = 0; r < rows.rowCount(); ++r) {
        if (!loaded.withheldUsers.contains(rows.text(r, 0)))
            continue;
        if (disabledAt >= 0) {
            BatchValue &flag = rows.row(r)[disabledAt];
            // Kind, pointer and size are all replaced, so the flag is set whether the file held a
            // null or another value.
            flag.kind = BatchValue::Kind::Text;
            flag.data = disabledFlag;
            flag.size = 1;
        }
        ++disabled;
    }
    return disabled;
}

} // namespace

QByteArray dumpDatabase(Storage &storage, bool withSecrets)
{
    JsonTextWriter out;
    // The order of these members matters to readOwnDump(), which wants format, version and schema
    // before the tables; changing it would send each restore through the slower reader.
    out.beginObject();
    out.key("formato");
    out.value(formatName);
    out.key("version");
    out.value(qint64(dumpFileVersion));
    out.key("esquema");
    out.value(qint64(currentSchemaVersion()));
    out.key("secretos");
    // Tells a reader of the file whether hashes are in it; the restore does not use it and goes by
    // the list of withheld users.
    out.value(withSecrets);
    out.key("tablas");
    out.beginArray();
    const auto readAll = [&] {
        for (const TableDef &table : schemaTables())
            dumpTable(out, storage, table, withSecrets);
    };
    if (storage.dialect() == SqlDialect::PostgreSql) {
        // Under the default level each SELECT would see its own snapshot, and tables could
        // disagree. PostgreSQL accepts this setting only before the first query of the
        // transaction, so it precedes readAll().
        storage.inWriteTransaction([&] {
            storage.execute(
                QStringLiteral("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ, READ ONLY"));
            readAll();
        });
    } else {
        // A read transaction: every table from one snapshot, while writers go on (WAL).
        storage.execute(QStringLiteral("BEGIN DEFERRED"));
        try {
            readAll();
        } catch (...) {
            // Without this the connection would stay inside the open transaction after a failed
            // dump.
            storage.execute(QStringLiteral("ROLLBACK"));
            throw;
        }
        storage.execute(QStringLiteral("COMMIT"));
    }
    out.endArray();
    out.endObject();
    return out.take();
}

RestoreSummary restoreDatabase(Storage &storage, const QByteArray &content)
{
    std::optional<QList<LoadedTable>> own;
    try {
        own = readOwnDump(content);
    } catch (const Exception &) {
        // Refused: the general reader below finds the first fault of the file and names it.
    }
    // A refusal by the fast reader is repeated here from the start, so the fault reported is the
    // first one in schema order.
    QList<LoadedTable> tables = own ? std::move(*own) : loadDump(content);
    RestoreSummary summary;
    // The flags are set in the batches, before the insert, so no user is stored enabled without
    // the withheld hash, even for a moment.
    for (LoadedTable &table : tables)
        summary.usersDisabled += disableWithheldUsers(table);
    storage.inWriteTransaction([&] {
        // The check shares the transaction with the inserts and comes before them; after them it
        // would count the rows just restored.
        refuseNonEmpty(storage);
        for (const LoadedTable &table : tables) {
            // A table without a batch still counts as restored, but adds no rows.
            if (table.rows) {
                storage.insertBatch(*table.rows);
                summary.rows += int(table.rows->rowCount());
            }
            ++summary.tables;
        }
        // Comes last and in the same transaction, so that it finds the restored rows in place.
        resumeHistoryNumbers(storage);
    });
    return summary;
}

} // namespace rulfex::server
