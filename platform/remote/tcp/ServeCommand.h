#pragma once

// `rulfex-server serve`: serves one database to many clients over the network, through the gRPC
// listener and, when asked, the TCP one beside it, until the process receives SIGINT or SIGTERM.
// Both listeners share one session store: a token opened on one is good on the other.

#include "platform/remote/AppServer.h"
#include "platform/remote/tcp/TcpExport.h"

#include <QStringList>
#include <QtGlobal>

#include <chrono>
#include <functional>
#include <memory>

namespace rulfex {

struct ServeOptions
{
    QString database;
    QString listen = QStringLiteral("127.0.0.1:50051"); // HOST:PORT
    QString listenTcp; // HOST:PORT of the TCP listener; empty: none
    QString tlsCert; // PEM
    QString tlsKey; // PEM
    QtMsgType logLevel = QtInfoMsg; // the least severe line written
    std::chrono::milliseconds sessionIdleTimeout {std::chrono::minutes(30)};
    std::function<void(int port)> onListening; // called once serving, with the port bound
    std::function<void(int port)> onListeningTcp; // the same for the TCP listener
};

// Serves `service` as `options` say and blocks until SIGINT or SIGTERM; then stops, closing every
// session. Returns 0 after a clean stop, 1 when it cannot listen on either address (the reason
// goes to the log).
RULFEX_TCP_EXPORT int runServeCommand(std::shared_ptr<AppService> service,
                                      const ServeOptions &options);

} // namespace rulfex
