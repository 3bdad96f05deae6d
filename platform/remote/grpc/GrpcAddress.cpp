#include "platform/remote/grpc/GrpcAddress.h"

#include "platform/dataset/Exception.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace rulfex {

namespace {

[[noreturn]] void badAddress(const QString &address)
{
    throw Exception(QStringLiteral("Dirección del servidor de aplicaciones no válida: \"%1\" "
                                   "(se espera SERVIDOR:PUERTO, por ejemplo 127.0.0.1:50051).")
                        .arg(address));
}

// A host name of letters, digits, dots and hyphens: nothing that would make gRPC read the text as
// another kind of target (a Unix socket path, a resolver scheme).
bool isPlainHostName(const QString &host)
{
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?$"));
    return name.match(host).hasMatch();
}

} // namespace

QString HostPort::toString() const
{
    const QString shownHost
        = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return shownHost + QLatin1Char(':') + QString::number(port);
}

HostPort parseHostPort(const QString &address, bool allowAnyPort)
{
    const QString text = address.trimmed();
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        badAddress(address);
    QString host = text.left(colon);
    const QString portText = text.mid(colon + 1);

    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'))) {
        host = host.mid(1, host.size() - 2);
        QHostAddress ip;
        if (!ip.setAddress(host) || ip.protocol() != QAbstractSocket::IPv6Protocol)
            badAddress(address);
    } else if (!isPlainHostName(host)) {
        badAddress(address);
    }

    bool ok = false;
    const int port = portText.toInt(&ok);
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!ok || !digits.match(portText).hasMatch() || port > 65535 || (port == 0 && !allowAnyPort))
        badAddress(address);
    return {host, port};
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress ip;
    return ip.setAddress(host) && ip.isLoopback();
}

QString peerAddress(const QString &peer)
{
    const bool internet
        = peer.startsWith(QLatin1String("ipv4:")) || peer.startsWith(QLatin1String("ipv6:"));
    if (!internet)
        return peer;
    const QString address = peer.mid(5);
    if (address.startsWith(QLatin1Char('['))) {
        const qsizetype close = address.indexOf(QLatin1Char(']'));
        return close > 0 ? address.mid(1, close - 1) : address;
    }
    const qsizetype port = address.lastIndexOf(QLatin1Char(':'));
    return port > 0 ? address.left(port) : address;
}

} // namespace rulfex
