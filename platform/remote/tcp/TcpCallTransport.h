#pragma once

// The calls of the shared network client over rulfex-server's own TCP protocol: one connection
// to one server, opened at the first call (and again after a failure), kept between calls, and
// each call one frame each way on the calling thread, with no thread of its own in between.

#include "platform/remote/grpc/CallTransport.h"
#include "platform/remote/tcp/TcpExport.h"
#include "platform/remote/tcp/TcpFrame.h"

#include <memory>
#include <string>

namespace rulfex {

class TcpClientTls;

class RULFEX_TCP_EXPORT TcpCallTransport final : public CallTransport
{
public:
    // `tls` null: a plain connection, which the caller allows only on this machine.
    TcpCallTransport(HostPort address, std::shared_ptr<const TcpClientTls> tls);
    ~TcpCallTransport() override;

    TransportStatus call(CallKind kind,
                         const google::protobuf::Message &request,
                         google::protobuf::Message &reply,
                         const std::string *sessionToken,
                         std::chrono::milliseconds deadline) override;
    void disconnect() override;
    bool isConnected() const override;

private:
    // Connects, shakes hands and greets the server, all before `deadline`.
    TransportStatus open(FrameStream::Clock::time_point deadline);
    // Sends the call frame in `m_sent`, on the kept connection or a new one.
    TransportStatus send(FrameStream::Clock::time_point deadline);
    // Reads the reply frame of the call just sent, and its body into `reply`.
    TransportStatus receive(google::protobuf::Message &reply,
                            FrameStream::Clock::time_point deadline);
    // Frees the frame buffers when a large call or reply has grown them.
    void forgetLargeFrames();
    // Closes the connection after `result` broke a call, and says how in a status.
    TransportStatus lost(FrameStream::Result result, const char *during);

    HostPort m_address;
    std::shared_ptr<const TcpClientTls> m_tls;
    std::unique_ptr<FrameStream> m_stream;
    std::string m_sent; // the last call frame, kept for its buffer
    std::string m_received; // the last reply frame, likewise
};

} // namespace rulfex
