/*
 * Answers where programs stand in a user group's menu by reading the group's nodes in one query
 * and following parent links in memory. Each code asked for then costs one catalogue query for its
 * name and one pass over the nodes. Every entry that points to the program is traced up to its
 * topmost node through a hash keyed by node code. That hash holds pointers into the node list, so
 * the list must stay unchanged while paths are built.
 */
#include "server/ProgramPaths.h"
#include "server/Storage.h"

#include <QHash>
#include <QSet>

namespace rulfex::server {

namespace {

struct MenuNode
{
    QString code;
    QString name;
    QString parent;
    QString program;
};

QList<MenuNode> groupNodes(Storage &storage, int group)
{
    const DataPacket packet = storage.query(
        QStringLiteral("SELECT cod_menu, nom_menu, cod_nodo, cod_prog FROM gn_gmenu "
                       "WHERE cod_gusu = :group ORDER BY cod_menu"),
        {{QStringLiteral("group"), FieldType::SmallInt, group}});
    QList<MenuNode> nodes;
    for (const QVariantList &row : packet.rows) {
        nodes.append({row.at(0).toString(),
                      row.at(1).toString().trimmed(),
                      row.at(2).toString(),
                      row.at(3).toString().trimmed()});
    }
    return nodes;
}

QString programName(Storage &storage, const QString &code)
{
    const DataPacket packet = storage.query(
        QStringLiteral("SELECT nom_prog FROM gn_progr WHERE upper(cod_prog) = upper(:code)"),
        {{QStringLiteral("code"), FieldType::String, code}});
    return packet.rows.isEmpty() ? QString()
                                 : packet.rows.constFirst().value(0).toString().trimmed();
}

// Walks from a node up to its management area. A parent that is missing ends the path where it
// is; a loop in damaged data is cut at the first node seen twice.
QString pathOf(const MenuNode &entry, const QHash<QString, const MenuNode *> &byCode)
{
    QStringList names {entry.name};
    // Seeding with the entry itself means a node that is its own parent yields just its own name.
    QSet<QString> seen {entry.code};
    QString parent = entry.parent;
    // An unknown code gives a null pointer, which ends the climb.
    while (const MenuNode *node = byCode.value(parent)) {
        if (seen.contains(node->code))
            break;
        seen.insert(node->code);
        names.prepend(node->name);
        parent = node->parent;
    }
    return names.join(QStringLiteral(" > "));
}

} // namespace

QString unquotedProgramCode(const QString &sent)
{
    QString code = sent.trimmed();
    // The length test keeps a lone quote from counting as both the opening and the closing one.
    // Blanks inside the quotes go too: "  AB " in quotes becomes AB.
    if (code.size() >= 2 && code.startsWith(QLatin1Char('"')) && code.endsWith(QLatin1Char('"')))
        code = code.mid(1, code.size() - 2).trimmed();
    return code;
}

QList<ProgramPaths> findProgramPaths(Storage &storage, int group, const QStringList &codes)
{
    const QList<MenuNode> nodes = groupNodes(storage, group);
    QHash<QString, const MenuNode *> byCode;
    for (const MenuNode &node : nodes)
        byCode.insert(node.code, &node);

    QList<ProgramPaths> answer;
    for (const QString &asked : codes) {
        ProgramPaths program {asked.trimmed(), programName(storage, asked.trimmed()), {}};
        for (const MenuNode &node : nodes) {
            // Without the empty test, a blank code would match every node that has no program.
            if (!node.program.isEmpty()
                && node.program.compare(program.code, Qt::CaseInsensitive) == 0)
                program.paths.append(pathOf(node, byCode));
        }
        answer.append(program);
    }
    return answer;
}

} // namespace rulfex::server
