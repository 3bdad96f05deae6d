#include "platform/remote/grpc/GrpcConvert.h"

#include <QDateTime>

#include <limits>

namespace rulfex {

namespace {

constexpr int msecsPerDay = 24 * 60 * 60 * 1000;
constexpr int maxOffsetSeconds = 18 * 60 * 60;

[[noreturn]] void malformed(const QString &what)
{
    throw Exception(QStringLiteral("Mensaje mal formado: %1.").arg(what));
}

void encodeTimestamp(const QDateTime &dateTime, remote::Timestamp &out)
{
    out.set_julian_day(dateTime.date().toJulianDay());
    out.set_msecs_of_day(dateTime.time().msecsSinceStartOfDay());
    switch (dateTime.timeSpec()) {
    case Qt::LocalTime:
        out.set_zone(remote::Timestamp::ZONE_LOCAL);
        break;
    case Qt::UTC:
        out.set_zone(remote::Timestamp::ZONE_UTC);
        break;
    case Qt::OffsetFromUTC:
    case Qt::TimeZone:
        // A named zone travels as the offset it had at that moment: the wall clock stays put.
        out.set_zone(remote::Timestamp::ZONE_OFFSET);
        out.set_offset_seconds(dateTime.offsetFromUtc());
        break;
    }
}

QDateTime decodeTimestamp(const remote::Timestamp &stamp)
{
    const QDate date = QDate::fromJulianDay(stamp.julian_day());
    // An invalid date stands for an invalid date-time; any other day outside the calendar is not.
    if (!date.isValid() && stamp.julian_day() != QDate().toJulianDay())
        malformed(QStringLiteral("fecha fuera del calendario"));
    if (stamp.msecs_of_day() < 0 || stamp.msecs_of_day() >= msecsPerDay)
        malformed(QStringLiteral("hora fuera del día"));
    if (!date.isValid())
        return QDateTime();
    const QTime time = QTime::fromMSecsSinceStartOfDay(stamp.msecs_of_day());
    switch (stamp.zone()) {
    case remote::Timestamp::ZONE_LOCAL:
        return QDateTime(date, time, Qt::LocalTime);
    case remote::Timestamp::ZONE_UTC:
        return QDateTime(date, time, Qt::UTC);
    case remote::Timestamp::ZONE_OFFSET:
        if (stamp.offset_seconds() < -maxOffsetSeconds || stamp.offset_seconds() > maxOffsetSeconds)
            malformed(QStringLiteral("desfase horario imposible"));
        return QDateTime(date, time, Qt::OffsetFromUTC, stamp.offset_seconds());
    default:
        malformed(QStringLiteral("zona horaria desconocida (%1)").arg(int(stamp.zone())));
    }
}

void encodeList(const QVariantList &list, remote::ValueList &out)
{
    out.mutable_values()->Reserve(int(list.size()));
    for (const QVariant &item : list)
        encodeValue(item, *out.add_values());
}

void encodeUnsigned(qulonglong number, remote::Value &out)
{
    if (number > qulonglong(std::numeric_limits<qint64>::max()))
        throw Exception(
            QStringLiteral("El número %1 excede el rango que admite el servidor de aplicaciones.")
                .arg(number));
    out.set_int64_value(qint64(number));
}

template<typename Wire, typename Item>
void checkCount(const google::protobuf::RepeatedPtrField<Wire> &values,
                const QList<Item> &columns,
                const QString &what)
{
    if (!values.empty() && values.size() != columns.size())
        malformed(QStringLiteral("%1 no coinciden con las columnas").arg(what));
}

QVariantList decodeValues(const google::protobuf::RepeatedPtrField<remote::Value> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const remote::Value &value : values)
        list.append(decodeValue(value));
    return list;
}

void encodeValues(const QVariantList &values,
                  google::protobuf::RepeatedPtrField<remote::Value> &out)
{
    out.Reserve(int(values.size()));
    for (const QVariant &value : values)
        encodeValue(value, *out.Add());
}

} // namespace

QString fromWire(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toWire(const QString &text)
{
    return text.toStdString();
}

void encodeValue(const QVariant &value, remote::Value &out)
{
    out.Clear();
    if (!value.isValid() || value.isNull()) {
        out.mutable_null_value();
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        out.set_int32_value(value.toInt());
        return;
    case QMetaType::LongLong:
    case QMetaType::Long:
        out.set_int64_value(value.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        encodeUnsigned(value.toULongLong(), out);
        return;
    case QMetaType::Bool:
        out.set_bool_value(value.toBool());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out.set_double_value(value.toDouble());
        return;
    case QMetaType::QString:
    case QMetaType::QChar:
        out.set_string_value(toWire(value.toString()));
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        out.set_bytes_value(bytes.constData(), size_t(bytes.size()));
        return;
    }
    case QMetaType::QDateTime:
        encodeTimestamp(value.toDateTime(), *out.mutable_timestamp_value());
        return;
    case QMetaType::QDate:
        encodeTimestamp(value.toDate().startOfDay(), *out.mutable_timestamp_value());
        return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        encodeList(value.toList(), *out.mutable_list_value());
        return;
    default:
        throw Exception(QStringLiteral("El servidor de aplicaciones no admite valores de tipo %1.")
                            .arg(QString::fromLatin1(value.metaType().name())));
    }
}

QVariant decodeValue(const remote::Value &value)
{
    switch (value.kind_case()) {
    case remote::Value::kNullValue:
        return QVariant();
    case remote::Value::kInt32Value:
        return QVariant(int(value.int32_value()));
    case remote::Value::kInt64Value:
        return QVariant(qlonglong(value.int64_value()));
    case remote::Value::kStringValue:
        return QVariant(fromWire(value.string_value()));
    case remote::Value::kDoubleValue:
        return QVariant(value.double_value());
    case remote::Value::kTimestampValue:
        return QVariant(decodeTimestamp(value.timestamp_value()));
    case remote::Value::kBytesValue: {
        const std::string &bytes = value.bytes_value();
        return QVariant(QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
    case remote::Value::kListValue:
        return QVariant(decodeValues(value.list_value().values()));
    case remote::Value::kBoolValue:
        return QVariant(value.bool_value());
    case remote::Value::KIND_NOT_SET:
        break;
    }
    malformed(QStringLiteral("un valor no indica su tipo"));
}

remote::FieldType encodeFieldType(FieldType type)
{
    return remote::FieldType(int(type));
}

FieldType decodeFieldType(int type)
{
    if (type < int(FieldType::Unknown) || type > int(FieldType::Blob))
        malformed(QStringLiteral("tipo de campo desconocido (%1)").arg(type));
    return FieldType(type);
}

void encodeFieldDef(const FieldDef &def, remote::FieldDef &out)
{
    out.set_name(toWire(def.name));
    out.set_type(encodeFieldType(def.type));
    out.set_size(def.size);
    out.set_required(def.required);
}

FieldDef decodeFieldDef(const remote::FieldDef &def)
{
    if (def.size() < 0)
        malformed(QStringLiteral("tamaño de campo negativo"));
    return {fromWire(def.name()), decodeFieldType(def.type()), def.size(), def.required()};
}

void encodeDataPacket(const DataPacket &packet, remote::DataPacket &out)
{
    out.Clear();
    out.mutable_fields()->Reserve(int(packet.fields.size()));
    for (const FieldDef &def : packet.fields)
        encodeFieldDef(def, *out.add_fields());
    out.mutable_rows()->Reserve(int(packet.rows.size()));
    for (const QVariantList &row : packet.rows) {
        if (row.size() != packet.fields.size())
            throw Exception(QStringLiteral(
                "El servidor de aplicaciones armó una fila que no coincide con sus columnas."));
        encodeValues(row, *out.add_rows()->mutable_values());
    }
}

DataPacket decodeDataPacket(const remote::DataPacket &packet)
{
    DataPacket result;
    result.fields.reserve(packet.fields_size());
    for (const remote::FieldDef &def : packet.fields())
        result.fields.append(decodeFieldDef(def));
    result.rows.reserve(packet.rows_size());
    for (const remote::Row &row : packet.rows()) {
        if (row.values_size() != result.fields.size())
            malformed(QStringLiteral("una fila no coincide con las columnas"));
        result.rows.append(decodeValues(row.values()));
    }
    return result;
}

void encodeParams(const ParamList &params, google::protobuf::RepeatedPtrField<remote::Param> &out)
{
    out.Clear();
    out.Reserve(int(params.size()));
    for (const ParamValue &param : params) {
        remote::Param &wire = *out.Add();
        wire.set_name(toWire(param.name));
        wire.set_type(encodeFieldType(param.type));
        encodeValue(param.value, *wire.mutable_value());
    }
}

ParamList decodeParams(const google::protobuf::RepeatedPtrField<remote::Param> &params)
{
    ParamList result;
    result.reserve(params.size());
    for (const remote::Param &param : params)
        result.append(
            {fromWire(param.name()), decodeFieldType(param.type()), decodeValue(param.value())});
    return result;
}

void encodeRowChange(const RowChange &change, remote::RowChange &out)
{
    out.Clear();
    out.set_kind(remote::ChangeKind(int(change.kind)));
    out.set_main_table(toWire(change.mainTable));
    for (const FieldDef &def : change.columns)
        encodeFieldDef(def, *out.add_columns());
    encodeValues(change.oldValues, *out.mutable_old_values());
    encodeValues(change.newValues, *out.mutable_new_values());
}

RowChange decodeRowChange(const remote::RowChange &change)
{
    const int kind = change.kind();
    if (kind < int(ChangeKind::Insert) || kind > int(ChangeKind::Delete))
        malformed(QStringLiteral("clase de cambio desconocida (%1)").arg(kind));
    RowChange result;
    result.kind = ChangeKind(kind);
    result.mainTable = fromWire(change.main_table());
    for (const remote::FieldDef &def : change.columns())
        result.columns.append(decodeFieldDef(def));
    checkCount(change.old_values(), result.columns, QStringLiteral("los valores anteriores"));
    checkCount(change.new_values(), result.columns, QStringLiteral("los valores nuevos"));
    result.oldValues = decodeValues(change.old_values());
    result.newValues = decodeValues(change.new_values());
    return result;
}

void encodeCallArgs(const CallArgs &args, google::protobuf::RepeatedPtrField<remote::CallArg> &out)
{
    out.Clear();
    out.Reserve(int(args.size()));
    for (const CallArg &arg : args) {
        remote::CallArg &wire = *out.Add();
        encodeValue(arg.value, *wire.mutable_value());
        wire.set_by_ref(arg.byRef);
    }
}

CallArgs decodeCallArgs(const google::protobuf::RepeatedPtrField<remote::CallArg> &args)
{
    CallArgs result;
    result.reserve(args.size());
    for (const remote::CallArg &arg : args)
        result.append({decodeValue(arg.value()), arg.by_ref()});
    return result;
}

void encodeLoginInfo(const LoginInfo &info, remote::LoginInfo &out)
{
    out.set_user_code(toWire(info.userCode));
    out.set_user_name(toWire(info.userName));
    out.set_company_code(toWire(info.companyCode));
    out.set_user_type(toWire(info.userType));
    out.set_auditor(info.auditor);
    out.set_group_code(info.groupCode);
}

LoginInfo decodeLoginInfo(const remote::LoginInfo &info)
{
    LoginInfo result;
    result.userCode = fromWire(info.user_code());
    result.userName = fromWire(info.user_name());
    result.companyCode = fromWire(info.company_code());
    result.userType = fromWire(info.user_type());
    result.auditor = info.auditor();
    result.groupCode = info.group_code();
    return result;
}

} // namespace rulfex
