#pragma once

// How many sessions one server process keeps open: in total and per user. Each open session
// holds a place; the place is freed when the session ends (logout, idle expiry, a lost client).

#include "server/ServerExport.h"

#include <QHash>
#include <QString>

#include <memory>
#include <mutex>

namespace rulfex::server {

struct SessionLimits
{
    int maxSessions = 2000;
    int maxSessionsPerUser = 50;
};

class RULFEX_SERVER_EXPORT SessionCounter : public std::enable_shared_from_this<SessionCounter>
{
public:
    explicit SessionCounter(const SessionLimits &limits);

    // Holds one session's place until it is destroyed.
    class RULFEX_SERVER_EXPORT Place
    {
    public:
        Place(std::shared_ptr<SessionCounter> counter, QString user);
        ~Place();
        Place(const Place &) = delete;
        Place &operator=(const Place &) = delete;

    private:
        std::shared_ptr<SessionCounter> m_counter;
        QString m_user;
    };

    // Throws rulfex::Exception with a Spanish refusal when the server or `user` is at its cap.
    std::unique_ptr<Place> take(const QString &user);

    int open() const;
    int openFor(const QString &user) const;

private:
    void release(const QString &user);

    SessionLimits m_limits;
    mutable std::mutex m_mutex;
    QHash<QString, int> m_perUser;
    int m_total = 0;
};

} // namespace rulfex::server
