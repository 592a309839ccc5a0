// What the web endpoint reads and checks, as tables: JSON, client
// messages, control commands, subprotocols, Host and Origin, and the
// binary header it writes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "http_checks.h"
#include "json.h"
#include "protocol.h"

using namespace quorel;

namespace {

// Runs each text through readJson and compares only the verdict with the table. A value decoded
// from a good text is checked once, after the loop. The last two rows pin the nesting bound:
// exactly MAX_JSON_DEPTH brackets are read, one more is refused.
TEST(WebJson, ReadsWhatIsValidAndRefusesTheRest) {
    struct Case {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"a":[1,-2.5e3,true,false,null,"x"]})", true},
        {R"(  "\u00e9\ud83d\ude00\n"  )", true},
        {"\"caf\xc3\xa9\"", true},
        {"", false},
        {"{", false},
        {"{\"a\" 1}", false},
        {"[1,]", false},
        {"01", false},
        {"1.", false},
        {"1e999", false},
        {"\"\\ud800\"", false},
        {"\"\xc3\"", false},
        {"\"\xed\xa0\x80\"", false},  // an encoded surrogate
        {"\"\x01\"", false},
        {"nul", false},
        {"{} x", false},
        {std::string(web::MAX_JSON_DEPTH, '[') + std::string(web::MAX_JSON_DEPTH, ']'), true},
        {std::string(web::MAX_JSON_DEPTH + 1, '[') + std::string(web::MAX_JSON_DEPTH + 1, ']'), false},
    };
    // The text goes in as a pointer and a length, so the end is where size() says, and the empty
    // row is a read of zero bytes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        web::Json v;
        std::string reason;
        EXPECT_EQ(web::readJson(c.text.data(), c.text.size(), v, reason), c.ok) << reason;
        if (!c.ok) {
            // A refusal has to say where reading stopped. The reason is checked on failing rows
            // only, as a good text has no such place.
            EXPECT_NE(reason.find("at byte"), std::string::npos);
        }
    }
    web::Json v;
    std::string reason;
    // The raw string keeps the backslashes, so the reader itself has to decode the escapes. The
    // pair d83d, de00 makes one code point: 0x10000 + (0x3d << 10) + 0x200 = 0x1F600, four bytes
    // in UTF-8, while 00e9 becomes the two bytes c3 a9.
    const std::string text = R"("\u00e9\ud83d\ude00\n")";
    ASSERT_TRUE(web::readJson(text.data(), text.size(), v, reason));
    EXPECT_EQ(v.text, "\xc3\xa9\xf0\x9f\x98\x80\n");
}

TEST(WebJson, WritesStringsThatReadBack) {
    // Holds what a writer must treat with care: a quote, a backslash, a newline, a control byte
    // and a two-byte UTF-8 character. The reader refuses a bare 0x01 inside a string, so the read
    // below succeeds only if the writer escaped it.
    const std::string original = "a\"b\\c\n\x01\xc3\xa9";
    std::string json;
    // Appends to what the string already holds, so json starts empty to be a whole document. The
    // test fixes no spelling for the escapes, only that they read back.
    web::appendJsonString(json, original);
    web::Json v;
    std::string reason;
    ASSERT_TRUE(web::readJson(json.data(), json.size(), v, reason)) << reason;
    EXPECT_EQ(v.text, original);
}

// Separates three outcomes: a known operation, a well-formed one that isn't handled (Unknown), and
// a message that can't be used (Invalid). Ids must be whole and fit 32 bits: 1.5 is refused, and
// so is 4294967296, one more than the largest such number.
TEST(WebProtocol, ClientTextMessagesAreReadOrRefusedWithAReason) {
    struct Case {
        const char* text;
        web::ClientOp::Kind kind;
        const char* reasonPart;
    } cases[] = {
        {R"({"op":"subscribe","subscriptions":[{"id":3,"channelId":1},{"id":4,"channelId":2}]})",
         web::ClientOp::Subscribe, ""},
        {R"({"op":"unsubscribe","subscriptionIds":[3]})", web::ClientOp::Unsubscribe, ""},
        {R"({"op":"advertise","channels":[{"id":1,"topic":"/control","encoding":"json","schemaName":"c"}]})",
         web::ClientOp::Advertise, ""},
        {R"({"op":"unadvertise","channelIds":[1]})", web::ClientOp::Unadvertise, ""},
        {R"({"op":"getParameters","parameterNames":[]})", web::ClientOp::Unknown, ""},
        {"not json", web::ClientOp::Invalid, "not JSON"},
        {"[1]", web::ClientOp::Invalid, "not a JSON object"},
        {R"({"op":7})", web::ClientOp::Invalid, "no string \"op\""},
        {R"({"op":"subscribe"})", web::ClientOp::Invalid, "subscriptions"},
        {R"({"op":"subscribe","subscriptions":[{"id":1.5,"channelId":1}]})", web::ClientOp::Invalid, "whole"},
        {R"({"op":"subscribe","subscriptions":[{"id":4294967296,"channelId":1}]})", web::ClientOp::Invalid,
         "whole"},
        {R"({"op":"unsubscribe","subscriptionIds":["1"]})", web::ClientOp::Invalid, "whole numbers"},
        {R"({"op":"advertise","channels":[{"id":1}]})", web::ClientOp::Invalid, "topic"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const web::ClientOp op = web::readClientText(c.text, std::strlen(c.text));
        EXPECT_EQ(op.kind, c.kind);
        // An empty reasonPart is found in any string, so rows with "" check the kind alone.
        EXPECT_NE(op.reason.find(c.reasonPart), std::string::npos) << op.reason;
    }
    // The same message as the table's first row, read again because the table compares only the
    // kind and not the ids that were taken out.
    const char* text =
        R"({"op":"subscribe","subscriptions":[{"id":3,"channelId":1},{"id":4,"channelId":2}]})";
    const web::ClientOp op = web::readClientText(text, std::strlen(text));
    // Stops the test here on a wrong count, since the next lines index the second entry.
    ASSERT_EQ(op.subscriptions.size(), 2u);
    EXPECT_EQ(op.subscriptions[1].id, 4u);
    EXPECT_EQ(op.subscriptions[1].channelId, 2u);
}

TEST(WebProtocol, BinaryMessagesAndCommands) {
    // One opcode byte, four bytes of channel id with the lowest first, then the payload. 04 03 02
    // 01 therefore reads as 0x01020304, and 7 - 5 leaves the 2 payload bytes expected below.
    const std::uint8_t message[] = {0x01, 0x04, 0x03, 0x02, 0x01, '{', '}'};
    web::ClientMessage m;
    std::string reason;
    ASSERT_TRUE(web::readClientBinary(message, sizeof message, m, reason));
    EXPECT_EQ(m.channelId, 0x01020304u);
    EXPECT_EQ(m.size, 2u);
    // One byte short of a full header must be refused, even though the opcode is good.
    EXPECT_FALSE(web::readClientBinary(message, web::CLIENT_MESSAGE_HEADER_SIZE - 1, m, reason));
    // Long enough for opcode and id, so the opcode is the only ground for refusing it, and the
    // reason must name it.
    const std::uint8_t other[] = {0x02, 0, 0, 0, 0};
    EXPECT_FALSE(web::readClientBinary(other, sizeof other, m, reason));
    EXPECT_NE(reason.find("opcode 2"), std::string::npos);

    // On rows with ok false the command is only a filler and isn't compared. The step row shows
    // that outer spaces and extra members are tolerated; the "pause" row shows that a bare string
    // is not a command.
    struct Case {
        const char* payload;
        bool ok;
        web::Command command;
    } cases[] = {
        {R"({"command":"pause"})", true, web::Command::Pause},
        {R"({"command":"resume"})", true, web::Command::Resume},
        {R"( {"command":"step","extra":1} )", true, web::Command::Step},
        {R"({"command":"jump"})", false, web::Command::Pause},
        {R"({"command":1})", false, web::Command::Pause},
        {R"("pause")", false, web::Command::Pause},
        {"", false, web::Command::Pause},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // Set afresh for each row, so that no row can pass on the result of the one before it.
        web::Command got = web::Command::Pause;
        EXPECT_EQ(web::readCommand(reinterpret_cast<const std::uint8_t*>(c.payload), std::strlen(c.payload),
                                   got, reason),
                  c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.command);
        }
    }
}

// The order of the client's list decides: in the third line both known names are offered and the
// earlier one wins. Spaces around a name are ignored, the match is on the whole name, and an empty
// result means that none was found.
TEST(WebProtocol, SubprotocolIsTheFirstOfOursOffered) {
    EXPECT_EQ(web::chooseSubprotocol("foxglove.sdk.v1"), "foxglove.sdk.v1");
    EXPECT_EQ(web::chooseSubprotocol("foxglove.websocket.v1"), "foxglove.websocket.v1");
    EXPECT_EQ(web::chooseSubprotocol("x, foxglove.websocket.v1 ,foxglove.sdk.v1"), "foxglove.websocket.v1");
    EXPECT_EQ(web::chooseSubprotocol("foxglove.websocket.v2"), "");
    EXPECT_EQ(web::chooseSubprotocol(""), "");
}

TEST(WebProtocol, MessageDataHeaderIsLittleEndianAtItsOffsets) {
    std::uint8_t h[web::MESSAGE_DATA_HEADER_SIZE];
    // Every byte within each number differs, so a swapped or shifted byte shows up. The layout is
    // 1 + 4 + 8 = 13 bytes: 0x01, the first number from 0D up to 0A, then the second from 08 up to
    // 01.
    web::writeMessageDataHeader(h, 0x0A0B0C0Du, 0x0102030405060708ull);
    const std::uint8_t expected[] = {0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x08, 0x07,
                                     0x06, 0x05, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(0, std::memcmp(h, expected, sizeof expected));
}

TEST(WebChecks, HostMustNameThisServerWithItsPort) {
    struct Case {
        const char* host;
        const char* bind;
        unsigned port;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8080", "127.0.0.1", 8080, true},
        {"localhost:8080", "127.0.0.1", 8080, true},
        {"LocalHost:8080", "127.0.0.1", 8080, true},
        {"[::1]:8080", "127.0.0.1", 8080, true},
        {"127.0.0.2:8080", "127.0.0.1", 8080, true},
        {"127.0.0.1:8081", "127.0.0.1", 8080, false},
        {"localhost:08080", "127.0.0.1", 8080, false},
        {"127.0.0.1", "127.0.0.1", 8080, false},
        {"127.0.0.1", "127.0.0.1", 80, true},
        {"evil.example:8080", "127.0.0.1", 8080, false},
        {"localhost.evil.example:8080", "127.0.0.1", 8080, false},
        {"10.1.2.3:8080", "127.0.0.1", 8080, false},
        {"10.1.2.3:8080", "10.1.2.3", 8080, true},
        {"10.1.2.4:8080", "10.1.2.3", 8080, false},
        {"10.1.2.4:8080", "0.0.0.0", 8080, true},
        {"evil.example:8080", "0.0.0.0", 8080, false},
        {"", "127.0.0.1", 8080, false},
        {"127.0.0.1:", "127.0.0.1", 8080, false},
        {"127.0.0.1:80x", "127.0.0.1", 8080, false},
        {"127.0.0.1:999999", "127.0.0.1", 8080, false},
        {"[::1", "127.0.0.1", 8080, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " bound to " + c.bind);
        EXPECT_EQ(web::hostAllowed(c.host, c.bind, c.port), c.allowed);
    }
}

TEST(WebChecks, OriginMustBeThePagesOwnOrAllowed) {
    // One extra origin, so the rows can tell a listed origin from the page's own.
    const std::vector<std::string> allowed = {"http://viewer.example:8000"};
    // An empty origin passes, whereas the literal text "null" in the last row is an origin like
    // any other and is refused.
    EXPECT_TRUE(web::originAllowed("", "127.0.0.1:8080", allowed));
    EXPECT_TRUE(web::originAllowed("http://127.0.0.1:8080", "127.0.0.1:8080", allowed));
    // Scheme and host are compared without regard to case.
    EXPECT_TRUE(web::originAllowed("HTTP://LOCALHOST:8080", "localhost:8080", allowed));
    EXPECT_TRUE(web::originAllowed("http://viewer.example:8000", "127.0.0.1:8080", allowed));
    EXPECT_FALSE(web::originAllowed("http://evil.example", "127.0.0.1:8080", allowed));
    // Host and port alone don't suffice: this row differs from the page only in its port, the next
    // only in its scheme, and both are refused.
    EXPECT_FALSE(web::originAllowed("http://127.0.0.1:8081", "127.0.0.1:8080", allowed));
    EXPECT_FALSE(web::originAllowed("https://127.0.0.1:8080", "127.0.0.1:8080", allowed));
    EXPECT_FALSE(web::originAllowed("null", "127.0.0.1:8080", allowed));
}

}  // namespace
