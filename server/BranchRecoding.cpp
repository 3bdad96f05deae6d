#include "server/BranchRecoding.h"
#include "server/MenuTreeRules.h"

#include <QHash>

namespace rulfex::server {

QString proposeChildCode(const QString &parent,
                         int childCount,
                         const std::function<bool(const QString &)> &taken)
{
    const QString prefix = parent == QLatin1String(topParentCode) ? QString() : parent;
    for (int n = childCount + 1;; ++n) {
        const QString candidate
            = prefix + QStringLiteral("%1").arg(n, minSegmentLength, 10, QLatin1Char('0'));
        if (!taken(candidate))
            return candidate;
    }
}

QList<MenuNode>
recodeBranch(const QList<MenuNode> &branch, const QString &newCode, const QString &newParent)
{
    QList<MenuNode> recoded;
    if (branch.isEmpty())
        return recoded;
    QHash<QString, QString> newCodeOf; // old code -> new code
    newCodeOf.insert(branch.first().code, newCode);
    MenuNode top = branch.first();
    top.code = newCode;
    top.parent = newParent;
    recoded.append(top);
    for (qsizetype i = 1; i < branch.size(); ++i) {
        MenuNode node = branch.at(i);
        const QString parentCode = newCodeOf.value(node.parent);
        const QString segment = node.code.mid(node.parent.size());
        node.code = parentCode + segment;
        node.parent = parentCode;
        newCodeOf.insert(branch.at(i).code, node.code);
        recoded.append(node);
    }
    return recoded;
}

} // namespace rulfex::server
