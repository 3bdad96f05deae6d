#pragma once

// The client side of the network binding, whatever carries its calls: an AppServerClient that
// talks to a rulfex-server through a CallTransport. Every call has a deadline, so a lost server
// gives an error instead of a hang; after the server is back the next call goes through, signing
// in again on its own when the server has lost the session (the credentials of the last login are
// kept in memory for that, and only there), or on another of its servers when it was given
// several and the one in use is lost.

#include "platform/remote/AppServer.h"
#include "platform/remote/grpc/CallTransport.h"
#include "platform/remote/grpc/GrpcExport.h"

#include <chrono>
#include <memory>

namespace rulfex {

struct RULFEX_GRPC_EXPORT RemoteClientOptions
{
    std::chrono::milliseconds deadline {15000};
    QString
        tlsCaFile; // PEM file of the authority that signed the server's certificate; enables TLS

    // Defaults overridden by RULFEX_GRPC_DEADLINE_MS and RULFEX_TLS_CA.
    static RemoteClientOptions fromEnvironment();
};

class RULFEX_GRPC_EXPORT RemoteAppServerClient : public AppServerClient
{
public:
    // `server` is "HOST:PORT", or several separated by commas: servers over one database, used
    // one at a time; on losing one the client signs in on the next and goes on. Throws
    // rulfex::Exception for a malformed address, for an unreadable authority file, and for a host
    // off this machine without TLS: a password never crosses the network in the clear.
    RemoteAppServerClient(const QString &server,
                          RemoteClientOptions options,
                          CallTransportFactory makeTransport);
    ~RemoteAppServerClient() override;

    LoginInfo login(const QString &user, const QString &password) override;
    DataPacket getRecords(const QString &providerName,
                          const QString &commandText,
                          const ParamList &params) override;
    void applyUpdate(const QString &providerName, const RowChange &change) override;
    void callMethod(const QString &methodName, CallArgs &args) override;

    void setDeadline(std::chrono::milliseconds deadline);
    std::chrono::milliseconds deadline() const;
    QString server() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace rulfex
