/*
 * Finds a code for a new menu node by asking the queries object which codes are taken.
 * proposeNodeCode turns the number of children into a first candidate, tests it and its successors
 * with nodeExists, and falls back on pastGreatestChild when counting upwards gives up. An empty
 * parent or a missing group ends in an exception.
 */
#include "menu/CodeAllocation.h"

#include "menu/MenuCodeQueries.h"
#include "platform/dataset/Exception.h"

namespace rulfex {

namespace {

// The caller supplies the message; proposeNodeCode asks twice, and the trailing 1 in its second
// text tells which request failed.
int requireGroup(MenuCodeQueries &queries, const QString &refusal)
{
    const std::optional<int> group = queries.currentGroup();
    if (!group)
        throw Exception(refusal);
    return *group;
}

// Past the greatest code of the parent's children, read as a number.
QString pastGreatestChild(MenuCodeQueries &queries, int group, const QString &parent)
{
    const std::optional<QString> greatest = queries.greatestChild(group, parent);
    if (!greatest)
        return parent + QLatin1Char('1');
    bool numeric = false;
    const qlonglong value = greatest->trimmed().toLongLong(&numeric);
    if (!numeric)
        throw Exception(QStringLiteral("No se puede proponer un código bajo el nodo %1: su mayor "
                                       "código, %2, no es un número.")
                            .arg(parent, *greatest));
    return parent + QString::number(value + 1);
}

} // namespace

bool nodeExists(MenuCodeQueries &queries, qint16 group, const QString &code)
{
    if (code.isEmpty())
        throw Exception(QStringLiteral("Nodo No Válido"));
    return queries.hasNode(group, code);
}

QString proposeNodeCode(MenuCodeQueries &queries, const QString &parent)
{
    const int group = requireGroup(queries, QStringLiteral("Grupo de Usuarios No Válido"));
    if (parent.isEmpty())
        throw Exception(QStringLiteral("Código de Nodo No Válido"));

    qint64 n = queries.countChildren(group, parent).value_or(0);
    for (;;) {
        // With four children under 01, n is 4 and the first candidate is 01005, then 01006 if that
        // is taken; under 0 they are 005 and 006.
        const QString segment = QStringLiteral("%1").arg(n + 1, 3, 10, QLatin1Char('0'));
        const QString candidate = parent == QLatin1String("0") ? segment : parent + segment;
        if (!nodeExists(queries, qint16(group), candidate))
            return candidate;
        // An equality, not a bound: a count already past 999 climbs on.
        if (n == 999)
            break;
        ++n;
    }

    // Segment 1000 is taken while the count stands at 999: go past the greatest code instead.
    const int fallbackGroup
        = requireGroup(queries, QStringLiteral("Grupo de Usuarios No Válido 1"));
    return pastGreatestChild(queries, fallbackGroup, parent);
}

} // namespace rulfex
