/*
 * Turns a method call that arrives by name with loosely typed arguments into a typed call on the
 * menu analyses, and flattens the structs that come back into nested QVariantLists.
 * callInsightMethod() picks the handler; the handler checks the argument list first, since that
 * check is what makes indexing args valid, then converts each input, runs the analysis and stores
 * the answer. The answer is assigned last, so a call that throws leaves the caller's last argument
 * as it was. Nothing is kept between calls: storage, session and arguments are all passed in.
 */
#include "server/MenuInsightMethods.h"
#include "server/MenuInsight.h"

#include "platform/dataset/Exception.h"

namespace rulfex::server {

namespace {

// `count` includes the answer argument: a method with one input passes 2. The size test must come
// before constLast(), which needs a non-empty list; as callers pass 2 or 3, matching the count
// guarantees that.
void requireArguments(const QString &method, const CallArgs &args, int count)
{
    if (args.size() != count)
        throw Exception(QStringLiteral("El método %1 espera %2 argumentos y recibió %3.")
                            .arg(method)
                            .arg(count)
                            .arg(args.size()));
    if (!args.constLast().byRef)
        throw Exception(
            QStringLiteral("El método %1 devuelve su respuesta en el último argumento, que debe "
                           "pasarse por referencia.")
                .arg(method));
}

// A group code sent by a client: a whole number from `lowest` to 32767, nothing else.
int groupArgument(const QString &method, const QVariant &value, int lowest)
{
    bool numeric = false;
    const int code = value.toString().trimmed().toInt(&numeric);
    const int kind = value.metaType().id();
    // The type is tested as well as the text because other types also convert to digits: a double
    // 3.0 becomes "3" and would pass. Text is accepted, so " 12 " gives 12.
    const bool scalar = kind == QMetaType::Int || kind == QMetaType::LongLong
        || kind == QMetaType::Short || kind == QMetaType::QString;
    // toInt() yields 0 on failure, which is in range when `lowest` is 0, so only `numeric` keeps
    // text such as "abc" from being taken as group 0, meaning every group.
    if (!scalar || !numeric || code < lowest || code > 32767)
        throw Exception(QStringLiteral("El método %1 espera un código de grupo de %2 a 32767.")
                            .arg(method)
                            .arg(lowest));
    return code;
}

// Only a real string is accepted, so a number is refused even though it would convert. Blank text
// is refused too, and the analysis receives the trimmed value.
QString textArgument(const QString &method, const QVariant &value, const QString &what)
{
    if (value.metaType().id() != QMetaType::QString || value.toString().trimmed().isEmpty())
        throw Exception(QStringLiteral("El método %1 espera %2.").arg(method, what));
    return value.toString().trimmed();
}

QVariantList findingRows(const QList<MenuFinding> &findings)
{
    QVariantList rows;
    // Each row is wrapped in a QVariant explicitly: appending a bare QVariantList would pick the
    // overload that joins lists, and its five values would end up loose in `rows`.
    for (const MenuFinding &finding : findings)
        rows.append(QVariant(QVariantList {finding.group,
                                           finding.code,
                                           findingKindName(finding.kind),
                                           finding.codePath,
                                           finding.message}));
    return rows;
}

void whereUsedMethod(Storage &storage, CallArgs &args)
{
    const QString method = QStringLiteral("DondeSeUsaPrograma");
    requireArguments(method, args, 2);
    QVariantList rows;
    for (const ProgramUse &use : whereUsed(storage,
                                           textArgument(method,
                                                        args[0].value,
                                                        QStringLiteral("un código de "
                                                                       "programa"))))
        rows.append(QVariant(QVariantList {use.group, use.groupName, use.path, use.code}));
    args[1].value = rows;
}

void compareMethod(Storage &storage, CallArgs &args)
{
    const QString method = QStringLiteral("CompararGrupos");
    requireArguments(method, args, 3);
    // The lowest group here is 1: 0 stands for every group, which only the check and the repair
    // accept.
    const int first = groupArgument(method, args[0].value, 1);
    const int second = groupArgument(method, args[1].value, 1);
    QVariantList rows;
    for (const MenuDifference &difference : compareGroups(storage, first, second))
        rows.append(QVariant(QVariantList {differenceKindName(difference.kind),
                                           difference.path,
                                           difference.firstCode,
                                           difference.secondCode,
                                           difference.firstProgram,
                                           difference.secondProgram}));
    args[2].value = rows;
}

QVariantList comparedRows(const QList<ComparedNode> &nodes)
{
    QVariantList rows;
    rows.reserve(nodes.size());
    for (const ComparedNode &node : nodes)
        rows.append(
            QVariant(QVariantList {node.code, node.name, node.level, node.program, node.partner}));
    return rows;
}

void compareTreesMethod(Storage &storage, CallArgs &args)
{
    const QString method = QStringLiteral("CompararArboles");
    requireArguments(method, args, 3);
    const int first = groupArgument(method, args[0].value, 1);
    const int second = groupArgument(method, args[1].value, 1);
    const ComparedMenus menus = compareMenus(storage, first, second);
    // The outer list holds two elements even when a group has no visible nodes, so a client can
    // index both sides without testing the size.
    args[2].value = QVariantList {comparedRows(menus.first), comparedRows(menus.second)};
}

void checkMethod(Storage &storage, CallArgs &args)
{
    const QString method = QStringLiteral("RevisarMenu");
    requireArguments(method, args, 2);
    args[1].value = findingRows(checkMenus(storage, groupArgument(method, args[0].value, 0)));
}

void repairMethod(Storage &storage, const LoginInfo &session, CallArgs &args)
{
    const QString method = QStringLiteral("RepararMenu");
    requireArguments(method, args, 2);
    // Auditors are turned away before repairMenus() opens its write transaction. The session's
    // user code, not an argument, is what stamps the rows.
    if (session.auditor)
        throw Exception(QStringLiteral("El usuario auditor no puede reparar menús."));
    const RepairResult result
        = repairMenus(storage, groupArgument(method, args[0].value, 0), session.userCode);
    args[1].value = QVariantList {result.branches, result.nodes, findingRows(result.left)};
}

void effectiveMethod(Storage &storage, CallArgs &args)
{
    const QString method = QStringLiteral("MenuEfectivo");
    requireArguments(method, args, 2);
    QVariantList rows;
    // Clients read rows by position, and the name comes last here, unlike in comparedRows(), where
    // it is second.
    for (const EffectiveNode &node : effectiveMenu(
             storage, textArgument(method, args[0].value, QStringLiteral("un código de usuario"))))
        rows.append(
            QVariant(QVariantList {node.code, node.level, node.path, node.program, node.name}));
    args[1].value = rows;
}

bool named(const QString &methodName, const char *name)
{
    return methodName.trimmed().compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

} // namespace

// False means no name matched and `args` is untouched, so the caller can look elsewhere. A
// recognised method with bad arguments throws instead of returning false.
bool callInsightMethod(Storage &storage,
                       const LoginInfo &session,
                       const QString &methodName,
                       CallArgs &args)
{
    if (named(methodName, "DondeSeUsaPrograma"))
        whereUsedMethod(storage, args);
    else if (named(methodName, "CompararGrupos"))
        compareMethod(storage, args);
    else if (named(methodName, "CompararArboles"))
        compareTreesMethod(storage, args);
    else if (named(methodName, "RevisarMenu"))
        checkMethod(storage, args);
    else if (named(methodName, "RepararMenu"))
        repairMethod(storage, session, args);
    else if (named(methodName, "MenuEfectivo"))
        effectiveMethod(storage, args);
    else
        return false;
    return true;
}

} // namespace rulfex::server
