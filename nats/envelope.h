// The envelope of every message published for a world, and the pieces a
// body too large for one message is sent in.
//
// A message is a 40-byte header, little-endian, then bytes of a body:
//   offset size
//     0     4   magic "QRLN"
//     4     2   codec version of the body (u16, at least 1)
//     6     1   kind (Kind)
//     7     1   flags, 0
//     8     8   sequence number (u64)
//    16     8   simulated time in seconds (IEEE-754 binary64, finite, >= 0)
//    24     4   index of this piece (u32, from 0)
//    28     4   count of pieces (u32, at least 1)
//    32     4   offset of this piece's bytes in the body (u32)
//    36     4   length of the whole body (u32)
//    40     .   the piece's bytes: the rest of the message
// A body that fits goes as one piece (index 0, count 1). Larger ones go as
// numbered pieces in order, each filling the server's announced maximum
// payload but the last, all with the same header fields but the piece's own
// index and offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorel::nats {

constexpr std::size_t HEADER_SIZE = 40;

// The codec version this build writes and reads (the newest it knows).
constexpr std::uint16_t CODEC_VERSION = 1;

// Largest body a reader accepts by default, in bytes.
constexpr std::size_t DEFAULT_MAX_BODY = 256u << 20;

enum class Kind : std::uint8_t {
    FRAME = 1,     // changes since the previous frame
    KEYFRAME = 2,  // the whole state
    MESHES = 3,    // the meshes the state refers to
    SCENE = 4,     // the scene's description
};

// What a header says, piece fields aside.
struct Envelope {
    std::uint16_t version = CODEC_VERSION;
    Kind kind = Kind::FRAME;
    std::uint64_t sequence = 0;
    double simulatedTime = 0;  // seconds
};

// One message's header as read.
struct PieceHeader {
    Envelope envelope;
    std::uint32_t index = 0;
    std::uint32_t count = 1;
    std::uint32_t offset = 0;
    std::uint32_t total = 0;
};

// Writes the header of `h` at out[0..HEADER_SIZE).
void writeHeader(const PieceHeader& h, std::uint8_t* out);

// Reads the header of a message of `size` bytes at `data`. Fails, with
// `why` saying what is wrong (a message shorter than a header, another
// magic, a codec version newer than `newestVersion`, an unknown kind,
// flags set, a time not finite or negative, piece fields that contradict
// each other or the bytes there), leaving `out` unspecified. The piece's
// bytes are data[HEADER_SIZE..size).
bool readHeader(const std::uint8_t* data, std::size_t size, std::uint16_t newestVersion, PieceHeader& out,
                std::string& why);

// The messages that carry `body` with envelope `e`, each at most
// maxPayload bytes. Fails (false, `why` set, `out` emptied) when maxPayload
// leaves no room after the header or the body is longer than 2^32 - 1 bytes.
bool split(const Envelope& e, const std::uint8_t* body, std::size_t size, std::size_t maxPayload,
           std::vector<std::string>& out, std::string& why);

// Bodies rebuilt from the messages of one subject, in the order they came.
// Memory is bounded: a body longer than maxBody is refused before any of it
// is kept, and at most one body is kept at a time, grown only by bytes
// really received. A set of pieces is abandoned when a newer one starts or
// one of its pieces is missing (the next piece is not the one expected);
// its later pieces are then skipped.
class Reassembler {
  public:
    enum Outcome {
        COMPLETE,  // body() and envelope() hold a whole body
        PENDING,   // a piece kept, more to come
        SKIPPED,   // a piece of a set abandoned or never begun
        REFUSED,   // not a message this reader takes: reason() says why
    };

    explicit Reassembler(std::size_t maxBody = DEFAULT_MAX_BODY, std::uint16_t newestVersion = CODEC_VERSION);

    // Takes one message. body() and envelope() stay valid until the next call.
    Outcome add(const std::uint8_t* data, std::size_t size);

    const Envelope& envelope() const { return current_.envelope; }
    const std::string& body() const { return body_; }
    // Why the last message was refused or skipped, or a set abandoned.
    const std::string& reason() const { return reason_; }

    // Sets abandoned before their last piece, and messages refused.
    std::uint64_t abandoned() const { return abandoned_; }
    std::uint64_t refused() const { return refused_; }

  private:
    void abandon(std::string why);

    std::size_t maxBody_;
    std::uint16_t newestVersion_;
    bool open_ = false;  // a set begun and not complete
    PieceHeader current_;
    std::string body_;
    std::string reason_;
    std::uint64_t abandoned_ = 0;
    std::uint64_t refused_ = 0;
};

}  // namespace quorel::nats
