#pragma once

// Value types shared by the client datasets, the application-server bindings and the server.
// Values travel as QVariant: an invalid QVariant is null; SmallInt and Integer are int, LargeInt is
// qlonglong, String and FixedChar are QString, DateTime is QDateTime, Float is double and Blob is
// QByteArray.

#include "platform/dataset/DatasetExport.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace rulfex {

// Null in the sense above: an invalid QVariant, or a null value of any type.
inline bool isNullValue(const QVariant &value)
{
    return !value.isValid() || value.isNull();
}

enum class FieldType : quint8 {
    Unknown = 0,
    SmallInt = 1,
    Integer = 2,
    LargeInt = 3,
    String = 4,
    FixedChar = 5,
    DateTime = 6,
    Float = 7,
    Blob = 8,
};

RULFEX_DATASET_EXPORT QString fieldTypeName(FieldType type);

inline bool isNumericType(FieldType type)
{
    return type == FieldType::SmallInt || type == FieldType::Integer || type == FieldType::LargeInt
        || type == FieldType::Float;
}

// Converts a value to the representation that a field of the given type holds; null stays null.
// Returns false (and leaves `out` null) when the value cannot be read as that type.
RULFEX_DATASET_EXPORT bool convertValue(const QVariant &value, FieldType type, QVariant &out);

struct FieldDef
{
    QString name;
    FieldType type = FieldType::Unknown;
    int size = 0; // characters for text types, 0 elsewhere
    bool required = false;

    friend bool operator==(const FieldDef &, const FieldDef &) = default;
};

// What a server answers to a request for records: the columns and the rows, in order.
struct DataPacket
{
    QList<FieldDef> fields;
    QList<QVariantList> rows;
};

// A statement parameter as the client sends it: `name` without the colon.
struct ParamValue
{
    QString name;
    FieldType type = FieldType::Unknown;
    QVariant value;

    friend bool operator==(const ParamValue &, const ParamValue &) = default;
};
using ParamList = QList<ParamValue>;

enum class ChangeKind : quint8 { Insert = 0, Modify = 1, Delete = 2 };

// One row's change, sent by Post and Delete. `columns` names the values in `oldValues` (the row as
// it was read: Modify and Delete) and `newValues` (the row as posted: Insert and Modify).
struct RowChange
{
    ChangeKind kind = ChangeKind::Insert;
    QString mainTable; // the dataset's SMainTable; informational, the provider knows its own table
    QList<FieldDef> columns;
    QVariantList oldValues;
    QVariantList newValues;
};

// One argument of a late-bound server method call; by-reference arguments are written back.
struct CallArg
{
    QVariant value; // a QVariantList stands for a variant array (lower bound 0)
    bool byRef = false;
};
using CallArgs = QList<CallArg>;

// A `:name` parameter marker in a statement text, outside quoted literals and comments.
struct ParamMarker
{
    QString name;
    qsizetype position = 0; // index of the colon
    qsizetype length = 0; // colon included
};

// Finds the parameter markers of a statement. Markers inside '...' or "..." literals and in
// -- or /* */ comments are ignored, and so is a doubled colon (a PostgreSQL cast).
RULFEX_DATASET_EXPORT QList<ParamMarker> findParamMarkers(const QString &statement);

// DateTime values are local times. With TZ unset, glibc reads /etc/localtime again at every
// local-time conversion, one per date of every row: a program that moves rows calls this first
// thing in main(), before any thread starts, so that the zone is read once.
RULFEX_DATASET_EXPORT void readLocalZoneOnce();

} // namespace rulfex
