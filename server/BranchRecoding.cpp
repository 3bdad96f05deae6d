/*
 * Rewrites the codes of a menu branch so that its root takes a given code and parent while every
 * node below keeps its own digits behind its parent's new code, and proposes a free code for a new
 * child. Nothing is stored here: recoding returns a new list or throws, and the list passed in
 * stays as it was.
 */
#include "server/BranchRecoding.h"
#include "server/MenuTreeRules.h"

#include "platform/dataset/Exception.h"

#include <QHash>

namespace rulfex::server {

QString codeOverflowMessage()
{
    return QStringLiteral("Código de Menu Invalido.Sobrepas Numero De Digitos Permitidos!!!");
}

// A null, empty or all-blank program counts as no program.
bool isProgramEntry(const BranchNode &node)
{
    return !node.program.isNull() && !node.program.toString().trimmed().isEmpty();
}

// For code "010203" under parent "0102" this gives "03". A code equal to its parent is returned
// whole, since an empty segment would give the child its parent's new code.
QString ownSegment(const QString &code, const QString &parent)
{
    if (parent.isEmpty() || parent == QLatin1String("0") || !code.startsWith(parent)
        || code.size() == parent.size())
        return code;
    return code.mid(parent.size());
}

namespace {

[[noreturn]] void refuseOverflow(const BranchNode &node, const QString &newCode)
{
    throw Exception(QStringLiteral("%1\nEl nodo %2 (%3) tomaría el código %4, de %5 caracteres.")
                        .arg(codeOverflowMessage(), node.name.trimmed(), node.code, newCode)
                        .arg(newCode.size()));
}

} // namespace

// The root must come first and each parent before its children. Recoding "0102" to "05" turns its
// child "010203" into "05" + "03" = "0503". An empty branch gives an empty list.
QList<BranchNode>
recodeBranch(const QList<BranchNode> &branch, const QString &rootCode, const QString &rootParent)
{
    QList<BranchNode> recoded;
    recoded.reserve(branch.size());
    QHash<QString, QString> newCodes; // old code -> new code
    newCodes.reserve(branch.size());
    // Siblings come one after the other: their parent is looked up once for all of them.
    QString oldParent;
    QString newParent;
    for (qsizetype i = 0; i < branch.size(); ++i) {
        BranchNode node = branch.at(i);
        const QString oldCode = node.code;
        if (i == 0) {
            node.code = rootCode;
            node.parent = rootParent;
        } else {
            // The second node forces a lookup because oldParent is still empty and could match an
            // empty parent.
            if (i == 1 || node.parent != oldParent) {
                const auto parent = newCodes.constFind(node.parent);
                if (parent == newCodes.constEnd())
                    throw Exception(QStringLiteral("El nodo %1 no tiene a su padre %2 dentro de "
                                                   "la rama; no se guardó nada.")
                                        .arg(oldCode, node.parent));
                oldParent = node.parent;
                newParent = parent.value();
            }
            node.code = newParent + ownSegment(oldCode, node.parent);
            node.parent = newParent;
        }
        // One code that is too long refuses the whole branch. The message gets the untouched node,
        // which still has its old code.
        if (node.code.size() > maxNodeCodeLength)
            refuseOverflow(branch.at(i), node.code);
        newCodes.insert(oldCode, node.code);
        recoded.append(node);
    }
    return recoded;
}

QString proposeChildCode(const QString &parent,
                         int childCount,
                         const std::function<bool(const QString &)> &taken)
{
    const QString prefix = parent == QLatin1String(topParentCode) ? QString() : parent;
    // Counting starts after the existing children, and `taken` skips codes in use. It must answer
    // false at some point, as nothing else ends the loop.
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
    QList<BranchNode> stored;
    stored.reserve(branch.size());
    for (const MenuNode &node : branch) {
        // An empty program becomes a null QVariant, and toString turns it back into an empty
        // string below.
        stored.append({node.code,
                       node.name,
                       node.parent,
                       node.program.isEmpty() ? QVariant() : QVariant(node.program)});
    }
    QList<MenuNode> recoded;
    recoded.reserve(branch.size());
    for (const BranchNode &node : recodeBranch(stored, newCode, newParent))
        recoded.append({node.code, node.name, node.parent, node.program.toString()});
    return recoded;
}

} // namespace rulfex::server
