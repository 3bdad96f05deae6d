/*
 * Answers the calls that export a group's menu, plan an import or carry one out.
 * callTransferMethod() hands the name and the arguments to callServerMethod() with a fixed table,
 * whose handlers turn the arguments into a group, a format or mode and a parsed file, then leave
 * the work to the menu transfer functions. Planning and importing build their answer through the
 * same planAnswer(), so both have one layout. Bad arguments end in an Exception with a Spanish
 * message.
 */
#include "server/TransferMethods.h"

#include "server/MenuTransfer.h"
#include "server/ServerMethod.h"
#include "server/UserGroups.h"

#include "platform/dataset/Exception.h"

#include <QHash>

#include <functional>

namespace rulfex::server {

namespace {

int groupArgument(const CallArgs &args)
{
    return groupCodeFromText(args.at(0).value.toString());
}

// `index` counts from 0 while the message counts from 1, so index 2 is reported as argument 3.
// Text of blanks alone is refused like empty text.
QString wordArgument(const CallArgs &args, int index, const QString &method)
{
    const QString text = args.at(index).value.toString().trimmed();
    if (text.isEmpty())
        throw Exception(QStringLiteral("El argumento %1 del método %2 no puede estar vacío.")
                            .arg(index + 1)
                            .arg(method));
    return text;
}

MenuFileFormat fileFormat(const QString &text)
{
    if (text.compare(QLatin1String("JSON"), Qt::CaseInsensitive) == 0)
        return MenuFileFormat::Json;
    if (text.compare(QLatin1String("CSV"), Qt::CaseInsensitive) == 0)
        return MenuFileFormat::Csv;
    throw Exception(QStringLiteral("El formato \"%1\" no es válido: use JSON o CSV.").arg(text));
}

ImportMode importMode(const QString &text)
{
    if (text.compare(QLatin1String("REEMPLAZAR"), Qt::CaseInsensitive) == 0)
        return ImportMode::Replace;
    if (text.compare(QLatin1String("FUSIONAR"), Qt::CaseInsensitive) == 0)
        return ImportMode::Merge;
    throw Exception(QStringLiteral("El modo de importación \"%1\" no es válido: use REEMPLAZAR o "
                                   "FUSIONAR.")
                        .arg(text));
}

// The file as the client sent it: bytes as they are, text as UTF-8.
QByteArray fileContent(const CallArgs &args, const QString &method)
{
    const QVariant &value = args.at(1).value;
    const QByteArray content = value.metaType().id() == QMetaType::QByteArray
        ? value.toByteArray()
        : value.toString().toUtf8();
    // Trimming serves the test only: the bytes returned keep their leading and trailing blanks.
    if (content.trimmed().isEmpty())
        throw Exception(
            QStringLiteral("El método %1 recibió un archivo de menú vacío; no se guardó nada.")
                .arg(method));
    return content;
}

// The code each created node has in the file: a re-coded area's old code, then, below it, the
// parent's code in the file followed by the node's own segment, which re-coding keeps.
QHash<QString, QString> codesInFile(const ImportPlan &plan)
{
    QHash<QString, QString> oldAreaCodes;
    for (const RecodedBranch &branch : plan.recoded)
        oldAreaCodes.insert(branch.newCode, branch.oldCode);
    QHash<QString, QString> inFile;
    for (const MenuNode &node : plan.created) {
        // Parents must come before their children in plan.created, or a child would miss its
        // parent's entry and keep its new code. If area 02 became 05, node 05 maps to 02 and its
        // child 0501, with own segment 01, maps to 02 + 01 = 0201.
        const auto parent = inFile.constFind(node.parent);
        inFile.insert(node.code,
                      parent == inFile.constEnd()
                          ? oldAreaCodes.value(node.code, node.code)
                          : parent.value() + ownSegment(node.code, node.parent));
    }
    return inFile;
}

QVariant planAnswer(const ImportPlan &plan, const MenuFile &menu)
{
    const QHash<QString, QString> inFile = codesInFile(plan);
    QVariantList created;
    // Each row is wrapped in a QVariant so that it stays one nested list; appending the bare
    // QVariantList would join its fields to the outer list.
    for (const MenuNode &node : plan.created)
        created.append(QVariant(QVariantList {
            node.code, node.name, node.parent, node.program, inFile.value(node.code)}));
    QVariantList recoded;
    for (const RecodedBranch &branch : plan.recoded)
        recoded.append(QVariant(QVariantList {branch.name, branch.oldCode, branch.newCode}));
    return QVariantList {plan.removed, created, recoded, menu.group, menu.groupName};
}

QVariant exportMethod(Storage &storage, const LoginInfo &, const CallArgs &args)
{
    const MenuFileFormat format = fileFormat(wordArgument(args, 1, QStringLiteral("ExportarMenu")));
    return writeMenuFile(readGroupMenu(storage, groupArgument(args)), format);
}

QVariant planMethod(Storage &storage, const LoginInfo &, const CallArgs &args)
{
    const QString method = QStringLiteral("PlanearImportacion");
    // The mode is checked before the file is parsed, so a bad mode is reported first.
    const ImportMode mode = importMode(wordArgument(args, 2, method));
    const MenuFile menu = parseMenuFile(fileContent(args, method));
    return planAnswer(planMenuImport(storage, groupArgument(args), menu, mode), menu);
}

QVariant importMethod(Storage &storage, const LoginInfo &session, const CallArgs &args)
{
    const QString method = QStringLiteral("ImportarMenu");
    const ImportMode mode = importMode(wordArgument(args, 2, method));
    const MenuFile menu = parseMenuFile(fileContent(args, method));
    // The checks run in the same order as in planMethod(); the session matters only here, for the
    // user code given to importMenu().
    return planAnswer(importMenu(storage, groupArgument(args), menu, mode, session.userCode), menu);
}

const QList<ServerMethod> &transferMethods()
{
    // The numbers match the argument lists in the header with the answer counted; the flag is true
    // only for ImportarMenu, the one method here that stores anything.
    static const QList<ServerMethod> methods {
        {QStringLiteral("ExportarMenu"), 3, false, exportMethod},
        {QStringLiteral("PlanearImportacion"), 4, false, planMethod},
        {QStringLiteral("ImportarMenu"), 4, true, importMethod},
    };
    return methods;
}

} // namespace

bool callTransferMethod(Storage &storage,
                        const LoginInfo &session,
                        const QString &methodName,
                        CallArgs &args)
{
    return callServerMethod(transferMethods(), storage, session, methodName, args);
}

} // namespace rulfex::server
