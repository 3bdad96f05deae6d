#pragma once

// What keeps logins from being used against the server: a bounded number of password checks at
// once (the rest wait their turn) and a growing, capped delay per user and per network address
// after failed attempts. The failures are kept in the database, so every server over it counts
// the same ones.

#include "server/ServerExport.h"

#include <QSemaphore>
#include <QString>

#include <functional>

namespace rulfex::server {

class Storage;

struct LoginPolicy
{
    // Password checks that run at once; each costs the hash's memory (tens of megabytes).
    int concurrentChecks = 4;
    // Failures allowed before any wait, for one user name and for one address.
    int freeUserFailures = 3;
    int freePeerFailures = 20;
    // The wait after the first failure beyond the free ones; it doubles with each further one.
    qint64 firstDelayMs = 1000;
    // No wait is longer, so an attacker cannot keep a real user out for long.
    qint64 maxDelayMs = 60 * 1000;
    // A name or address with no failure for this long starts again from nothing.
    qint64 forgetAfterMs = 15 * 60 * 1000;
};

class RULFEX_SERVER_EXPORT LoginThrottle
{
public:
    using Clock = std::function<qint64()>; // milliseconds since the epoch

    explicit LoginThrottle(const LoginPolicy &policy = {}, Clock clock = {});

    // Throws rulfex::Exception with a Spanish refusal while `user` or `peer` (either may be
    // empty) must still wait after their failures.
    void requireNoWait(Storage &storage, const QString &user, const QString &peer) const;
    void recordFailure(Storage &storage, const QString &user, const QString &peer) const;
    // A right password clears the user's failures; the address's stay until they are forgotten,
    // so one known account does not buy an address more guesses at others.
    void recordSuccess(Storage &storage, const QString &user) const;

    // Runs `check` once one of the bounded places for a password check is free.
    template<typename Check> auto withCheckSlot(Check &&check)
    {
        const Slot slot(m_checks);
        return check();
    }

    // How long a key with `failures` failures waits after its last one.
    qint64 delayAfter(int failures, int freeFailures) const;

private:
    class Slot
    {
    public:
        explicit Slot(QSemaphore &semaphore);
        ~Slot();
        Slot(const Slot &) = delete;
        Slot &operator=(const Slot &) = delete;

    private:
        QSemaphore &m_semaphore;
    };

    qint64 remainingWait(Storage &storage, const QString &key, int freeFailures) const;
    void countFailure(Storage &storage, const QString &key) const;

    LoginPolicy m_policy;
    Clock m_clock;
    QSemaphore m_checks;
};

} // namespace rulfex::server
