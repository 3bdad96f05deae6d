#pragma once

// A small application server for the binding tests: three users, a few providers and one
// method, with everything it received kept for the test to look at.

#include "platform/remote/AppServer.h"

#include <condition_variable>
#include <mutex>

class FakeAppService final : public rulfex::AppService
{
public:
    static inline const QString userPassword = QStringLiteral("Clave-Secreta-Ana-7");
    static inline const QString auditorPassword = QStringLiteral("Clave-Auditor-3");
    static inline const QString refusal
        = QStringLiteral("Código de Menu Invalido.Sobrepas Numero De Digitos Permitidos!!!");

    std::unique_ptr<rulfex::AppSession>
    login(const QString &user, const QString &password, rulfex::Channel channel) override;

    // Every row the fixed provider "DtsPTipos" answers: each field type, with and without null.
    static rulfex::DataPacket everyTypePacket();

    int loginCount() const;
    int appliedCount() const;
    rulfex::RowChange lastChange() const;
    rulfex::Channel lastChannel() const;

    // "DtsPLento" waits until released; waitingCount() tells how many calls are waiting.
    // "DtsPSolo" answers whether no other call of its session overlapped it.
    void releaseSlowCalls();
    int waitingCount() const;
    // "DtsPHastaCancelar" runs until the binding cancels it (30 s at most), then refuses; it
    // counts as waiting while it runs, and cancelledCount() tells how many such calls stopped.
    int cancelledCount() const;

private:
    friend class FakeAppSession;
    void recordChange(const rulfex::RowChange &change);
    void waitUntilReleased();
    void runUntilCancelled();

    mutable std::mutex m_mutex;
    std::condition_variable m_released;
    bool m_slowReleased = false;
    int m_waiting = 0;
    int m_cancelled = 0;
    int m_logins = 0;
    int m_applied = 0;
    rulfex::RowChange m_lastChange;
    rulfex::Channel m_lastChannel = rulfex::Channel::InProcess;
};
