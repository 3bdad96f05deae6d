/*
 * Turns late-bound calls by name into calls of the menu restructuring functions. A call enters at
 * callRestructureMethod, which hands the method table to callServerMethod. Each handler converts
 * its arguments by position, passes them on with the session's user code and packs the result into
 * a list for the client. Conversions throw on bad input, so nothing is restructured unless every
 * argument could be read.
 */
#include "server/RestructureMethods.h"

#include "server/MenuRestructure.h"
#include "server/ServerMethod.h"
#include "server/UserGroups.h"

#include "platform/dataset/Exception.h"

#include <functional>

namespace rulfex::server {

namespace {

// Reads an argument that must hold text, trimmed; one with only blanks counts as empty. The
// message counts arguments from one, so index 1 is reported as argument 2.
QString textArgument(const CallArgs &args, int index, const QString &method)
{
    const QString text = args.at(index).value.toString().trimmed();
    if (text.isEmpty())
        throw Exception(QStringLiteral("El argumento %1 del método %2 no puede estar vacío.")
                            .arg(index + 1)
                            .arg(method));
    return text;
}

int groupArgument(const CallArgs &args, int index)
{
    return groupCodeFromText(args.at(index).value.toString());
}

QVariantList codesAnswer(const RecodedNodes &nodes)
{
    QVariantList answer;
    // The pair is wrapped in a QVariant because appending a bare list would add its two elements
    // separately and flatten the answer.
    for (const auto &[from, to] : nodes.codes)
        answer.append(QVariant(QVariantList {from, to}));
    return answer;
}

QVariantList copyBranchMethod(Storage &storage, const LoginInfo &session, const CallArgs &args)
{
    const QString method = QStringLiteral("CopiarRama");
    return codesAnswer(copyBranch(storage,
                                  groupArgument(args, 0),
                                  textArgument(args, 1, method),
                                  groupArgument(args, 2),
                                  textArgument(args, 3, method),
                                  session.userCode));
}

// Takes the mode in any letter case. Any other word throws instead of falling back to a default,
// since the choice decides what becomes of the target group's menu.
GroupCopyMode groupCopyMode(const QString &text)
{
    if (text.compare(QLatin1String("REEMPLAZAR"), Qt::CaseInsensitive) == 0)
        return GroupCopyMode::Replace;
    if (text.compare(QLatin1String("FUSIONAR"), Qt::CaseInsensitive) == 0)
        return GroupCopyMode::Merge;
    throw Exception(QStringLiteral("El modo de copia \"%1\" no es válido: use REEMPLAZAR o "
                                   "FUSIONAR.")
                        .arg(text));
}

QVariantList copyGroupMethod(Storage &storage, const LoginInfo &session, const CallArgs &args)
{
    // The mode is settled in its own statement, so a bad one is reported before either group code
    // is read.
    const GroupCopyMode mode = groupCopyMode(textArgument(args, 2, QStringLiteral("CopiarGrupo")));
    const GroupCopyResult result = copyGroupMenu(
        storage, groupArgument(args, 0), groupArgument(args, 1), mode, session.userCode);
    // The counts go in as one nested element ahead of the code pairs. With 3 removed, 5 created
    // and 0 merged, the answer is [[3, 5, 0], [old, new], ...]. The inner QVariant keeps the three
    // counts together as a single element.
    return QVariantList {QVariant(QVariantList {result.removed, result.created, result.merged})}
    + codesAnswer(result.nodes);
}

QVariantList moveBranchMethod(Storage &storage, const LoginInfo &session, const CallArgs &args)
{
    const QString method = QStringLiteral("MoverRama");
    return codesAnswer(moveBranch(storage,
                                  groupArgument(args, 0),
                                  textArgument(args, 1, method),
                                  textArgument(args, 2, method),
                                  session.userCode));
}

// Maps the direction word to a step, again in any letter case and with no default.
SiblingStep siblingStep(const QString &text)
{
    if (text.compare(QLatin1String("ARRIBA"), Qt::CaseInsensitive) == 0)
        return SiblingStep::Up;
    if (text.compare(QLatin1String("ABAJO"), Qt::CaseInsensitive) == 0)
        return SiblingStep::Down;
    throw Exception(
        QStringLiteral("La dirección \"%1\" no es válida: use ARRIBA o ABAJO.").arg(text));
}

QVariantList reorderMethod(Storage &storage, const LoginInfo &session, const CallArgs &args)
{
    const QString method = QStringLiteral("OrdenarNodo");
    return codesAnswer(swapWithSibling(storage,
                                       groupArgument(args, 0),
                                       textArgument(args, 1, method),
                                       siblingStep(textArgument(args, 2, method)),
                                       session.userCode));
}

const QList<ServerMethod> &restructureMethods()
{
    // The number counts the arguments including the closing by-reference answer: CopiarRama has
    // four inputs and so 5. Handlers read only the positions before that last one. The flag is
    // true throughout because all four methods change the menu.
    static const QList<ServerMethod> methods {
        {QStringLiteral("CopiarRama"), 5, true, copyBranchMethod},
        {QStringLiteral("CopiarGrupo"), 4, true, copyGroupMethod},
        {QStringLiteral("MoverRama"), 4, true, moveBranchMethod},
        {QStringLiteral("OrdenarNodo"), 4, true, reorderMethod},
    };
    return methods;
}

} // namespace

bool callRestructureMethod(Storage &storage,
                           const LoginInfo &session,
                           const QString &methodName,
                           CallArgs &args)
{
    return callServerMethod(restructureMethods(), storage, session, methodName, args);
}

} // namespace rulfex::server
