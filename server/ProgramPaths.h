#pragma once

// What the server method BuscarPathProgramaArreglo answers: for each program code asked for, the
// program's name and the menu paths (area > submenu > entry) where it stands in a user group.

#include <QString>
#include <QStringList>

namespace rulfex::server {

class Storage;

struct ProgramPaths
{
    QString code; // as asked for, without the surrounding double quotes
    QString name; // gn_progr.nom_prog; empty when the catalogue has no such program
    QStringList paths; // "Administración > Seguridad > Grupos de Usuarios", by node code
};

// Program codes are compared without case and without surrounding blanks.
QList<ProgramPaths> findProgramPaths(Storage &storage, int group, const QStringList &codes);

// The code that a client sent, without one pair of surrounding double quotes.
QString unquotedProgramCode(const QString &sent);

} // namespace rulfex::server
