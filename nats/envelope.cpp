/*
 * Cuts a body into messages, each a fixed little-endian header plus a slice of the body, and
 * builds the body again from them. When sending, split computes the slices and writeHeader stamps
 * each one. When receiving, Reassembler::add passes a message through readHeader, then appends its
 * bytes to the single body it holds. readHeader judges a message by itself and add judges it
 * against the piece before, so pieces must be fed in the order split made them.
 */
#include "envelope.h"

#include <cmath>
#include <cstring>

namespace quorel::nats {

namespace {

constexpr std::uint8_t MAGIC[4] = {'Q', 'R', 'L', 'N'};

void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t* p, std::uint32_t v) {
    // Shifting the value, rather than copying its memory, gives the same bytes on any host:
    // 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

void put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

std::uint32_t get32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

std::uint64_t get64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool knownKind(std::uint8_t k) {
    return k >= 1 && k <= 4;
}

}  // namespace

// Checks nothing: `out` needs room for HEADER_SIZE bytes, and a version 0 or a NaN time is written
// as it stands, for readHeader to refuse. The offsets must stay in step with those in readHeader.
void writeHeader(const PieceHeader& h, std::uint8_t* out) {
    std::memcpy(out, MAGIC, 4);
    put16(out + 4, h.envelope.version);
    out[6] = static_cast<std::uint8_t>(h.envelope.kind);
    out[7] = 0;
    put64(out + 8, h.envelope.sequence);
    std::uint64_t bits;
    std::memcpy(&bits, &h.envelope.simulatedTime, 8);
    put64(out + 16, bits);
    put32(out + 24, h.index);
    put32(out + 28, h.count);
    put32(out + 32, h.offset);
    put32(out + 36, h.total);
}

bool readHeader(const std::uint8_t* data, std::size_t size, std::uint16_t newestVersion, PieceHeader& out,
                std::string& why) {
    // Has to come first: the reads at fixed offsets below rely on it, and size - HEADER_SIZE would
    // wrap around for a shorter message.
    if (size < HEADER_SIZE) {
        why = "message of " + std::to_string(size) + " bytes, shorter than its " +
              std::to_string(HEADER_SIZE) + "-byte header";
        return false;
    }
    if (std::memcmp(data, MAGIC, 4) != 0) {
        why = "not a quorel message (another magic)";
        return false;
    }
    const std::uint16_t version = get16(data + 4);
    if (version == 0) {
        why = "codec version 0 is not a version";
        return false;
    }
    // Versions from 1 up to newestVersion pass, so the body may be in an older codec than the
    // newest one.
    if (version > newestVersion) {
        why = "codec version " + std::to_string(version) + " is newer than this reader's " +
              std::to_string(newestVersion) + ": update this program to read it";
        return false;
    }
    if (!knownKind(data[6])) {
        why = "unknown kind " + std::to_string(data[6]);
        return false;
    }
    if (data[7] != 0) {
        why = "flags " + std::to_string(data[7]) + " set (none are defined)";
        return false;
    }
    const std::uint64_t bits = get64(data + 16);
    double time;
    std::memcpy(&time, &bits, 8);
    // Besides being meaningless as a time, a NaN never equals itself, so add would take two pieces
    // of one set for different sets.
    if (!std::isfinite(time) || time < 0) {
        why = "simulated time not a finite number of seconds from 0";
        return false;
    }
    out.envelope.version = version;
    out.envelope.kind = static_cast<Kind>(data[6]);
    out.envelope.sequence = get64(data + 8);
    out.envelope.simulatedTime = time;
    out.index = get32(data + 24);
    out.count = get32(data + 28);
    out.offset = get32(data + 32);
    out.total = get32(data + 36);
    const std::uint64_t bytes = size - HEADER_SIZE;
    // Summed in 64 bits: in 32, an offset of 4294967295 plus 10 bytes would wrap to 9 and pass the
    // check against the total.
    const std::uint64_t end = std::uint64_t{out.offset} + bytes;
    if (out.count == 0 || out.index >= out.count) {
        why = "piece " + std::to_string(out.index) + " of " + std::to_string(out.count);
        return false;
    }
    // Each piece of a non-empty body carries at least one byte, so 4 pieces for 3 bytes cannot be
    // right. An empty body has exactly one piece.
    if (out.count > (out.total > 0 ? out.total : 1)) {
        why = std::to_string(out.count) + " pieces for a body of " + std::to_string(out.total) + " bytes";
        return false;
    }
    if (end > out.total) {
        why = "piece of " + std::to_string(bytes) + " bytes at " + std::to_string(out.offset) +
              " past the body's " + std::to_string(out.total);
        return false;
    }
    if (out.total > 0 && bytes == 0) {
        why = "empty piece of a body of " + std::to_string(out.total) + " bytes";
        return false;
    }
    if (out.index == 0 && out.offset != 0) {
        why = "first piece at " + std::to_string(out.offset) + ", not 0";
        return false;
    }
    // index is below count by now, so index + 1 cannot overflow.
    if (out.index + 1 == out.count && end != out.total) {
        why = "last piece ends at " + std::to_string(end) + ", not at the body's end " +
              std::to_string(out.total);
        return false;
    }
    return true;
}

bool split(const Envelope& e, const std::uint8_t* body, std::size_t size, std::size_t maxPayload,
           std::vector<std::string>& out, std::string& why) {
    out.clear();
    if (maxPayload <= HEADER_SIZE) {
        why = "a maximum payload of " + std::to_string(maxPayload) + " bytes leaves no room after the " +
              std::to_string(HEADER_SIZE) + "-byte header";
        return false;
    }
    if (size > UINT32_MAX) {
        why = "a body of " + std::to_string(size) + " bytes: at most " + std::to_string(UINT32_MAX);
        return false;
    }
    const std::size_t room = maxPayload - HEADER_SIZE;
    // Rounds up. With maxPayload 100 the room is 60, so a body of 130 bytes gives (130 + 59) / 60
    // = 3 pieces, at 0, 60 and 120, the last of 10 bytes. An empty body still gets one message, so
    // that its envelope is sent.
    const std::size_t count = size == 0 ? 1 : (size + room - 1) / room;
    PieceHeader h;
    h.envelope = e;
    h.count = static_cast<std::uint32_t>(count);
    h.total = static_cast<std::uint32_t>(size);
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = i * room;
        const std::size_t n = std::min(room, size - at);
        h.index = static_cast<std::uint32_t>(i);
        h.offset = static_cast<std::uint32_t>(at);
        std::string m(HEADER_SIZE + n, '\0');
        writeHeader(h, reinterpret_cast<std::uint8_t*>(&m[0]));
        // Skipped for an empty body, whose pointer may be null.
        if (n) std::memcpy(&m[HEADER_SIZE], body + at, n);
        out.push_back(std::move(m));
    }
    return true;
}

Reassembler::Reassembler(std::size_t maxBody, std::uint16_t newestVersion)
    : maxBody_(maxBody), newestVersion_(newestVersion) {}

// Drops the open set and its bytes, asking the string to give its memory back too. It does not end
// the call to add, which goes on to judge the message that caused it.
void Reassembler::abandon(std::string why) {
    ++abandoned_;
    open_ = false;
    body_.clear();
    body_.shrink_to_fit();
    reason_ = std::move(why);
}

Reassembler::Outcome Reassembler::add(const std::uint8_t* data, std::size_t size) {
    PieceHeader h;
    std::string why;
    // A refused message returns before the open set is touched, so a stray one between two pieces
    // does not break the set.
    if (!readHeader(data, size, newestVersion_, h, why)) {
        ++refused_;
        reason_ = std::move(why);
        return REFUSED;
    }
    if (h.total > maxBody_) {
        ++refused_;
        reason_ = "a body of " + std::to_string(h.total) + " bytes: at most " + std::to_string(maxBody_);
        return REFUSED;
    }
    const std::uint8_t* bytes = data + HEADER_SIZE;
    const std::size_t n = size - HEADER_SIZE;
    if (open_) {
        const bool same = h.envelope.sequence == current_.envelope.sequence &&
                          h.envelope.kind == current_.envelope.kind &&
                          h.envelope.version == current_.envelope.version &&
                          h.envelope.simulatedTime == current_.envelope.simulatedTime &&
                          h.count == current_.count && h.total == current_.total;
        // A repeated piece breaks the set as a gap does: with piece 1 held, a second piece 1 is
        // not the expected 2, so the set is abandoned and that message is skipped below. `same`
        // only chooses the wording.
        if (!same || h.index != current_.index + 1 || h.offset != body_.size()) {
            abandon(same ? "piece " + std::to_string(current_.index + 1) + " of " +
                               std::to_string(current_.count) + " of sequence " +
                               std::to_string(current_.envelope.sequence) + " missing"
                         : "pieces of sequence " + std::to_string(current_.envelope.sequence) +
                               " abandoned for a newer set");
        }
    }
    // Also reached right after an abandon, so a first piece that cut off the old set begins its
    // own in the same call.
    if (!open_) {
        if (h.index != 0) {
            reason_ = "piece " + std::to_string(h.index) + " of " + std::to_string(h.count) +
                      " of sequence " + std::to_string(h.envelope.sequence) + " without the pieces before it";
            return SKIPPED;
        }
        body_.clear();
        if (h.count == 1) {
            current_ = h;
            body_.assign(reinterpret_cast<const char*>(bytes), n);
            return COMPLETE;
        }
        open_ = true;
    }
    current_ = h;
    body_.append(reinterpret_cast<const char*>(bytes), n);
    if (h.index + 1 < h.count) return PENDING;
    // Each piece started where the body ended and the last one ends at the total, so the body now
    // has exactly h.total bytes. It stays in body_ for the caller until a later message replaces
    // it.
    open_ = false;
    return COMPLETE;
}

}  // namespace quorel::nats
