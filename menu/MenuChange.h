#pragma once

// One change of a group's menu stored by a restructure command, as the form reports it: what the
// command is called for the user and the codes the server wrote.

#include <QList>
#include <QPair>
#include <QString>

namespace rulfex {

struct MenuChange
{
    QString description; // "Mover PROVEEDORES", "Pegar ORDENES", ...
    QString method; // the server's method that stored it: CopiarRama, CopiarGrupo, MoverRama,
                    // OrdenarNodo
    int group = 0; // the group whose menu changed
    int sourceGroup = 0; // where the nodes came from (the same group but for a copy)
    int removed = 0; // nodes of `group` removed first (a copy of a group that replaces)
    QList<QPair<QString, QString>> codes; // old code (in sourceGroup), new code, parents first
};

} // namespace rulfex
