/*
 * Counts open sessions in total and per user, and refuses new ones at either cap. A successful
 * take() raises both counts and returns a Place, whose destructor lowers them again through
 * release(). One mutex guards both counts, so they change together.
 */
#include "server/SessionLimits.h"

#include "platform/dataset/Exception.h"

namespace rulfex::server {

SessionCounter::SessionCounter(const SessionLimits &limits)
    : m_limits(limits)
{
}

SessionCounter::Place::Place(std::shared_ptr<SessionCounter> counter, QString user)
    : m_counter(std::move(counter))
    , m_user(std::move(user))
{
}

SessionCounter::Place::~Place()
{
    // Takes the counter's non-recursive mutex, so a Place must not be destroyed by code that
    // already holds it.
    m_counter->release(m_user);
}

std::unique_ptr<SessionCounter::Place> SessionCounter::take(const QString &user)
{
    {
        const std::lock_guard lock(m_mutex);
        if (m_total >= m_limits.maxSessions)
            throw Exception(QStringLiteral("El servidor de aplicaciones ya tiene abiertas %1 "
                                           "sesiones, su máximo; inténtelo más tarde.")
                                .arg(m_limits.maxSessions));
        // With a cap of 50, the fiftieth session finds 49 here and passes; the next finds 50 and
        // is refused before either count changes.
        int &mine = m_perUser[user];
        if (mine >= m_limits.maxSessionsPerUser)
            throw Exception(QStringLiteral("El usuario %1 ya tiene abiertas %2 sesiones en este "
                                           "servidor, su máximo; cierre alguna o espere a que "
                                           "caduque.")
                                .arg(user)
                                .arg(m_limits.maxSessionsPerUser));
        ++mine;
        ++m_total;
    }
    // shared_from_this() needs the counter to be owned by a shared_ptr already; each Place then
    // keeps it alive until its own release.
    return std::make_unique<Place>(shared_from_this(), user);
}

void SessionCounter::release(const QString &user)
{
    const std::lock_guard lock(m_mutex);
    --m_total;
    const auto found = m_perUser.find(user);
    // Dropping the entry at zero keeps the hash from growing with every user who ever logged in.
    if (found != m_perUser.end() && --found.value() <= 0)
        m_perUser.erase(found);
}

int SessionCounter::open() const
{
    const std::lock_guard lock(m_mutex);
    return m_total;
}

int SessionCounter::openFor(const QString &user) const
{
    const std::lock_guard lock(m_mutex);
    // value() gives 0 for an unknown user without adding an entry, unlike operator[].
    return m_perUser.value(user);
}

} // namespace rulfex::server
