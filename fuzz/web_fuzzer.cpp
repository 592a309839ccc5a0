// What the web endpoint reads from a client before and after its
// handshake: the Host and Origin checks, the subprotocol list, the client's
// text and binary messages, control commands and JSON itself.
//
// Input: the whole input is given to each reader in turn. Checked besides
// the absence of crashes: a Host accepted names port 8080; a JSON string
// read, written again and read back is the same string.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http_checks.h"
#include "json.h"
#include "protocol.h"

namespace web = quorel::web;

namespace {

constexpr unsigned PORT = 8080;

void checkHost(const std::string& text) {
    for (const char* bind : {"127.0.0.1", "0.0.0.0", "10.1.2.3"}) {
        if (!web::hostAllowed(text, bind, PORT)) continue;
        if (text.size() < 5 || text.compare(text.size() - 5, 5, ":8080") != 0) std::abort();
    }
    web::originAllowed(text, "127.0.0.1:8080", {"http://viewer.example:8000"});
    web::chooseSubprotocol(text);
}

void checkJson(const std::string& text) {
    web::Json value;
    std::string reason;
    if (!web::readJson(text.data(), text.size(), value, reason)) {
        if (reason.empty()) std::abort();
        return;
    }
    if (value.type != web::Json::String) return;
    std::string again;
    web::appendJsonString(again, value.text);
    web::Json back;
    if (!web::readJson(again.data(), again.size(), back, reason) || back.text != value.text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkHost(text);
    checkJson(text);
    const web::ClientOp op = web::readClientText(text.data(), text.size());
    if (op.kind == web::ClientOp::Invalid && op.reason.empty()) std::abort();
    web::ClientMessage message;
    std::string reason;
    if (web::readClientBinary(data, size, message, reason)) {
        web::Command command;
        web::readCommand(message.payload, message.size, command, reason);
    }
    return 0;
}
