#pragma once

// A group's menu in and out of the database: written to a versioned JSON file or to CSV, read
// back from either, and imported into a group by replacing its menu or merging into it. A file is
// checked whole before anything is written; every refusal names the place (the line of a CSV
// file, the node of a JSON file, the path of names in the tree) and leaves the database as it
// was. Import never creates catalogue rows: a program that the catalogue lacks is refused.

#include "server/BranchRecoding.h"
#include "server/ProgramCatalog.h"
#include "server/ServerExport.h"

#include <QByteArray>
#include <QList>
#include <QString>

namespace rulfex::server {

class Storage;

// The version of the JSON file that this program writes and the newest it reads.
inline constexpr int menuFileVersion = 1;

struct MenuFile
{
    int group = 0;
    QString groupName;
    QList<MenuNode> nodes; // parents before children
    QList<CatalogProgram> programs; // the catalogue entries the nodes point to
};

enum class MenuFileFormat : quint8 { Json, Csv };
enum class ImportMode : quint8 { Replace, Merge };

// Reads the menu of `group`; refuses a group that does not exist.
RULFEX_SERVER_EXPORT MenuFile readGroupMenu(Storage &storage, int group);

RULFEX_SERVER_EXPORT QByteArray menuToJson(const MenuFile &menu);
// RFC 4180: UTF-8 without BOM, CRLF line ends, a header line, quotes where a field needs them.
RULFEX_SERVER_EXPORT QByteArray menuToCsv(const MenuFile &menu);
RULFEX_SERVER_EXPORT QByteArray writeMenuFile(const MenuFile &menu, MenuFileFormat format);

// Reads either format (a JSON file starts with '{'); checks the tree's shape, the columns'
// lengths and that codes are unique. Throws rulfex::Exception naming the place.
RULFEX_SERVER_EXPORT MenuFile parseMenuFile(const QByteArray &content);

// A branch that a merge could not keep under its own codes.
struct RecodedBranch
{
    QString name;
    QString oldCode;
    QString newCode;
};

// What an import does (or, planned, would do).
struct ImportPlan
{
    int group = 0;
    int removed = 0; // nodes of the group that a replace deletes
    QList<MenuNode> created; // with their final codes, parents before children
    QList<RecodedBranch> recoded;
};

// Checks `menu` against the database (the group exists, every program is in the catalogue, the
// final codes are free and fit) and returns what importing it would do, writing nothing.
// Replace: the group's menu becomes the file's, codes included. Merge: each area of the file
// keeps its codes when none of its branch's codes is taken in the group; otherwise the branch is
// re-coded as a paste at the top level, under the next code proposed there.
RULFEX_SERVER_EXPORT ImportPlan planMenuImport(Storage &storage,
                                               int group,
                                               const MenuFile &menu,
                                               ImportMode mode);

// Plans and applies in one write transaction; the rows are stamped with `userCode`.
RULFEX_SERVER_EXPORT ImportPlan importMenu(
    Storage &storage, int group, const MenuFile &menu, ImportMode mode, const QString &userCode);

} // namespace rulfex::server
