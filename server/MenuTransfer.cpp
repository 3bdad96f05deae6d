/*
 * Carries a user group's menu out to JSON or CSV and back in. readGroupMenu() loads the group into
 * a MenuFile and writeMenuFile() turns that into bytes. On the way back parseMenuFile() picks a
 * parser, and both parsers hand their nodes to checkedTree(), which refuses them or returns them
 * parents first, the order that the merge relies on. planMenuImport() works out what would change
 * without writing; importMenu() makes that plan inside its own write transaction, then deletes,
 * inserts and records the history.
 */
#include "server/MenuTransfer.h"
#include "server/MenuHistory.h"
#include "server/MenuTreeRules.h"
#include "server/RowBatch.h"
#include "server/Schema.h"
#include "server/Storage.h"
#include "server/TimestampText.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include <algorithm>

namespace rulfex::server {

namespace {

// parseJson() refuses a file whose "formato" differs from this text, so a change here shuts out
// the files exported before it.
const QString formatName = QStringLiteral("rulfex-menu");
// parseCsv() wants exactly these names in this order and then reads the fields by position, as
// menuToCsv() writes them: the three must change together.
const QStringList csvHeader {QStringLiteral("grupo"),
                             QStringLiteral("codigo"),
                             QStringLiteral("nombre"),
                             QStringLiteral("padre"),
                             QStringLiteral("programa")};

// The size comes from the schema, so that the checks follow the table. A name the table lacks
// gives 0, and checkLengths() would then refuse any value that is not empty.
int columnSize(const char *name)
{
    const FieldDef *column = menuTable().column(QString::fromLatin1(name));
    return column ? column->size : 0;
}

// Binds the :g of this file's statements; the name here and the one in the SQL must stay the same.
ParamValue groupParam(int group)
{
    return {QStringLiteral("g"), FieldType::SmallInt, group};
}

// Doubles as the check that the group exists: planMenuImport() calls it for its exception alone
// and drops the name.
QString groupNameOf(Storage &storage, int group)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT nom_gusu FROM gn_gusua WHERE cod_gusu = :g"), {groupParam(group)});
    if (found.rows.isEmpty())
        throw Exception(QStringLiteral("El grupo de usuarios %1 no existe.").arg(group));
    return found.rows.first().value(0).toString();
}

// --- a node's place, for the messages ---

struct PlacedNode
{
    MenuNode node;
    QString place; // "línea 4" or "nodo 3"
};

// Joins the names from the topmost known ancestor down to the node, as in "Ventas / Informes /
// Diario". It runs before the tree is known to be sound, so a missing parent just ends the path
// there.
QString pathOfNames(const QHash<QString, const MenuNode *> &byCode, const MenuNode &node)
{
    QStringList names {node.name};
    const MenuNode *current = &node;
    // The bound ends the walk when parents form a loop, such as A under B and B under A; a node
    // that is its own parent stops at the test below.
    for (int depth = 0; depth < 32; ++depth) {
        const MenuNode *parent = byCode.value(current->parent);
        if (!parent || parent == current)
            break;
        names.prepend(parent->name);
        current = parent;
    }
    return names.join(QStringLiteral(" / "));
}

// Both arguments go through a single arg() call, so a "%1" inside a node's name is shown as it is
// and not taken for a placeholder. Being noreturn, it lets the callers go on as if the condition
// it refuses were ruled out.
[[noreturn]] void refuseAt(const QString &place, const QString &reason)
{
    throw Exception(QStringLiteral("El archivo de menú no se puede importar (%1): %2. No se "
                                   "guardó nada.")
                        .arg(place, reason));
}

void checkLengths(const PlacedNode &placed)
{
    // Sizes are counted in QString units, not in UTF-8 bytes. A name made only of spaces counts as
    // missing, but an accepted name keeps the spaces around it; the program may be empty, which
    // marks a node that opens none.
    const MenuNode &node = placed.node;
    if (node.code.isEmpty())
        refuseAt(placed.place, QStringLiteral("falta el código del nodo"));
    if (node.code.size() > columnSize("cod_menu"))
        refuseAt(placed.place,
                 QStringLiteral("el código %1 tiene más de %2 caracteres")
                     .arg(node.code)
                     .arg(columnSize("cod_menu")));
    if (node.name.trimmed().isEmpty())
        refuseAt(placed.place, QStringLiteral("el nodo %1 no tiene nombre").arg(node.code));
    if (node.name.size() > columnSize("nom_menu"))
        refuseAt(placed.place,
                 QStringLiteral("el nombre de %1 tiene más de %2 caracteres")
                     .arg(node.code)
                     .arg(columnSize("nom_menu")));
    if (node.program.size() > columnSize("cod_prog"))
        refuseAt(placed.place,
                 QStringLiteral("el programa %1 tiene más de %2 caracteres")
                     .arg(node.program)
                     .arg(columnSize("cod_prog")));
}

// Checks the nodes as a tree and returns them parents first.
QList<MenuNode> checkedTree(const QList<PlacedNode> &placed)
{
    // The hash holds pointers into `placed`, which stays unchanged for the whole call. Keeping the
    // PlacedNode rather than the code alone lets the message on a duplicate name both places.
    QHash<QString, const PlacedNode *> byCode;
    for (const PlacedNode &entry : placed) {
        checkLengths(entry);
        if (byCode.contains(entry.node.code))
            refuseAt(entry.place,
                     QStringLiteral("el código %1 ya aparece en %2")
                         .arg(entry.node.code, byCode.value(entry.node.code)->place));
        byCode.insert(entry.node.code, &entry);
    }
    // The parents are checked in a second pass, once every code is known, because a file may list
    // a child before its parent.
    QHash<QString, const MenuNode *> nodeByCode;
    for (const PlacedNode &entry : placed)
        nodeByCode.insert(entry.node.code, &entry.node);
    for (const PlacedNode &entry : placed) {
        const MenuNode &node = entry.node;
        const QString where
            = QStringLiteral("%1, «%2»").arg(entry.place, pathOfNames(nodeByCode, node));
        if (node.parent != QLatin1String(topParentCode) && !byCode.contains(node.parent))
            refuseAt(where,
                     QStringLiteral("el nodo padre %1 de %2 no está en el archivo")
                         .arg(node.parent, node.code));
        try {
            // This check knows the codes but not the file, so its exception is caught and thrown
            // again with the node's place and path.
            checkCodeShape(node.code, node.parent);
        } catch (const Exception &e) {
            refuseAt(where, e.message());
        }
        // Null for an area, whose parent code stands for the top and normally names no node.
        // Otherwise the parent must be a plain folder: a node that opens a program may not have
        // children.
        const MenuNode *parent = nodeByCode.value(node.parent);
        if (parent && !parent->program.isEmpty())
            refuseAt(where,
                     QStringLiteral("el nodo %1 cuelga de la entrada de programa %2")
                         .arg(node.code, parent->code));
    }
    QList<MenuNode> nodes;
    for (const PlacedNode &entry : placed)
        nodes.append(entry.node);
    // A parent's code is a proper prefix of its children's: shorter codes first puts parents first.
    std::stable_sort(nodes.begin(), nodes.end(), [](const MenuNode &a, const MenuNode &b) {
        // Equal lengths are ordered by code, so the result does not depend on the order in the
        // file: 02, 0101, 01 becomes 01, 02, 0101.
        return a.code.size() < b.code.size() || (a.code.size() == b.code.size() && a.code < b.code);
    });
    return nodes;
}

// --- JSON ---

QString jsonText(const QJsonObject &object, const char *key, const QString &place, bool nullable)
{
    // A missing key and a null are alike here: empty text when `nullable`, a refusal otherwise.
    // Numbers are not converted, so a code written as 101 without quotes is refused rather than
    // losing a leading zero unnoticed.
    const QJsonValue value = object.value(QLatin1String(key));
    if (nullable && (value.isNull() || value.isUndefined()))
        return {};
    if (!value.isString())
        refuseAt(place,
                 QStringLiteral("el campo \"%1\" debe ser un texto").arg(QLatin1String(key)));
    return value.toString();
}

MenuFile parseJson(const QByteArray &content)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    if (error.error != QJsonParseError::NoError)
        refuseAt(QStringLiteral("carácter %1").arg(error.offset),
                 QStringLiteral("no es un JSON válido (%1)").arg(error.errorString()));
    // For a document that is an array, object() gives an empty object, so it can be taken before
    // isObject() is tested.
    const QJsonObject root = document.object();
    if (!document.isObject() || root.value(QLatin1String("formato")).toString() != formatName)
        refuseAt(
            QStringLiteral("cabecera"),
            QStringLiteral("no es un archivo de menú (falta \"formato\": \"%1\")").arg(formatName));
    const QJsonValue version = root.value(QLatin1String("version"));
    // toInt() gives 0 for a number with a fraction, so 1.5 fails the comparison (1.5 against 0),
    // while 1.0 passes as 1.
    if (!version.isDouble() || version.toDouble() != version.toInt() || version.toInt() < 1)
        refuseAt(QStringLiteral("cabecera"), QStringLiteral("falta la versión del formato"));
    if (version.toInt() > menuFileVersion)
        refuseAt(QStringLiteral("cabecera"),
                 QStringLiteral("el archivo tiene la versión %1 del formato y este programa lee "
                                "hasta la %2")
                     .arg(version.toInt())
                     .arg(menuFileVersion));
    MenuFile menu;
    // The group and the program list are read leniently: a missing or mistyped value becomes 0 or
    // empty text. The import does not depend on them, as it takes its target group from the caller
    // and checks programs against the database's catalog.
    const QJsonObject group = root.value(QLatin1String("grupo")).toObject();
    menu.group = group.value(QLatin1String("codigo")).toInt();
    menu.groupName = group.value(QLatin1String("nombre")).toString();
    const QJsonArray programs = root.value(QLatin1String("programas")).toArray();
    for (const QJsonValue &value : programs) {
        const QJsonObject program = value.toObject();
        menu.programs.append({program.value(QLatin1String("codigo")).toString(),
                              program.value(QLatin1String("nombre")).toString(),
                              program.value(QLatin1String("modulo")).toInt()});
    }
    // Tested explicitly because toArray() turns a missing list into an empty one, and the file
    // would pass as a menu without nodes.
    if (!root.value(QLatin1String("nodos")).isArray())
        refuseAt(QStringLiteral("cabecera"), QStringLiteral("falta la lista \"nodos\""));
    const QJsonArray nodes = root.value(QLatin1String("nodos")).toArray();
    QList<PlacedNode> placed;
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        // Counted from 1 for the reader of the message.
        const QString place = QStringLiteral("nodo %1").arg(i + 1);
        if (!nodes.at(i).isObject())
            refuseAt(place, QStringLiteral("no es un objeto"));
        const QJsonObject object = nodes.at(i).toObject();
        placed.append({{jsonText(object, "codigo", place, false),
                        jsonText(object, "nombre", place, false),
                        jsonText(object, "padre", place, false),
                        jsonText(object, "programa", place, true)},
                       place});
    }
    menu.nodes = checkedTree(placed);
    return menu;
}

// --- CSV ---

QByteArray csvField(const QString &value)
{
    // Besides the characters that CSV requires quotes for, spaces at either end are quoted to mark
    // them as part of the value. For example, Caja "A" is written as "Caja ""A""".
    const bool quote = value.contains(QLatin1Char(',')) || value.contains(QLatin1Char('"'))
        || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))
        || value != value.trimmed();
    if (!quote)
        return value.toUtf8();
    QString escaped = value;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return '"' + escaped.toUtf8() + '"';
}

struct CsvRecord
{
    QStringList fields;
    int line = 0; // where the record starts
};

// RFC 4180 records; quoted fields may hold commas, quotes ("") and line breaks.
QList<CsvRecord> csvRecords(const QString &text)
{
    QList<CsvRecord> records;
    CsvRecord record {{}, 1};
    QString field;
    // `quoted` holds while the reader is inside quotes. `wasQuoted` stays set from the opening
    // quote to the end of the field, which is how a closed empty field ("") is told from one that
    // has not begun.
    bool quoted = false;
    bool wasQuoted = false;
    int line = 1;
    const auto endField = [&] {
        record.fields.append(field);
        field.clear();
        wasQuoted = false;
    };
    const auto endRecord = [&] {
        endField();
        // A blank line gives one empty field and is dropped; so does the end of a text that closes
        // with a line break.
        if (!(record.fields.size() == 1 && record.fields.first().isEmpty()))
            records.append(record);
        // The caller has already counted the line break, so `line` is the one on which the next
        // record starts.
        record = {{}, line};
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote is one quote of the value, and the second is skipped; a single
                // one closes the field.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                // Breaks inside quotes are counted too, so that a record after a multi-line name
                // still reports its true line.
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            quoted = wasQuoted = true;
        } else if (c == QLatin1Char('"')
                   || (wasQuoted && c != QLatin1Char(',') && c != QLatin1Char('\r')
                       && c != QLatin1Char('\n'))) {
            refuseAt(QStringLiteral("línea %1").arg(line),
                     QStringLiteral("comillas mal puestas en el campo %1")
                         .arg(record.fields.size() + 1));
        } else if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\r')) {
            // Outside quotes a carriage return is skipped and the line feed alone ends the record,
            // so CRLF and LF files read the same.
            continue;
        } else if (c == QLatin1Char('\n')) {
            ++line;
            endRecord();
        } else {
            field += c;
        }
    }
    if (quoted)
        refuseAt(QStringLiteral("línea %1").arg(record.line),
                 QStringLiteral("unas comillas no se cierran"));
    // Closes a last record that has no line break after it.
    endRecord();
    return records;
}

MenuFile parseCsv(const QByteArray &content)
{
    if (content.startsWith("\xEF\xBB\xBF"))
        refuseAt(QStringLiteral("línea 1"), QStringLiteral("empieza con una marca de orden (BOM)"));
    const QString text = QString::fromUtf8(content);
    // fromUtf8() puts a replacement character where the bytes are invalid, so only valid UTF-8
    // encodes back to the same bytes.
    if (text.toUtf8() != content)
        refuseAt(QStringLiteral("archivo"), QStringLiteral("no está en UTF-8"));
    const QList<CsvRecord> records = csvRecords(text);
    if (records.isEmpty() || records.first().fields != csvHeader)
        refuseAt(QStringLiteral("línea 1"),
                 QStringLiteral("no es un archivo de menú: la cabecera debe ser %1")
                     .arg(csvHeader.join(QLatin1Char(','))));
    MenuFile menu;
    QList<PlacedNode> placed;
    // Record 0 is the header. A file with nothing after it yields a menu without nodes.
    for (qsizetype i = 1; i < records.size(); ++i) {
        const CsvRecord &record = records.at(i);
        const QString place = QStringLiteral("línea %1").arg(record.line);
        if (record.fields.size() != csvHeader.size())
            refuseAt(place,
                     QStringLiteral("tiene %1 campos y deben ser %2")
                         .arg(record.fields.size())
                         .arg(csvHeader.size()));
        bool numeric = false;
        const int group = record.fields.at(0).toInt(&numeric);
        if (!numeric)
            refuseAt(place,
                     QStringLiteral("el grupo debe ser un número: %1").arg(record.fields.at(0)));
        // The first node sets the file's group and the others must repeat it: a CSV file holds the
        // menu of one group.
        if (i == 1)
            menu.group = group;
        else if (group != menu.group)
            refuseAt(place,
                     QStringLiteral("el nodo es del grupo %1 y los anteriores del %2")
                         .arg(group)
                         .arg(menu.group));
        placed.append(
            {{record.fields.at(1), record.fields.at(2), record.fields.at(3), record.fields.at(4)},
             place});
    }
    menu.nodes = checkedTree(placed);
    return menu;
}

// --- import ---

QSet<QString> groupCodes(Storage &storage, int group)
{
    QSet<QString> codes;
    const DataPacket found = storage.query(
        QStringLiteral("SELECT cod_menu FROM gn_gmenu WHERE cod_gusu = :g"), {groupParam(group)});
    for (const QVariantList &row : found.rows)
        codes.insert(row.value(0).toString());
    return codes;
}

// Loads the catalog once and then checks every node against the set, rather than querying for
// each. It adds no program: one that is missing stops the import, even if the file lists it under
// "programas".
void refuseUnknownPrograms(Storage &storage, const QList<MenuNode> &nodes)
{
    QSet<QString> known;
    for (const CatalogProgram &program : listPrograms(storage))
        known.insert(program.code);
    for (const MenuNode &node : nodes) {
        if (!node.program.isEmpty() && !known.contains(node.program))
            throw Exception(QStringLiteral("El programa %1 del nodo %2 («%3») no está en el "
                                           "catálogo; añádalo con los comandos de administración. "
                                           "No se guardó nada.")
                                .arg(node.program, node.code, node.name));
    }
}

// The file's areas, each with its descendants, parents first.
QList<QList<MenuNode>> branchesOf(const QList<MenuNode> &nodes)
{
    QList<QList<MenuNode>> branches;
    QHash<QString, qsizetype> branchOf;
    for (const MenuNode &node : nodes) {
        if (node.parent == QLatin1String(topParentCode)) {
            branchOf.insert(node.code, branches.size());
            branches.append({node});
        } else {
            // value() gives 0 for an unknown parent, which would put the node in the first branch.
            // The parents-first order of `nodes` prevents this, since each parent has its index
            // before its children ask for it.
            const qsizetype index = branchOf.value(node.parent);
            branchOf.insert(node.code, index);
            branches[index].append(node);
        }
    }
    return branches;
}

// Keeps the group's nodes and adds each branch of the file beside them, with new codes where its
// own are in use. `taken` is a copy of its own, because it grows with each branch placed.
void planMerge(ImportPlan &plan, const QList<MenuNode> &nodes, QSet<QString> taken)
{
    int areas = 0;
    // Codes of the shortest length are the group's areas; their number is handed to
    // proposeChildCode() when a new area code is needed.
    for (const QString &code : std::as_const(taken))
        areas += code.size() == minSegmentLength ? 1 : 0;
    const QList<QList<MenuNode>> branches = branchesOf(nodes);
    for (const QList<MenuNode> &branch : branches) {
        // One code in use anywhere in the branch, even deep down, recodes the whole branch, since
        // the children's codes start with their parent's.
        const bool free = std::none_of(branch.begin(), branch.end(), [&](const MenuNode &node) {
            return taken.contains(node.code);
        });
        QList<MenuNode> placed = branch;
        if (!free) {
            const QString code
                = proposeChildCode(QString::fromLatin1(topParentCode),
                                   areas,
                                   [&](const QString &c) { return taken.contains(c); });
            placed = recodeBranch(branch, code, QString::fromLatin1(topParentCode));
            // One entry per branch, with the old and new code of its area; its descendants get no
            // entries of their own.
            plan.recoded.append({branch.first().name, branch.first().code, code});
        }
        for (const MenuNode &node : std::as_const(placed)) {
            // Repeated after checkedTree() because a longer area code lengthens every code below
            // it: going from 2 to 4 characters adds 2 to each descendant.
            if (node.code.size() > columnSize("cod_menu"))
                throw Exception(QStringLiteral("Al recodificar la rama «%1» el nodo «%2» tendría "
                                               "el código %3, de más de %4 caracteres. No se "
                                               "guardó nada.")
                                    .arg(branch.first().name, node.name, node.code)
                                    .arg(columnSize("cod_menu")));
            if (taken.contains(node.code))
                throw Exception(QStringLiteral("El código %1 del nodo «%2» ya existe en el grupo. "
                                               "No se guardó nada.")
                                    .arg(node.code, node.name));
            // Later branches see these codes too. If a recoded branch takes the code of an area
            // further on in the file, that area is recoded in its turn.
            taken.insert(node.code);
        }
        ++areas;
        plan.created.append(placed);
    }
}

// The imported nodes in one batch of rows (in the columns of menuTable()), stamped alike: one
// prepared insert for them all rather than a statement of its own for each.
void insertNodes(Storage &storage,
                 int group,
                 const QList<MenuNode> &nodes,
                 const QString &userCode,
                 const QDateTime &now)
{
    // These two byte arrays live until the function returns, so they outlast the insertBatch()
    // call and every row can share them. The texts made by toUtf8() in the loop are temporaries
    // and go in through appendOwnedText() instead.
    const QByteArray user = userCode.left(columnSize("act_usua")).toUtf8();
    const QByteArray time = timestampText(now).toUtf8();
    RowBatch rows(menuTable());
    for (const MenuNode &node : nodes) {
        // The calls fill the row by position and must follow the column order of menuTable(), with
        // one value for each column.
        rows.appendInteger(group);
        rows.appendOwnedText(node.code.toUtf8());
        rows.appendOwnedText(node.name.toUtf8());
        rows.appendOwnedText(node.parent.toUtf8());
        // No program is stored as NULL, not as empty text; readGroupMenu() turns it back into an
        // empty string.
        if (node.program.isEmpty())
            rows.appendNull();
        else
            rows.appendOwnedText(node.program.toUtf8());
        rows.appendText(user);
        rows.appendText(time);
        rows.appendText("A");
    }
    storage.insertBatch(rows);
}

// The command name under which recordNodeChanges() is given the import's changes.
const QString importCommand = QStringLiteral("menu import");

NodeState stateOf(const MenuNode &node)
{
    return {node.code, node.name, node.parent, node.program};
}

} // namespace

MenuFile readGroupMenu(Storage &storage, int group)
{
    MenuFile menu;
    menu.group = group;
    menu.groupName = groupNameOf(storage, group);
    const DataPacket rows = storage.query(
        QStringLiteral("SELECT cod_menu, nom_menu, cod_nodo, cod_prog FROM gn_gmenu WHERE "
                       "cod_gusu = :g ORDER BY cod_menu"),
        {groupParam(group)});
    for (const QVariantList &row : rows.rows)
        menu.nodes.append({row.value(0).toString(),
                           row.value(1).toString(),
                           row.value(2).toString(),
                           row.value(3).toString()});
    // The query's order is by text: 01, 0101, 02. This gives the same parents-first order as
    // checkedTree(): 01, 02, 0101.
    std::stable_sort(
        menu.nodes.begin(), menu.nodes.end(), [](const MenuNode &a, const MenuNode &b) {
            return a.code.size() < b.code.size()
                || (a.code.size() == b.code.size() && a.code < b.code);
        });
    // Only the programs that the group's menu uses, not the whole catalog.
    const DataPacket programs = storage.query(
        QStringLiteral("SELECT cod_prog, nom_prog, cod_modu FROM gn_progr WHERE cod_prog IN "
                       "(SELECT cod_prog FROM gn_gmenu WHERE cod_gusu = :g) ORDER BY cod_prog"),
        {groupParam(group)});
    for (const QVariantList &row : programs.rows)
        menu.programs.append(
            {row.value(0).toString(), row.value(1).toString(), row.value(2).toInt()});
    return menu;
}

QByteArray menuToJson(const MenuFile &menu)
{
    QJsonArray programs;
    for (const CatalogProgram &program : menu.programs)
        programs.append(QJsonObject {{QStringLiteral("codigo"), program.code},
                                     {QStringLiteral("nombre"), program.name},
                                     {QStringLiteral("modulo"), program.module}});
    QJsonArray nodes;
    for (const MenuNode &node : menu.nodes)
        nodes.append(QJsonObject {
            {QStringLiteral("codigo"), node.code},
            {QStringLiteral("nombre"), node.name},
            {QStringLiteral("padre"), node.parent},
            {QStringLiteral("programa"),
             node.program.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(node.program)}});
    // QJsonObject sorts its keys, so the file does not show them in the order given here.
    const QJsonObject root {{QStringLiteral("formato"), formatName},
                            {QStringLiteral("version"), menuFileVersion},
                            {QStringLiteral("grupo"),
                             QJsonObject {{QStringLiteral("codigo"), menu.group},
                                          {QStringLiteral("nombre"), menu.groupName}}},
                            {QStringLiteral("programas"), programs},
                            {QStringLiteral("nodos"), nodes}};
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// The CSV form carries the nodes and the group's number only; the group's name and the program
// list are left out. A folder ends in an empty field, as in 3,0101,Ventas,01, for group 3.
QByteArray menuToCsv(const MenuFile &menu)
{
    QByteArray csv = csvHeader.join(QLatin1Char(',')).toUtf8() + "\r\n";
    for (const MenuNode &node : menu.nodes)
        csv += QByteArray::number(menu.group) + ',' + csvField(node.code) + ','
            + csvField(node.name) + ',' + csvField(node.parent) + ',' + csvField(node.program)
            + "\r\n";
    return csv;
}

QByteArray writeMenuFile(const MenuFile &menu, MenuFileFormat format)
{
    return format == MenuFileFormat::Json ? menuToJson(menu) : menuToCsv(menu);
}

// The first byte that is not white space decides the format, whatever the file is called.
// Everything but "{" goes to parseCsv(), so an empty file is refused for its header, and a JSON
// file with a byte order mark is refused for the mark.
MenuFile parseMenuFile(const QByteArray &content)
{
    const QByteArray start = content.trimmed().left(1);
    return start == "{" ? parseJson(content) : parseCsv(content);
}

// Reads the database but changes nothing, so it can serve as a preview. The target is `group`, not
// the group named in the file, which lets one group's menu be brought into another.
ImportPlan planMenuImport(Storage &storage, int group, const MenuFile &menu, ImportMode mode)
{
    groupNameOf(storage, group);
    refuseUnknownPrograms(storage, menu.nodes);
    ImportPlan plan;
    plan.group = group;
    const QSet<QString> taken = groupCodes(storage, group);
    if (mode == ImportMode::Replace) {
        // Replace drops every node of the group, so the file's codes cannot clash with them and
        // are kept as they are.
        plan.removed = int(taken.size());
        plan.created = menu.nodes;
    } else {
        planMerge(plan, menu.nodes, taken);
    }
    return plan;
}

ImportPlan importMenu(
    Storage &storage, int group, const MenuFile &menu, ImportMode mode, const QString &userCode)
{
    ImportPlan plan;
    // The plan is made inside the transaction, so that the codes found free are still free at the
    // insert, and a refusal by the plan comes before the first write.
    storage.inWriteTransaction([&] {
        plan = planMenuImport(storage, group, menu, mode);
        QList<NodeChange> changes;
        if (mode == ImportMode::Replace) {
            // The old nodes must be read before the DELETE, as they are the "before" side of the
            // history.
            for (const MenuNode &node : readGroupMenu(storage, group).nodes)
                changes.append({stateOf(node), std::nullopt});
            storage.execute(QStringLiteral("DELETE FROM gn_gmenu WHERE cod_gusu = :g"),
                            {groupParam(group)});
        }
        const QDateTime now = QDateTime::currentDateTime();
        changes.reserve(changes.size() + plan.created.size());
        insertNodes(storage, group, plan.created, userCode, now);
        // Removals come first and creations after them. A code that Replace both removes and
        // brings back therefore gives two changes, not one edit.
        for (const MenuNode &node : std::as_const(plan.created))
            changes.append({std::nullopt, stateOf(node)});
        recordNodeChanges(storage, group, changes, userCode, importCommand);
    });
    return plan;
}

} // namespace rulfex::server
