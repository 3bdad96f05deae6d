#include "server/Storage.h"
#include "server/PgStorage.h"
#include "server/SqliteStorage.h"

#include "platform/dataset/Exception.h"

namespace rulfex::server {

Storage::~Storage() = default;

namespace {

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

void Storage::readRows(const QString &statement,
                       const ParamList &params,
                       const std::function<void(const RowView &)> &visit)
{
    const DataPacket packet = query(statement, params);
    for (const QVariantList &row : packet.rows)
        visit(PacketRow(row));
}

std::optional<qint64> *Storage::transactionCounter(const QString &name)
{
    return m_inTransaction ? &m_transactionCounters[name] : nullptr;
}

Storage::TransactionCounters::TransactionCounters(Storage &storage)
    : m_storage(storage)
{
    m_storage.m_transactionCounters.clear();
    m_storage.m_inTransaction = true;
}

Storage::TransactionCounters::~TransactionCounters()
{
    m_storage.m_inTransaction = false;
    m_storage.m_transactionCounters.clear();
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

ParamLookup::ParamLookup(const ParamList &params)
    : m_params(params)
{
    if (params.size() <= searchedDirectly)
        return;
    m_firstByName.reserve(params.size());
    for (qsizetype i = params.size() - 1; i >= 0; --i) // the first of a name wins
        m_firstByName.insert(params.at(i).name.toCaseFolded(), i);
}

QVariant ParamLookup::value(const QString &name) const
{
    if (m_firstByName.isEmpty())
        return boundValue(m_params, name);
    const auto found = m_firstByName.constFind(name.toCaseFolded());
    return found == m_firstByName.constEnd() ? QVariant() : m_params.at(*found).value;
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
