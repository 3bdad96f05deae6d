#pragma once

// The application-server interface: login, get records, apply one row's change and a late-bound
// method call. Clients talk to an AppServerClient; servers implement AppService, which hands out
// one AppSession per signed-in user. A binding (in process, or over the network) connects the two.

#include "platform/dataset/ColumnPacket.h"
#include "platform/dataset/DataTypes.h"
#include "platform/dataset/Exception.h"
#include "platform/remote/RemoteExport.h"

#include <QString>

#include <functional>
#include <memory>

namespace rulfex {

// What a successful login tells the client about the signed-in user.
struct LoginInfo
{
    QString userCode; // gn_usuar.cod_usua
    QString userName; // gn_usuar.nom_usua
    QString companyCode;
    QString userType;
    bool auditor = false;
    int groupCode = 0;
};

enum class Channel : quint8 { InProcess, Network };

// A session call refused because the session is no longer valid: its user was disabled or deleted,
// or the password changed since the sign-in. A binding that keeps sessions ends this one.
class RULFEX_REMOTE_EXPORT SessionEnded : public Exception
{
public:
    using Exception::Exception;
    ~SessionEnded() override;
};

// The server, or the database behind an in-process one, could not be reached: nothing was done,
// and trying again later may work. Programs exit with "could not run" for it.
class RULFEX_REMOTE_EXPORT ServerUnreachable : public Exception
{
public:
    using Exception::Exception;
    ~ServerUnreachable() override;
};

// One signed-in user's view of the server. Every call throws rulfex::Exception with a Spanish
// message when the server refuses it.
class RULFEX_REMOTE_EXPORT AppSession
{
public:
    virtual ~AppSession();
    virtual const LoginInfo &info() const = 0;
    virtual DataPacket
    getRecords(const QString &providerName, const QString &commandText, const ParamList &params)
        = 0;
    // The same records column by column, as the network binding sends them. A session that can
    // build them without going through rows may say so; by default they are the rows regrouped.
    virtual ColumnPacket getRecordColumns(const QString &providerName,
                                          const QString &commandText,
                                          const ParamList &params);
    virtual void applyUpdate(const QString &providerName, const RowChange &change) = 0;
    virtual void callMethod(const QString &methodName, CallArgs &args) = 0;
};

// A served database. login() refuses an unknown user or a wrong password; over the network a user
// without a password is refused too.
class RULFEX_REMOTE_EXPORT AppService
{
public:
    virtual ~AppService();
    virtual std::unique_ptr<AppSession>
    login(const QString &user, const QString &password, Channel channel) = 0;
};

// The client's side of a connection to one server.
class RULFEX_REMOTE_EXPORT AppServerClient
{
public:
    virtual ~AppServerClient();
    virtual LoginInfo login(const QString &user, const QString &password) = 0;
    virtual DataPacket
    getRecords(const QString &providerName, const QString &commandText, const ParamList &params)
        = 0;
    virtual void applyUpdate(const QString &providerName, const RowChange &change) = 0;
    virtual void callMethod(const QString &methodName, CallArgs &args) = 0;
};

// Where a connection goes: protocol "local" (server = a database: SQLite file path or
// postgresql:// URL) or "grpc" (server = host:port of a rulfex-server).
struct ConnectionTarget
{
    QString protocol;
    QString server;
    QString alias;
    QString serverName; // the server class's program identifier, e.g. "ZGnGmenu.ZGnGmenuDmr"
};

// Server classes that run in process, registered under their program identifier.
using ServiceFactory
    = std::function<std::shared_ptr<AppService>(const QString &server, const QString &alias)>;
RULFEX_REMOTE_EXPORT void registerServerClass(const QString &serverName, ServiceFactory factory);
// Forgets a server class; a library that registered one calls this before it is unloaded, since
// the factory's code goes with it.
RULFEX_REMOTE_EXPORT void unregisterServerClass(const QString &serverName);

// Network protocols, registered by their bindings under the protocol name.
using ProtocolFactory = std::function<std::unique_ptr<AppServerClient>(const ConnectionTarget &)>;
RULFEX_REMOTE_EXPORT void registerProtocol(const QString &protocol, ProtocolFactory factory);

// Opens a client for the target. Throws rulfex::Exception for an unknown protocol or server class.
RULFEX_REMOTE_EXPORT std::unique_ptr<AppServerClient>
connectAppServer(const ConnectionTarget &target);

} // namespace rulfex
