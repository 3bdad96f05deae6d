/*
 * Enforces the limits on a statement's result and words the refusals. A reader calls addRow before
 * each row and addBytes after taking its values; either throws once its running total passes the
 * limit, which ends the read. The two free functions only build text for statements stopped by
 * time or by the client.
 */
#include "server/ReadLimits.h"

#include "platform/dataset/Exception.h"

#include <QLocale>

namespace rulfex::server {

namespace {

QString amount(qint64 number)
{
    return QLocale(QLocale::Spanish).toString(number);
}

QString byteAmount(qint64 bytes)
{
    constexpr qint64 mebibyte = 1024 * 1024;
    // Only whole mebibytes are shortened: 67108864 reads as 64 MiB, while 67108865 is given in
    // bytes.
    if (bytes >= mebibyte && bytes % mebibyte == 0)
        return QStringLiteral("%1 MiB").arg(amount(bytes / mebibyte));
    return QStringLiteral("%1 bytes").arg(amount(bytes));
}

} // namespace

ResultBudget::ResultBudget(const ReadLimits &limits, QString provider)
    : m_limits(limits)
    , m_provider(std::move(provider))
{
}

void ResultBudget::addRow()
{
    // Tested before counting: with a limit of 3, the third row passes at a count of 2 and the
    // fourth throws.
    if (m_rows >= m_limits.maxRows)
        throw Exception(QStringLiteral("Consulta rechazada (%1): el resultado pasa de %2 filas, "
                                       "el límite del servidor; no se envió nada. Acote la "
                                       "consulta.")
                            .arg(m_provider, amount(m_limits.maxRows)));
    ++m_rows;
}

void ResultBudget::addBytes(qint64 bytes)
{
    m_bytes += bytes;
    // A total exactly at the limit is still accepted.
    if (m_bytes > m_limits.maxBytes)
        throw Exception(QStringLiteral("Consulta rechazada (%1): el resultado pasa de %2, el "
                                       "límite del servidor; no se envió nada. Acote la consulta.")
                            .arg(m_provider, byteAmount(m_limits.maxBytes)));
}

QString timeLimitMessage(const QString &provider, std::chrono::milliseconds limit)
{
    const qint64 ms = limit.count();
    // 15000 ms is told as 15 seconds, 1500 ms in milliseconds.
    const QString length = ms % 1000 == 0 ? QStringLiteral("%1 segundos").arg(amount(ms / 1000))
                                          : QStringLiteral("%1 milisegundos").arg(amount(ms));
    return QStringLiteral("Consulta rechazada (%1): la consulta tardó más de %2 y se canceló.")
        .arg(provider, length);
}

QString cancelledMessage(const QString &provider)
{
    return QStringLiteral("Consulta cancelada (%1): el cliente dejó de esperarla.").arg(provider);
}

} // namespace rulfex::server
