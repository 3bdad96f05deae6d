#pragma once

// Questions about the menus as a whole, answered over the stored rows: which groups reach a
// program, how two groups' menus differ, which nodes are broken (and re-attaching the orphaned
// branches), and what a member of a group actually sees. The tree hides a node whose parent is
// missing together with its branch; these functions see every row.

#include "server/ServerExport.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace rulfex::server {

class Storage;

// The name of the top area that repair() puts orphaned branches under.
inline constexpr char recoveredAreaName[] = "RECUPERADOS";

// One place where a group's menu reaches a program.
struct ProgramUse
{
    int group = 0;
    QString groupName;
    QString path; // "COMPRAS > PEDIDOS > Facturas"
    QString code; // node code of the program entry
};

// Every visible program entry of every group whose program code is `program` (compared without
// case and surrounding blanks), by group and node code.
RULFEX_SERVER_EXPORT QList<ProgramUse> whereUsed(Storage &storage, const QString &program);

enum class DifferenceKind : quint8 { OnlyFirst, OnlySecond, OtherProgram };

struct MenuDifference
{
    DifferenceKind kind = DifferenceKind::OnlyFirst;
    QString path; // names as the group that has the node spells them (the first one when both)
    QString firstCode; // empty when only in the second
    QString secondCode; // empty when only in the first
    QString firstProgram;
    QString secondProgram;
};

// The stable word a script reads for each kind: "solo-primero", "solo-segundo", "otro-programa".
RULFEX_SERVER_EXPORT QString differenceKindName(DifferenceKind kind);

// The visible nodes of two groups matched by their path of names (trimmed, case- and
// accent-insensitive; siblings of the same name paired in code order). Ordered by the first
// group's codes, then the nodes only in the second by its codes. Throws when a group is missing.
RULFEX_SERVER_EXPORT QList<MenuDifference> compareGroups(Storage &storage, int first, int second);

// A visible node of one of two compared groups, with the node it is matched to in the other.
struct ComparedNode
{
    QString code;
    QString name;
    int level = 1;
    QString program;
    QString partner; // code on the same path of names in the other group; empty when none
};

// Both groups' visible trees in the order the tree builds them (each parent followed by its
// branch, siblings in code order), matched as compareGroups() matches them.
struct ComparedMenus
{
    QList<ComparedNode> first;
    QList<ComparedNode> second;
};

RULFEX_SERVER_EXPORT ComparedMenus compareMenus(Storage &storage, int first, int second);

enum class FindingKind : quint8 {
    MissingParent,
    BadCode,
    TooDeep,
    CodeTooLong,
    UnknownProgram,
    ModuleNotInstalled,
    ProgramWithChildren,
    BlankName,
    SameNameSiblings,
};

// "padre-ausente", "codigo-mal-formado", "demasiados-niveles", "codigo-largo",
// "programa-inexistente", "modulo-no-instalado", "programa-con-hijos", "nombre-en-blanco",
// "nombre-repetido".
RULFEX_SERVER_EXPORT QString findingKindName(FindingKind kind);

struct MenuFinding
{
    int group = 0;
    QString code; // the node at fault
    FindingKind kind = FindingKind::MissingParent;
    QString codePath; // codes from the top known ancestor: "005 > 005001" (hidden nodes too)
    QString message; // Spanish, says what is wrong
};

inline constexpr int maxMenuLevels = 6;
inline constexpr int maxMenuCodeLength = 20;

// Every finding of one group (or of every group when `group` is 0), by group and node code.
RULFEX_SERVER_EXPORT QList<MenuFinding> checkMenus(Storage &storage, int group = 0);

struct RepairResult
{
    int branches = 0; // orphaned branches re-attached
    int nodes = 0; // rows re-coded, the branches' roots and everything below them
    QList<MenuFinding> left; // what a check finds afterwards
};

// Re-attaches every orphaned branch of `group` (every group when 0) under the top area
// "RECUPERADOS" of its group, created with the next proposed top code when the group has none;
// each branch root takes the next proposed code under it and every node below keeps its own
// segments under the new prefix, re-coded by recodeBranch() as a paste is. One write transaction;
// `actor` stamps the rows written, and every row written is recorded in the history with the
// command "Reparar" in the same transaction.
RULFEX_SERVER_EXPORT RepairResult repairMenus(Storage &storage, int group, const QString &actor);

struct EffectiveNode
{
    QString code;
    QString name;
    int level = 1;
    QString path;
    QString program; // empty for areas and submenus
};

// What a member of the group of `user` sees: the group's visible tree without the entries whose
// program is missing from the catalogue or whose module is not installed, and without the areas
// and submenus that only those entries filled. Throws when the user is unknown.
RULFEX_SERVER_EXPORT QList<EffectiveNode> effectiveMenu(Storage &storage, const QString &user);

// The same for a group.
RULFEX_SERVER_EXPORT QList<EffectiveNode> effectiveGroupMenu(Storage &storage, int group);

// Trimmed, case-folded, without accents: how names are matched between groups.
RULFEX_SERVER_EXPORT QString matchingName(const QString &name);

} // namespace rulfex::server
