#include "server/Storage.h"
#include "server/PgStorage.h"
#include "server/SqliteStorage.h"

#include "platform/dataset/Exception.h"

#include <atomic>

namespace rulfex::server {

Storage::~Storage() = default;

Storage::WriteTransactionMark::WriteTransactionMark(Storage &storage)
    : m_storage(storage)
    , m_outermost(storage.m_writeTransaction == 0)
{
    static std::atomic<quint64> lastSerial {0};
    if (m_outermost)
        m_storage.m_writeTransaction = ++lastSerial;
}

Storage::WriteTransactionMark::~WriteTransactionMark()
{
    if (m_outermost)
        m_storage.m_writeTransaction = 0;
}

PositionalStatement toPositional(const QString &statement, SqlDialect dialect)
{
    const QChar prefix = dialect == SqlDialect::PostgreSql ? QLatin1Char('$') : QLatin1Char('?');
    PositionalStatement result;
    qsizetype copied = 0;
    for (const ParamMarker &marker : findParamMarkers(statement)) {
        result.text += QStringView(statement).mid(copied, marker.position - copied);
        result.names.append(marker.name);
        result.text += prefix + QString::number(result.names.size());
        copied = marker.position + marker.length;
    }
    result.text += QStringView(statement).mid(copied);
    return result;
}

QVariant boundValue(const ParamList &params, const QString &name)
{
    for (const ParamValue &param : params) {
        if (param.name.compare(name, Qt::CaseInsensitive) == 0)
            return param.value;
    }
    return {};
}

ColumnPacket Storage::clientSelectColumns(const QString &statement,
                                          const ParamList &params,
                                          const QStringList &tables,
                                          const QString &provider)
{
    return columnPacketOf(clientSelect(statement, params, tables, provider));
}

ColumnPacket Storage::checkedClientSelectColumns(const SideCheck &check,
                                                 const QString &statement,
                                                 const ParamList &params,
                                                 const QStringList &tables,
                                                 const QString &provider)
{
    check.verify(query(check.statement, check.params));
    return clientSelectColumns(statement, params, tables, provider);
}

NotADatabase::~NotADatabase() = default;

std::unique_ptr<Storage> openStorage(const QString &server, OpenMode mode)
{
    const QString target = server.trimmed();
    if (target.isEmpty())
        throw Exception(QStringLiteral("No se indicó la base de datos del servidor de menús."));
    if (target.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive)
        || target.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive))
        return std::make_unique<PgStorage>(target); // the database must exist: created by its DBA
    return std::make_unique<SqliteStorage>(target, mode);
}

} // namespace rulfex::server
