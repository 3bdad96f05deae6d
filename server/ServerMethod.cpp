/*
 * Looks a called name up in a table of methods and runs the matching row, leaving the result in
 * the last argument. An unknown name gives false, while a refused call throws, so the two outcomes
 * stay distinct for the caller.
 */
#include "server/ServerMethod.h"

#include "platform/dataset/Exception.h"

namespace rulfex::server {

bool callServerMethod(const QList<ServerMethod> &methods,
                      Storage &storage,
                      const LoginInfo &session,
                      const QString &methodName,
                      CallArgs &args)
{
    for (const ServerMethod &method : methods) {
        if (methodName.trimmed().compare(method.name, Qt::CaseInsensitive) != 0)
            continue;
        if (method.changesMenu && session.auditor)
            throw Exception(QStringLiteral("El usuario auditor no puede modificar datos."));
        // A row with argumentCount 3 takes two inputs and the answer's slot; without byRef on that
        // slot the result could not travel back.
        if (args.size() != method.argumentCount || !args.constLast().byRef)
            throw Exception(QStringLiteral("El método %1 espera %2 argumentos, el último por "
                                           "referencia, y recibió %3.")
                                .arg(method.name)
                                .arg(method.argumentCount)
                                .arg(args.size()));
        args.last().value = method.run(storage, session, args);
        return true;
    }
    return false;
}

} // namespace rulfex::server
