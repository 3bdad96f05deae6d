/*
 * Counts failed logins in the table rulfex_intentos, one row per user or address key, and works
 * out from each row how long that key must still wait. A login is expected to pass requireNoWait()
 * first and to report its outcome with recordFailure() or recordSuccess(). Password checks are
 * bounded separately, by a semaphore held within this process.
 */
#include "server/LoginThrottle.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>

#include <algorithm>

namespace rulfex::server {

namespace {

QString userKey(const QString &user)
{
    // Trimmed and lowercased, so that " Admin" and "admin" share one count; the prefix keeps names
    // and addresses apart in the same column.
    return QStringLiteral("usuario:") + user.trimmed().toLower();
}

QString peerKey(const QString &peer)
{
    return QStringLiteral("equipo:") + peer;
}

ParamValue keyParam(const QString &key)
{
    return {QStringLiteral("clave"), FieldType::String, key};
}

ParamValue timeParam(const char *name, qint64 value)
{
    return {QString::fromLatin1(name), FieldType::LargeInt, value};
}

qint64 systemClock()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

LoginThrottle::Slot::Slot(QSemaphore &semaphore)
    : m_semaphore(semaphore)
{
    m_semaphore.acquire();
}

LoginThrottle::Slot::~Slot()
{
    m_semaphore.release();
}

LoginThrottle::LoginThrottle(const LoginPolicy &policy, Clock clock)
    : m_policy(policy)
    , m_clock(clock ? std::move(clock) : Clock(&systemClock))
    , m_checks(std::max(1, policy.concurrentChecks))
{
}

qint64 LoginThrottle::delayAfter(int failures, int freeFailures) const
{
    const int counted = failures - freeFailures;
    if (counted <= 0)
        return 0;
    qint64 delay = std::max<qint64>(m_policy.firstDelayMs, 0);
    // Stopping at the cap also keeps the doubling from overflowing. With the default policy a
    // user's 4th failure gives 1000 ms, the 5th 2000, and the 10th reaches 64000, cut to 60000.
    for (int i = 1; i < counted && delay < m_policy.maxDelayMs; ++i)
        delay *= 2;
    return std::min(delay, m_policy.maxDelayMs);
}

qint64 LoginThrottle::remainingWait(Storage &storage, const QString &key, int freeFailures) const
{
    const DataPacket packet
        = storage.query(QStringLiteral("SELECT fallos, ultimo FROM rulfex_intentos WHERE clave = "
                                       ":clave"),
                        {keyParam(key)});
    if (packet.rows.isEmpty())
        return 0;
    const QVariantList &row = packet.rows.constFirst();
    const qint64 last = row.value(1).toLongLong();
    const qint64 now = m_clock();
    // The same limit as in countFailure(), where a row this old starts again at 1.
    if (now - last >= m_policy.forgetAfterMs)
        return 0;
    return std::max<qint64>(0, last + delayAfter(row.value(0).toInt(), freeFailures) - now);
}

void LoginThrottle::requireNoWait(Storage &storage, const QString &user, const QString &peer) const
{
    qint64 wait = 0;
    if (!user.trimmed().isEmpty())
        wait = remainingWait(storage, userKey(user), m_policy.freeUserFailures);
    // The longer of the two waits counts, not their sum.
    if (!peer.isEmpty())
        wait = std::max(wait, remainingWait(storage, peerKey(peer), m_policy.freePeerFailures));
    if (wait > 0)
        throw Exception(QStringLiteral("Demasiados intentos fallidos de entrar; vuelva a "
                                       "intentarlo dentro de %1 s.")
                            .arg((wait + 999) / 1000));
}

// One statement, so that two servers counting the same key at once lose neither failure.
void LoginThrottle::countFailure(Storage &storage, const QString &key) const
{
    const qint64 now = m_clock();
    storage.execute(
        QStringLiteral("INSERT INTO rulfex_intentos (clave, fallos, ultimo) VALUES (:clave, 1, "
                       ":ahora) ON CONFLICT (clave) DO UPDATE SET fallos = CASE WHEN "
                       "rulfex_intentos.ultimo <= :olvido THEN 1 ELSE rulfex_intentos.fallos + 1 "
                       "END, ultimo = :ahora"),
        {keyParam(key),
         timeParam("ahora", now),
         timeParam("olvido", now - m_policy.forgetAfterMs)});
}

void LoginThrottle::recordFailure(Storage &storage, const QString &user, const QString &peer) const
{
    if (!user.trimmed().isEmpty())
        countFailure(storage, userKey(user));
    if (!peer.isEmpty())
        countFailure(storage, peerKey(peer));
}

void LoginThrottle::recordSuccess(Storage &storage, const QString &user) const
{
    storage.execute(QStringLiteral("DELETE FROM rulfex_intentos WHERE clave = :clave"),
                    {keyParam(userKey(user))});
}

} // namespace rulfex::server
