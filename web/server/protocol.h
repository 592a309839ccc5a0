// The WebSocket protocol robotics viewers speak (JSON text messages with an
// "op", binary messages with a one-byte opcode and little-endian fields):
// reading what a client sends and writing what the server sends. Pure: no
// socket, no thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorel::web {

// The subprotocols accepted, newest first.
constexpr const char* SUBPROTOCOL_SDK = "foxglove.sdk.v1";
constexpr const char* SUBPROTOCOL_WEBSOCKET = "foxglove.websocket.v1";

// Binary opcodes and layouts. Message data from the server: opcode, u32
// subscription id, u64 timestamp in nanoseconds, payload. Message data from
// a client: opcode, u32 channel id (of its advertisement), payload.
constexpr std::uint8_t OP_MESSAGE_DATA = 0x01;
constexpr std::size_t MESSAGE_DATA_SUBSCRIPTION_OFFSET = 1;
constexpr std::size_t MESSAGE_DATA_TIME_OFFSET = 5;
constexpr std::size_t MESSAGE_DATA_HEADER_SIZE = 13;
constexpr std::uint8_t OP_CLIENT_MESSAGE_DATA = 0x01;
constexpr std::size_t CLIENT_MESSAGE_CHANNEL_OFFSET = 1;
constexpr std::size_t CLIENT_MESSAGE_HEADER_SIZE = 5;

// Status levels.
constexpr int STATUS_INFO = 0;
constexpr int STATUS_WARNING = 1;
constexpr int STATUS_ERROR = 2;

// The subprotocol to answer a Sec-WebSocket-Protocol list with: the first
// of the client's (comma-separated) that is one of ours; empty when none is.
std::string chooseSubprotocol(const std::string& offered);

// A channel a client advertises to publish on.
struct ClientChannel {
    std::uint32_t id = 0;
    std::string topic;
    std::string encoding;
    std::string schemaName;
};

// What one text message of a client asks.
struct ClientOp {
    enum Kind { Subscribe, Unsubscribe, Advertise, Unadvertise, Unknown, Invalid } kind = Invalid;
    std::string op;      // the "op" given (Unknown names it)
    std::string reason;  // why it is Invalid
    struct Subscription {
        std::uint32_t id;
        std::uint32_t channelId;
    };
    std::vector<Subscription> subscriptions;  // Subscribe
    std::vector<std::uint32_t> ids;           // Unsubscribe: subscription ids; Unadvertise: channel ids
    std::vector<ClientChannel> channels;      // Advertise
};

// Reads one text message. Ill-formed JSON, a missing or mistyped field, or
// a number that is not a u32 make it Invalid with a reason.
ClientOp readClientText(const char* data, std::size_t size);

// A client's binary message data; the payload points into the message read.
struct ClientMessage {
    std::uint32_t channelId = 0;
    const std::uint8_t* payload = nullptr;
    std::size_t size = 0;
};

// Reads one binary message of a client. Returns false with a reason when it
// is shorter than its header or its opcode is not message data.
bool readClientBinary(const std::uint8_t* data, std::size_t size, ClientMessage& out, std::string& reason);

// Commands of the control channel: {"command":"pause"|"resume"|"step"}.
enum class Command { Pause, Resume, Step };

// Reads a control message's payload. Returns false with a reason when it is
// not one of the three commands.
bool readCommand(const std::uint8_t* data, std::size_t size, Command& out, std::string& reason);

// A channel the server advertises.
struct ServerChannel {
    std::uint32_t id;
    const char* topic;
    const char* encoding;
    const char* schemaName;
    const char* schemaEncoding;
    const std::string* schema;
};

// {"op":"serverInfo",...}: clientPublish among the capabilities (and json as
// the supported encoding) only when `control`.
std::string serverInfo(const std::string& name, bool control, const std::string& sessionId);

// {"op":"advertise","channels":[...]}.
std::string advertise(const std::vector<ServerChannel>& channels);

// {"op":"status","level":L,"message":"..."}.
std::string status(int level, const std::string& message);

// Writes the header of a message data frame into `out`.
void writeMessageDataHeader(std::uint8_t out[MESSAGE_DATA_HEADER_SIZE], std::uint32_t subscriptionId,
                            std::uint64_t timeNs);

}  // namespace quorel::web
