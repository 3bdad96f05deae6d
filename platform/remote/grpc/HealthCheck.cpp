/*
 * Sends one blocking health probe to a server and turns the outcome into a state and a sentence
 * for the user. The address is parsed first, its host decides which credentials are acceptable,
 * and then the call is made. Bad settings therefore throw before the call, while a call that fails
 * comes back as a report.
 */
#include "platform/remote/grpc/HealthCheck.h"

#include "platform/remote/grpc/GrpcAddress.h"
#include "platform/remote/grpc/health.grpc.pb.h"

#include "platform/dataset/Exception.h"

#include <QFile>

#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>

namespace rulfex {

namespace {

std::shared_ptr<grpc::ChannelCredentials> credentialsFor(const HostPort &address,
                                                         const QString &tlsCaFile)
{
    if (tlsCaFile.isEmpty()) {
        if (!isLoopbackHost(address.host))
            throw Exception(QStringLiteral("Para consultar un servidor que no está en este equipo "
                                           "indique el certificado de la autoridad (--tls-ca o "
                                           "RULFEX_TLS_CA)."));
        return grpc::InsecureChannelCredentials();
    }
    QFile file(tlsCaFile);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("No se pudo leer el certificado de la autoridad \"%1\".")
                            .arg(tlsCaFile));
    // The two empty fields are the client's own key and certificate: the server is verified
    // against the CA, and the client presents no identity.
    return grpc::SslCredentials(grpc::SslCredentialsOptions {file.readAll().toStdString(), {}, {}});
}

} // namespace

HealthReport checkServerHealth(const QString &address,
                               const QString &tlsCaFile,
                               std::chrono::milliseconds deadline)
{
    const HostPort where = parseHostPort(address);
    const auto channel
        = grpc::CreateChannel(where.toString().toStdString(), credentialsFor(where, tlsCaFile));
    const auto stub = grpc::health::v1::Health::NewStub(channel);
    grpc::ClientContext context;
    // gRPC takes a point in time, not a duration; 2000 ms here bounds connecting and waiting for
    // the reply together.
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    // No service name is set, which in the health protocol asks about the server as a whole.
    grpc::health::v1::HealthCheckRequest request;
    grpc::health::v1::HealthCheckResponse response;
    const grpc::Status status = stub->Check(&context, request, &response);
    if (!status.ok())
        return {HealthState::Unreachable,
                QStringLiteral("El servidor %1 no responde: %2")
                    .arg(where.toString(), QString::fromStdString(status.error_message()))};
    if (response.status() == grpc::health::v1::HealthCheckResponse::SERVING)
        return {HealthState::Serving, QStringLiteral("%1: en servicio").arg(where.toString())};
    // An answer other than SERVING ends here, so UNKNOWN counts as not serving too.
    return {
        HealthState::NotServing,
        QStringLiteral("El servidor %1 responde pero no está en servicio.").arg(where.toString())};
}

} // namespace rulfex
