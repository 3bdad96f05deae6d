/*
 * Works on a remote menu table through one signed-in client: queries go out through getRecords(),
 * single-row changes through applyUpdate(). addNode() ties the pieces together: proposeCode()
 * counts and probes for a free code, nodeExists() checks it once more, newRow() fills the row and
 * insert() posts it, starting over on a refusal. Rows travel as value lists in the order
 * menuColumns() fixes; valuesOf() writes that order, menuRowFromValues() reads it, and readMenu()
 * rearranges incoming columns to fit it.
 */
#include "tests/network/MenuDesk.h"

#include "platform/dataset/Exception.h"

using rulfex::ChangeKind;
using rulfex::FieldDef;
using rulfex::FieldType;
using rulfex::ParamList;
using rulfex::RowChange;

namespace {

constexpr int probeLimit = 1000;

// Position matters here: a column added or moved must be changed in valuesOf() and in the indexes
// of menuRowFromValues() as well, or values land under the wrong name.
const QList<FieldDef> &menuColumns()
{
    static const QList<FieldDef> columns {
        {QStringLiteral("cod_gusu"), FieldType::SmallInt, 0, true},
        {QStringLiteral("cod_menu"), FieldType::String, 20, true},
        {QStringLiteral("nom_menu"), FieldType::String, 40, false},
        {QStringLiteral("cod_nodo"), FieldType::String, 20, false},
        {QStringLiteral("cod_prog"), FieldType::String, 8, false},
        {QStringLiteral("act_usua"), FieldType::String, 8, false},
        {QStringLiteral("act_hora"), FieldType::DateTime, 0, false},
        {QStringLiteral("act_esta"), FieldType::String, 1, false},
    };
    return columns;
}

QVariantList valuesOf(const MenuRow &row)
{
    return {row.group, row.code, row.name, row.parent, row.program, row.user, row.hora, row.estado};
}

// Three digits are a minimum width, not a cap: 7 gives 007, 1000 gives 1000.
QString segment(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

// The database keeps milliseconds; a row posted with finer time would not read back equal.
QDateTime toMilliseconds(const QDateTime &time)
{
    return QDateTime::fromMSecsSinceEpoch(time.toMSecsSinceEpoch());
}

} // namespace

const QString MenuDesk::serverName = QStringLiteral("ZGnGmenu.ZGnGmenuDmr");
const QString MenuDesk::reloadStatement = QStringLiteral(
    "select  * from gn_gmenu     where  cod_gusu = :P_COD_GUSU order  by cod_nodo,cod_menu  ");
const QString MenuDesk::existsStatement = QStringLiteral(
    "select * from gn_gmenu  where cod_gusu = :P_COD_GUSU   and cod_menu = :P_COD_MENU");
const QString MenuDesk::countStatement
    = QStringLiteral("select count(*) as CODIGO from gn_gmenu  where cod_gusu = :P_COD_GUSU     "
                     "and cod_nodo = :P_COD_NODO ");

// The values are copied, so the pointers need to live only for the call. A null pointer leaves its
// side unfilled: insert() passes no old row, remove() no new one.
RowChange menuRowChange(ChangeKind kind, const MenuRow *old, const MenuRow *changed)
{
    RowChange change;
    change.kind = kind;
    change.mainTable = QStringLiteral("GN_GMENU");
    change.columns = menuColumns();
    if (old)
        change.oldValues = valuesOf(*old);
    if (changed)
        change.newValues = valuesOf(*changed);
    return change;
}

// Positions past the end of a short list read as zero or empty instead of failing. A null program,
// whatever type it carries, becomes the plain empty QVariant that newRow() also leaves.
MenuRow menuRowFromValues(const QVariantList &values)
{
    MenuRow row;
    row.group = values.value(0).toInt();
    row.code = values.value(1).toString();
    row.name = values.value(2).toString();
    row.parent = values.value(3).toString();
    row.program = values.value(4).isNull() ? QVariant() : values.value(4);
    row.user = values.value(5).toString();
    row.hora = values.value(6).toDateTime();
    row.estado = values.value(7).toString();
    return row;
}

MenuDesk::MenuDesk(const QString &address,
                   const QString &user,
                   const QString &password,
                   const QString &protocol)
    : m_client(rulfex::connectAppServer({protocol, address, QString(), serverName}))
{
    // The login result is kept because newRow() takes the user code from it. A throw here ends
    // construction, and m_client is released.
    m_info = m_client->login(user, password);
}

// An answer without rows counts as zero, because value(0) falls back to an empty default at both
// levels.
int MenuDesk::countChildren(int group, const QString &parent)
{
    const ParamList params {{QStringLiteral("P_COD_GUSU"), FieldType::Integer, group},
                            {QStringLiteral("P_COD_NODO"), FieldType::String, parent}};
    const rulfex::DataPacket packet
        = m_client->getRecords(QStringLiteral("DtsPTemporal"), countStatement, params);
    return packet.rows.value(0).value(0).toInt();
}

bool MenuDesk::nodeExists(int group, const QString &code)
{
    const ParamList params {{QStringLiteral("P_COD_GUSU"), FieldType::Integer, group},
                            {QStringLiteral("P_COD_MENU"), FieldType::String, code}};
    return !m_client->getRecords(QStringLiteral("DtsPTemporal"), existsStatement, params)
                .rows.isEmpty();
}

// A child's code is its parent's code plus a segment; parent 0 adds no prefix. The count is only a
// starting point: with children 001001 and 001003 under 001 it is 2, so 001003 is tried, found
// taken, and 001004 comes next. The gap at 001002 is not filled.
QString MenuDesk::proposeCode(int group, const QString &parent)
{
    const QString prefix = parent == QLatin1String("0") ? QString() : parent;
    for (int n = countChildren(group, parent), climbed = 0; climbed < probeLimit; ++n, ++climbed) {
        const QString candidate = prefix + segment(n + 1);
        if (!nodeExists(group, candidate))
            return candidate;
    }
    throw rulfex::Exception(QStringLiteral("Sin código libre bajo %1").arg(parent));
}

QList<MenuRow> MenuDesk::readMenu(int group)
{
    const rulfex::DataPacket packet
        = m_client->getRecords(QStringLiteral("DtsPGnGmenu"),
                               reloadStatement,
                               {{QStringLiteral("P_COD_GUSU"), FieldType::Integer, group}});
    // Read by name: the order of "select *" is the table's, not this file's.
    QList<int> order;
    // Names are matched without regard to case, and a missing column throws even if the menu has
    // no rows.
    for (const FieldDef &column : menuColumns()) {
        qsizetype found = -1;
        for (qsizetype i = 0; i < packet.fields.size(); ++i) {
            if (packet.fields.at(i).name.compare(column.name, Qt::CaseInsensitive) == 0)
                found = i;
        }
        if (found < 0)
            throw rulfex::Exception(QStringLiteral("Falta la columna %1").arg(column.name));
        order.append(int(found));
    }
    QList<MenuRow> rows;
    for (const QVariantList &values : packet.rows) {
        QVariantList ordered;
        for (int index : std::as_const(order))
            ordered.append(values.at(index));
        rows.append(menuRowFromValues(ordered));
    }
    return rows;
}

MenuRow MenuDesk::storedRow(int group, const QString &code)
{
    for (const MenuRow &row : readMenu(group)) {
        if (row.code == code)
            return row;
    }
    throw rulfex::Exception(QStringLiteral("El nodo %1 no está guardado.").arg(code));
}

// Copying a's time into a copy of b lets the defaulted equality cover the remaining fields,
// including any added to MenuRow later.
bool sameExceptStampTime(const MenuRow &a, const MenuRow &b)
{
    MenuRow untimed = b;
    untimed.hora = a.hora;
    return a == untimed;
}

// With from at 10:00:05.700, a stamp cut to 10:00:05.000 lies before it; the second of slack lets
// it pass.
bool stampedBetween(const MenuRow &row, const QDateTime &from, const QDateTime &to)
{
    // Whole seconds: the stamp drops the milliseconds.
    return row.hora >= from.addSecs(-1) && row.hora <= to.addSecs(1);
}

MenuRow
MenuDesk::newRow(int group, const QString &code, const QString &name, const QString &parent) const
{
    MenuRow row;
    row.group = group;
    row.code = code;
    row.name = name;
    row.parent = parent;
    row.user = m_info.userCode;
    row.hora = toMilliseconds(QDateTime::currentDateTime());
    row.estado = QStringLiteral("A");
    return row;
}

void MenuDesk::insert(const MenuRow &row)
{
    m_client->applyUpdate(QStringLiteral("DtsPGnGmenu"),
                          menuRowChange(ChangeKind::Insert, nullptr, &row));
}

void MenuDesk::modify(const MenuRow &old, const MenuRow &changed)
{
    m_client->applyUpdate(QStringLiteral("DtsPGnGmenu"),
                          menuRowChange(ChangeKind::Modify, &old, &changed));
}

void MenuDesk::remove(const MenuRow &row)
{
    m_client->applyUpdate(QStringLiteral("DtsPGnGmenu"),
                          menuRowChange(ChangeKind::Delete, &row, nullptr));
}

// Each attempt asks for a fresh proposal, since the taken codes may have changed. Only insert() is
// inside the try: an exception from the proposal or the check leaves the method instead of
// counting as a refusal. With maxAttempts of zero or less nothing is sent.
MenuDesk::AddOutcome
MenuDesk::addNode(int group, const QString &parent, const QString &name, int maxAttempts)
{
    AddOutcome outcome;
    for (int attempt = 0; attempt < maxAttempts; ++attempt) {
        const QString code = proposeCode(group, parent);
        // The accept check reads the table again: another desk may have taken the code since.
        if (nodeExists(group, code)) {
            // Counted without a message, so refusals can exceed the length of refusalMessages.
            ++outcome.refusals;
            continue;
        }
        const MenuRow row = newRow(group, code, name, parent);
        try {
            insert(row);
        } catch (const rulfex::Exception &refusal) {
            ++outcome.refusals;
            outcome.refusalMessages.append(refusal.message());
            continue;
        }
        outcome.accepted = true;
        outcome.row = row;
        return outcome;
    }
    return outcome;
}
