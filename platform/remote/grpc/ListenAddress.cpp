/*
 * Checks a listener's settings and loads its PEM files, throwing when a rule is broken. The
 * address check looks at whether the paths were given, not at the files, so an unreadable
 * certificate surfaces when it is read.
 */
#include "platform/remote/grpc/ListenAddress.h"

#include "platform/dataset/Exception.h"

#include <QFile>

namespace rulfex {

HostPort
checkListenAddress(const QString &address, const QString &tlsCertFile, const QString &tlsKeyFile)
{
    const HostPort where = parseHostPort(address, true);
    const bool tls = !tlsCertFile.isEmpty() || !tlsKeyFile.isEmpty();
    if (tls && (tlsCertFile.isEmpty() || tlsKeyFile.isEmpty()))
        throw Exception(
            QStringLiteral("Para usar TLS indique tanto el certificado como la clave privada."));
    if (!tls && !isLoopbackHost(where.host))
        throw Exception(QStringLiteral("Sin TLS el servidor de aplicaciones solo escucha en este "
                                       "equipo (127.0.0.1, ::1 o localhost); para escuchar en %1 "
                                       "indique --tls-cert y --tls-key.")
                            .arg(where.toString()));
    return where;
}

QByteArray readPemFile(const QString &path, const QString &what)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se pudo leer %1 \"%2\".").arg(what, path));
    const QByteArray pem = file.readAll();
    // Trimmed for this test alone: a file of blank lines counts as empty, but the bytes returned
    // are untouched.
    if (pem.trimmed().isEmpty())
        throw Exception(QStringLiteral("El archivo de %1 \"%2\" está vacío.").arg(what, path));
    return pem;
}

} // namespace rulfex
