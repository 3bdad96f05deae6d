#pragma once

// Conversions between the wire messages and the value types of the data path. Values follow the
// QVariant convention of DataTypes.h and come back exactly as they left: same type, same value,
// null as null. Encoding throws rulfex::Exception for a value that has no wire form; decoding
// throws it for a message that breaks the rules of the wire (a value without a member, a type or
// kind out of range, an impossible date), so that a malformed message is refused as a whole.

#include "platform/dataset/ColumnPacket.h"
#include "platform/dataset/DataTypes.h"
#include "platform/remote/AppServer.h"
#include "platform/remote/grpc/GrpcExport.h"
#include "platform/remote/grpc/rulfex.pb.h"

#include <google/protobuf/repeated_ptr_field.h>

namespace rulfex {

namespace wire {
// Request metadata that carries the session token of every call but Login.
inline constexpr char sessionKey[] = "rulfex-session";
// Trailing metadata that marks a refusal by the service itself, whose message is for the user.
inline constexpr char refusalKey[] = "rulfex-refusal";
// Largest request the server reads, and largest reply either side handles.
inline constexpr int maxRequestBytes = 16 * 1024 * 1024;
inline constexpr int maxReplyBytes = 64 * 1024 * 1024;
} // namespace wire

RULFEX_GRPC_EXPORT void encodeValue(const QVariant &value, remote::Value &out);
RULFEX_GRPC_EXPORT QVariant decodeValue(const remote::Value &value);

RULFEX_GRPC_EXPORT remote::FieldType encodeFieldType(FieldType type);
FieldType decodeFieldType(int type);

void encodeFieldDef(const FieldDef &def, remote::FieldDef &out);
RULFEX_GRPC_EXPORT FieldDef decodeFieldDef(const remote::FieldDef &def);

RULFEX_GRPC_EXPORT void encodeColumnPacket(const ColumnPacket &packet, remote::DataPacket &out);
RULFEX_GRPC_EXPORT void encodeDataPacket(const DataPacket &packet, remote::DataPacket &out);
RULFEX_GRPC_EXPORT DataPacket decodeDataPacket(const remote::DataPacket &packet);

RULFEX_GRPC_EXPORT void encodeParams(const ParamList &params,
                                     google::protobuf::RepeatedPtrField<remote::Param> &out);
RULFEX_GRPC_EXPORT ParamList
decodeParams(const google::protobuf::RepeatedPtrField<remote::Param> &params);

RULFEX_GRPC_EXPORT void encodeRowChange(const RowChange &change, remote::RowChange &out);
RULFEX_GRPC_EXPORT RowChange decodeRowChange(const remote::RowChange &change);

RULFEX_GRPC_EXPORT void encodeCallArgs(const CallArgs &args,
                                       google::protobuf::RepeatedPtrField<remote::CallArg> &out);
RULFEX_GRPC_EXPORT CallArgs
decodeCallArgs(const google::protobuf::RepeatedPtrField<remote::CallArg> &args);

RULFEX_GRPC_EXPORT void encodeLoginInfo(const LoginInfo &info, remote::LoginInfo &out);
RULFEX_GRPC_EXPORT LoginInfo decodeLoginInfo(const remote::LoginInfo &info);

// Text fields arrive as UTF-8.
RULFEX_GRPC_EXPORT QString fromWire(const std::string &text);
RULFEX_GRPC_EXPORT std::string toWire(const QString &text);

} // namespace rulfex
