/*
 * Builds a cartesian product: table a, 2 copies and count(*) give "select count(*) from a t0, a
 * t1".
 */
#include "tests/support/CrossJoin.h"

#include <QStringList>

QString crossJoin(const QString &table, int copies, const QString &selected)
{
    QStringList from;
    for (int i = 0; i < copies; ++i)
        from.append(QStringLiteral("%1 t%2").arg(table).arg(i));
    return QStringLiteral("select %1 from %2").arg(selected, from.join(QStringLiteral(", ")));
}
