#pragma once

// Conversions between the wire messages and the value types of the data path. Values follow the
// QVariant convention of DataTypes.h and come back exactly as they left: same type, same value,
// null as null. Encoding throws rulfex::Exception for a value that has no wire form; decoding
// throws it for a message that breaks the rules of the wire (a value without a member, a type or
// kind out of range, an impossible date), so that a malformed message is refused as a whole.

#include "platform/dataset/ColumnPacket.h"
#include "platform/dataset/DataTypes.h"
#include "platform/remote/AppServer.h"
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

void encodeValue(const QVariant &value, remote::Value &out);
QVariant decodeValue(const remote::Value &value);

remote::FieldType encodeFieldType(FieldType type);
FieldType decodeFieldType(int type);

void encodeFieldDef(const FieldDef &def, remote::FieldDef &out);
FieldDef decodeFieldDef(const remote::FieldDef &def);

void encodeColumnPacket(const ColumnPacket &packet, remote::DataPacket &out);
void encodeDataPacket(const DataPacket &packet, remote::DataPacket &out);
DataPacket decodeDataPacket(const remote::DataPacket &packet);

void encodeParams(const ParamList &params, google::protobuf::RepeatedPtrField<remote::Param> &out);
ParamList decodeParams(const google::protobuf::RepeatedPtrField<remote::Param> &params);

void encodeRowChange(const RowChange &change, remote::RowChange &out);
RowChange decodeRowChange(const remote::RowChange &change);

void encodeCallArgs(const CallArgs &args, google::protobuf::RepeatedPtrField<remote::CallArg> &out);
CallArgs decodeCallArgs(const google::protobuf::RepeatedPtrField<remote::CallArg> &args);

void encodeLoginInfo(const LoginInfo &info, remote::LoginInfo &out);
LoginInfo decodeLoginInfo(const remote::LoginInfo &info);

// Text fields arrive as UTF-8.
QString fromWire(const std::string &text);
std::string toWire(const QString &text);

} // namespace rulfex
