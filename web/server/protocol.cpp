/*
 * Translates between wire messages and plain structs: what clients send is parsed and checked, and
 * what the server sends is built as JSON text or as a binary header. readClientText() parses the
 * text, reads its "op" and passes both to the reader for that operation, which collects the
 * entries and sets the kind last. One bad entry makes the whole message Invalid, with a reason.
 * readClientBinary() hands out a payload as a pointer and a size, the form readCommand() takes. No
 * state is kept between calls.
 */
#include "protocol.h"

#include <cmath>
#include <cstring>

#include "json.h"

namespace quorel::web {

namespace {

std::string trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Takes null, so the result of member() can be passed straight in. The range is tested before the
// cast, because converting a double outside the target's range is undefined. 7 and 7.0 are
// accepted; 7.5, -1 and 4294967296 are not.
bool readU32(const Json* v, std::uint32_t& out) {
    if (!v || v->type != Json::Number || !(v->number >= 0) || v->number > 4294967295.0 ||
        std::floor(v->number) != v->number)
        return false;
    out = static_cast<std::uint32_t>(v->number);
    return true;
}

bool readString(const Json* v, std::string& out) {
    if (!v || v->type != Json::String) return false;
    out = v->text;
    return true;
}

// Works on a copy of op that keeps its name and the entries read before the bad one, so the lists
// mean nothing until kind has been checked.
ClientOp invalid(ClientOp op, std::string reason) {
    op.kind = ClientOp::Invalid;
    op.reason = std::move(reason);
    return op;
}

// The array `field` of `message`, or null.
const Json* arrayField(const Json& message, const char* field) {
    const Json* a = message.member(field);
    return a && a->type == Json::Array ? a : nullptr;
}

// An empty array is accepted and gives a Subscribe without subscriptions.
ClientOp readSubscribe(const Json& message, ClientOp op) {
    const Json* subs = arrayField(message, "subscriptions");
    if (!subs) return invalid(op, "subscribe needs an array \"subscriptions\"");
    for (const Json& s : subs->items) {
        ClientOp::Subscription sub{};
        if (!readU32(s.member("id"), sub.id) || !readU32(s.member("channelId"), sub.channelId))
            return invalid(op, "a subscription needs whole numbers \"id\" and \"channelId\"");
        op.subscriptions.push_back(sub);
    }
    op.kind = ClientOp::Subscribe;
    return op;
}

// Serves both unsubscribe and unadvertise, which differ only in the field read and the kind set.
ClientOp readIds(const Json& message, ClientOp op, const char* field, ClientOp::Kind kind) {
    const Json* ids = arrayField(message, field);
    if (!ids) return invalid(op, op.op + " needs an array \"" + field + "\"");
    for (const Json& v : ids->items) {
        std::uint32_t id = 0;
        if (!readU32(&v, id)) return invalid(op, std::string("\"") + field + "\" holds whole numbers");
        op.ids.push_back(id);
    }
    op.kind = kind;
    return op;
}

ClientOp readAdvertise(const Json& message, ClientOp op) {
    const Json* channels = arrayField(message, "channels");
    if (!channels) return invalid(op, "advertise needs an array \"channels\"");
    for (const Json& c : channels->items) {
        ClientChannel ch;
        if (!readU32(c.member("id"), ch.id) || !readString(c.member("topic"), ch.topic) ||
            !readString(c.member("encoding"), ch.encoding))
            return invalid(op, "a channel needs \"id\", \"topic\" and \"encoding\"");
        // The result is ignored because the schema name is optional: when it is absent or not a
        // string, ch.schemaName stays as constructed.
        readString(c.member("schemaName"), ch.schemaName);
        op.channels.push_back(std::move(ch));
    }
    op.kind = ClientOp::Advertise;
    return op;
}

}  // namespace

// The first supported name in the client's list wins, so the client's order decides and not the
// server's. Names are compared with case, after trimming spaces and tabs.
std::string chooseSubprotocol(const std::string& offered) {
    std::size_t start = 0;
    // start may equal the size, after a trailing comma or for an empty list. substr() then gives
    // an empty name, and the next start is past the size, which ends the loop.
    while (start <= offered.size()) {
        std::size_t comma = offered.find(',', start);
        if (comma == std::string::npos) comma = offered.size();
        const std::string name = trimmed(offered.substr(start, comma - start));
        if (name == SUBPROTOCOL_SDK || name == SUBPROTOCOL_WEBSOCKET) return name;
        start = comma + 1;
    }
    return {};
}

ClientOp readClientText(const char* data, std::size_t size) {
    ClientOp op;
    Json message;
    std::string reason;
    if (!readJson(data, size, message, reason)) return invalid(op, "not JSON: " + reason);
    if (message.type != Json::Object) return invalid(op, "not a JSON object");
    if (!readString(message.member("op"), op.op)) return invalid(op, "no string \"op\"");
    if (op.op == "subscribe") return readSubscribe(message, op);
    if (op.op == "unsubscribe") return readIds(message, op, "subscriptionIds", ClientOp::Unsubscribe);
    if (op.op == "advertise") return readAdvertise(message, op);
    if (op.op == "unadvertise") return readIds(message, op, "channelIds", ClientOp::Unadvertise);
    // A well-formed message with an operation not handled here is Unknown rather than Invalid, and
    // op.op keeps its name for the caller.
    op.kind = ClientOp::Unknown;
    return op;
}

bool readClientBinary(const std::uint8_t* data, std::size_t size, ClientMessage& out, std::string& reason) {
    // Must come first: the opcode and channel bytes below are read without further bounds checks.
    if (size < CLIENT_MESSAGE_HEADER_SIZE) {
        reason = "binary message of " + std::to_string(size) + " bytes, shorter than its header";
        return false;
    }
    if (data[0] != OP_CLIENT_MESSAGE_DATA) {
        reason = "unknown binary opcode " + std::to_string(data[0]);
        return false;
    }
    const std::uint8_t* c = data + CLIENT_MESSAGE_CHANNEL_OFFSET;
    // The id is sent low byte first, so 01 02 00 00 is 513. Each byte is widened before shifting,
    // because as a promoted int a byte of 0x80 or more shifted by 24 would not fit.
    out.channelId = static_cast<std::uint32_t>(c[0]) | static_cast<std::uint32_t>(c[1]) << 8 |
                    static_cast<std::uint32_t>(c[2]) << 16 | static_cast<std::uint32_t>(c[3]) << 24;
    // The payload is not copied: it points into data and is valid only as long as that buffer. A
    // message that is all header gives size 0.
    out.payload = data + CLIENT_MESSAGE_HEADER_SIZE;
    out.size = size - CLIENT_MESSAGE_HEADER_SIZE;
    return true;
}

bool readCommand(const std::uint8_t* data, std::size_t size, Command& out, std::string& reason) {
    Json message;
    if (!readJson(reinterpret_cast<const char*>(data), size, message, reason)) {
        // reason already holds the JSON reader's text, which is kept behind the prefix.
        reason = "control message not JSON: " + reason;
        return false;
    }
    std::string command;
    if (message.type != Json::Object || !readString(message.member("command"), command)) {
        reason = "control message without a string \"command\"";
        return false;
    }
    // Commands match exactly, with case. On any failure out is left untouched, so the caller must
    // check the result before using it.
    if (command == "pause")
        out = Command::Pause;
    else if (command == "resume")
        out = Command::Resume;
    else if (command == "step")
        out = Command::Step;
    else {
        reason = "unknown command (pause, resume or step)";
        return false;
    }
    return true;
}

std::string serverInfo(const std::string& name, bool control, const std::string& sessionId) {
    std::string s = "{\"op\":\"serverInfo\",\"name\":";
    appendJsonString(s, name);
    // Publishing by clients is announced only when control is on, with JSON as the encoding, the
    // one readCommand() parses.
    s += control ? ",\"capabilities\":[\"clientPublish\"],\"supportedEncodings\":[\"json\"]"
                 : ",\"capabilities\":[]";
    s += ",\"metadata\":{},\"sessionId\":";
    appendJsonString(s, sessionId);
    return s + "}";
}

std::string advertise(const std::vector<ServerChannel>& channels) {
    std::string s = "{\"op\":\"advertise\",\"channels\":[";
    for (std::size_t i = 0; i < channels.size(); ++i) {
        const ServerChannel& c = channels[i];
        if (i) s += ',';
        s += "{\"id\":" + std::to_string(c.id) + ",\"topic\":";
        appendJsonString(s, c.topic);
        s += ",\"encoding\":";
        appendJsonString(s, c.encoding);
        s += ",\"schemaName\":";
        appendJsonString(s, c.schemaName);
        s += ",\"schemaEncoding\":";
        appendJsonString(s, c.schemaEncoding);
        s += ",\"schema\":";
        // The schema goes in as an escaped string, not as nested JSON, even when it is JSON text
        // itself. The pointer is followed unchecked, so each channel must have one set.
        appendJsonString(s, *c.schema);
        s += '}';
    }
    return s + "]}";
}

// level is written as a bare number, while the message is escaped and may hold quotes or control
// characters.
std::string status(int level, const std::string& message) {
    std::string s = "{\"op\":\"status\",\"level\":" + std::to_string(level) + ",\"message\":";
    appendJsonString(s, message);
    return s + "}";
}

void writeMessageDataHeader(std::uint8_t out[MESSAGE_DATA_HEADER_SIZE], std::uint32_t subscriptionId,
                            std::uint64_t timeNs) {
    out[0] = OP_MESSAGE_DATA;
    // Shifting writes both numbers low byte first whatever the machine's own order: subscription
    // 513 becomes 01 02 00 00.
    for (int i = 0; i < 4; ++i)
        out[MESSAGE_DATA_SUBSCRIPTION_OFFSET + i] = static_cast<std::uint8_t>(subscriptionId >> (8 * i));
    for (int i = 0; i < 8; ++i)
        out[MESSAGE_DATA_TIME_OFFSET + i] = static_cast<std::uint8_t>(timeNs >> (8 * i));
}

}  // namespace quorel::web
