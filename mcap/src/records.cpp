/*
 * Converts MCAP records between structs and their little-endian images. Each append function opens
 * a record with beginRecord(), writes its fields through Out and lets endRecord() fill in the
 * length, which is known only then. Each parse function walks the content with an In cursor in the
 * same field order and returns the cursor's ok, which stays false after the first read that does
 * not fit. Field order is thus kept in two places, and a change to one side must be made to the
 * other.
 */
#include "mcap/records.h"

#include <zlib.h>

#include <limits>

namespace quorel::mcap {

namespace {

// Appends little-endian fields to a byte vector.
struct Out {
    // Refers to the caller's vector and appends to its end, so earlier records in it stay
    // untouched.
    std::vector<std::uint8_t>& v;

    void u8(std::uint8_t x) { v.push_back(x); }
    void u16(std::uint16_t x) {
        for (int i = 0; i < 2; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    }
    void u32(std::uint32_t x) {
        for (int i = 0; i < 4; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    }
    void u64(std::uint64_t x) {
        for (int i = 0; i < 8; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
    }
    void bytes(const void* data, std::size_t n) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        v.insert(v.end(), p, p + n);
    }
    void string(const std::string& s) {
        u32(static_cast<std::uint32_t>(s.size()));
        bytes(s.data(), s.size());
    }
    // Writes a u32 placeholder and returns where it is, for patchLength().
    std::size_t lengthHere() {
        // Kept as an index and not a pointer, because later writes may reallocate the vector.
        const std::size_t at = v.size();
        u32(0);
        return at;
    }
    // Writes into the u32 at `at` the number of bytes written after it.
    void patchLength(std::size_t at) {
        // The 4 leaves out the length field itself: with the field at 10 and the vector now 30
        // long, 16 is written.
        const auto n = static_cast<std::uint32_t>(v.size() - at - 4);
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(n >> (8 * i));
    }
    void keyValues(const KeyValues& kv) {
        // The prefix counts bytes, not pairs: one pair "a", "b" takes 4 + 1 + 4 + 1, so it holds
        // 10.
        const std::size_t at = lengthHere();
        for (const auto& e : kv) {
            string(e.first);
            string(e.second);
        }
        patchLength(at);
    }
};

// Starts a record: opcode and a length to be patched by endRecord().
std::size_t beginRecord(std::vector<std::uint8_t>& v, Opcode op) {
    v.push_back(op);
    // The position of the length, just after the opcode; endRecord() needs exactly this value.
    const std::size_t at = v.size();
    v.resize(v.size() + 8);
    return at;
}

void endRecord(std::vector<std::uint8_t>& v, std::size_t at) {
    // Neither the opcode nor the length field counts. A Data End in an empty vector has at = 1 and
    // ends at size 13, giving a content length of 4.
    const std::uint64_t n = v.size() - at - 8;
    for (int i = 0; i < 8; ++i) v[at + i] = static_cast<std::uint8_t>(n >> (8 * i));
}

// Reads little-endian fields from a span; once a read runs past the end,
// every later read fails too and ok is false.
struct In {
    const std::uint8_t* p;
    std::size_t n;
    bool ok = true;

    explicit In(Bytes b) : p(b.data), n(b.size) {}

    bool take(std::size_t k) {
        // Compares with the bytes left instead of advancing first, so a huge k cannot overflow the
        // pointer.
        if (!ok || k > n) return ok = false;
        return true;
    }
    std::uint64_t le(std::size_t k) {
        // A failed read gives 0 and leaves the cursor where it is, which lets the parse functions
        // read all fields in a row and test ok once at the end.
        if (!take(k)) return 0;
        std::uint64_t x = 0;
        for (std::size_t i = 0; i < k; ++i) x |= static_cast<std::uint64_t>(p[i]) << (8 * i);
        p += k;
        n -= k;
        return x;
    }
    std::uint8_t u8() { return static_cast<std::uint8_t>(le(1)); }
    std::uint16_t u16() { return static_cast<std::uint16_t>(le(2)); }
    std::uint32_t u32() { return static_cast<std::uint32_t>(le(4)); }
    std::uint64_t u64() { return le(8); }
    Bytes span(std::uint64_t k) {
        // Compared as 64 bits before the cast, so that a large length is not cut down to a small
        // one where size_t is narrower.
        if (k > n) {
            ok = false;
            return {};
        }
        // k may fit and still be refused here, when an earlier read has failed; a length that
        // could not be read arrives as 0 and ends this way.
        if (!take(static_cast<std::size_t>(k))) return {};
        Bytes b{p, static_cast<std::size_t>(k)};
        p += k;
        n -= static_cast<std::size_t>(k);
        return b;
    }
    std::string string() {
        const Bytes b = span(u32());
        // Copies the bytes, so parsed strings outlive the content, unlike the Bytes spans.
        return ok ? std::string(reinterpret_cast<const char*>(b.data), b.size) : std::string();
    }
    // A u32-length-prefixed run of entries, each read by `entry` from a
    // cursor over the run; fails when an entry runs past the run.
    template <typename F>
    void entries(F entry) {
        const Bytes run = span(u32());
        if (!ok) return;
        // The inner cursor keeps entries from reading into the fields after the run, while the
        // outer one already stands behind it. Each call of `entry` must consume bytes or fail, or
        // the loop would not end. An empty run is valid; 25 bytes of 10-byte entries fail at the
        // third.
        In inner(run);
        while (inner.ok && inner.n > 0) entry(inner);
        if (!inner.ok) ok = false;
    }
    KeyValues keyValues() {
        KeyValues kv;
        entries([&](In& in) {
            std::string k = in.string();
            std::string v = in.string();
            // A pair cut off halfway is not kept.
            if (in.ok) kv.emplace_back(std::move(k), std::move(v));
        });
        return kv;
    }
};

}  // namespace

// Runs zlib's function in steps because its length is a uInt, which may be narrower than size_t.
// The result of one call can be passed into the next, so data in pieces gives the same value as in
// one run; size 0 returns crc unchanged.
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const Bytef*>(data);
    uLong c = crc;
    while (size > 0) {
        const uInt step = size > std::numeric_limits<uInt>::max() ? std::numeric_limits<uInt>::max()
                                                                  : static_cast<uInt>(size);
        // The leading :: picks zlib's function; without it the name would mean this one.
        c = ::crc32(c, p, step);
        p += step;
        size -= step;
    }
    return static_cast<std::uint32_t>(c);
}

void appendHeader(std::vector<std::uint8_t>& v, const Header& r) {
    const std::size_t at = beginRecord(v, OP_HEADER);
    Out o{v};
    o.string(r.profile);
    o.string(r.library);
    endRecord(v, at);
}

// 8 + 8 + 4 bytes make the 20 of FOOTER_CONTENT_SIZE, so the whole record takes 29.
void appendFooter(std::vector<std::uint8_t>& v, const Footer& r) {
    const std::size_t at = beginRecord(v, OP_FOOTER);
    Out o{v};
    o.u64(r.summaryStart);
    o.u64(r.summaryOffsetStart);
    o.u32(r.summaryCrc);
    endRecord(v, at);
}

void appendSchema(std::vector<std::uint8_t>& v, const Schema& r) {
    const std::size_t at = beginRecord(v, OP_SCHEMA);
    Out o{v};
    o.u16(r.id);
    o.string(r.name);
    o.string(r.encoding);
    o.string(r.data);
    endRecord(v, at);
}

void appendChannel(std::vector<std::uint8_t>& v, const Channel& r) {
    const std::size_t at = beginRecord(v, OP_CHANNEL);
    Out o{v};
    o.u16(r.id);
    o.u16(r.schemaId);
    o.string(r.topic);
    o.string(r.messageEncoding);
    o.keyValues(r.metadata);
    endRecord(v, at);
}

void appendMessage(std::vector<std::uint8_t>& v, const Message& r) {
    const std::size_t at = beginRecord(v, OP_MESSAGE);
    Out o{v};
    o.u16(r.channelId);
    o.u32(r.sequence);
    o.u64(r.logTime);
    o.u64(r.publishTime);
    // The data carry no length of their own: they run to the end of the record. 100 bytes of data
    // after 22 bytes of fields make a content of 122.
    o.bytes(r.data.data, r.data.size);
    endRecord(v, at);
}

// Writes r.records as they are. The caller compresses them beforehand and sets compression,
// uncompressedSize and uncompressedCrc to match.
void appendChunk(std::vector<std::uint8_t>& v, const Chunk& r) {
    const std::size_t at = beginRecord(v, OP_CHUNK);
    Out o{v};
    o.u64(r.messageStartTime);
    o.u64(r.messageEndTime);
    o.u64(r.uncompressedSize);
    o.u32(r.uncompressedCrc);
    o.string(r.compression);
    // A u64 length, where strings have a u32 one.
    o.u64(r.records.size);
    o.bytes(r.records.data, r.records.size);
    endRecord(v, at);
}

void appendMessageIndex(std::vector<std::uint8_t>& v, const MessageIndex& r) {
    const std::size_t at = beginRecord(v, OP_MESSAGE_INDEX);
    Out o{v};
    o.u16(r.channelId);
    // Entries have a fixed size, two u64 each, so the byte length is known up front: 3 entries
    // give 48.
    o.u32(static_cast<std::uint32_t>(r.entries.size() * 16));
    for (const auto& e : r.entries) {
        o.u64(e.first);
        o.u64(e.second);
    }
    endRecord(v, at);
}

void appendChunkIndex(std::vector<std::uint8_t>& v, const ChunkIndex& r) {
    const std::size_t at = beginRecord(v, OP_CHUNK_INDEX);
    Out o{v};
    o.u64(r.messageStartTime);
    o.u64(r.messageEndTime);
    o.u64(r.chunkStartOffset);
    o.u64(r.chunkLength);
    // Each entry is a u16 and a u64, 10 bytes; the factor must follow the fields written in the
    // loop.
    o.u32(static_cast<std::uint32_t>(r.messageIndexOffsets.size() * 10));
    for (const auto& e : r.messageIndexOffsets) {
        o.u16(e.first);
        o.u64(e.second);
    }
    o.u64(r.messageIndexLength);
    o.string(r.compression);
    o.u64(r.compressedSize);
    o.u64(r.uncompressedSize);
    endRecord(v, at);
}

void appendAttachment(std::vector<std::uint8_t>& v, const Attachment& r) {
    const std::size_t at = beginRecord(v, OP_ATTACHMENT);
    Out o{v};
    o.u64(r.logTime);
    o.u64(r.createTime);
    o.string(r.name);
    o.string(r.mediaType);
    o.u64(r.data.size);
    o.bytes(r.data.data, r.data.size);
    // The CRC starts after the record's length field, which is still zero at this point, and
    // covers everything from logTime to the end of the data. It has to be taken once those are
    // written and before its own four bytes are added.
    const std::size_t content = at + 8;
    o.u32(crc32(0, v.data() + content, v.size() - content));
    endRecord(v, at);
}

void appendAttachmentIndex(std::vector<std::uint8_t>& v, const AttachmentIndex& r) {
    const std::size_t at = beginRecord(v, OP_ATTACHMENT_INDEX);
    Out o{v};
    o.u64(r.offset);
    o.u64(r.length);
    o.u64(r.logTime);
    o.u64(r.createTime);
    o.u64(r.dataSize);
    o.string(r.name);
    o.string(r.mediaType);
    endRecord(v, at);
}

void appendMetadata(std::vector<std::uint8_t>& v, const Metadata& r) {
    const std::size_t at = beginRecord(v, OP_METADATA);
    Out o{v};
    o.string(r.name);
    o.keyValues(r.metadata);
    endRecord(v, at);
}

void appendMetadataIndex(std::vector<std::uint8_t>& v, const MetadataIndex& r) {
    const std::size_t at = beginRecord(v, OP_METADATA_INDEX);
    Out o{v};
    o.u64(r.offset);
    o.u64(r.length);
    o.string(r.name);
    endRecord(v, at);
}

void appendStatistics(std::vector<std::uint8_t>& v, const Statistics& r) {
    const std::size_t at = beginRecord(v, OP_STATISTICS);
    Out o{v};
    o.u64(r.messageCount);
    o.u16(r.schemaCount);
    o.u32(r.channelCount);
    o.u32(r.attachmentCount);
    o.u32(r.metadataCount);
    o.u32(r.chunkCount);
    o.u64(r.messageStartTime);
    o.u64(r.messageEndTime);
    // Again a byte length and not a count: 5 channels give 50.
    o.u32(static_cast<std::uint32_t>(r.channelMessageCounts.size() * 10));
    for (const auto& e : r.channelMessageCounts) {
        o.u16(e.first);
        o.u64(e.second);
    }
    endRecord(v, at);
}

void appendSummaryOffset(std::vector<std::uint8_t>& v, const SummaryOffset& r) {
    const std::size_t at = beginRecord(v, OP_SUMMARY_OFFSET);
    Out o{v};
    o.u8(r.groupOpcode);
    o.u64(r.groupStart);
    o.u64(r.groupLength);
    endRecord(v, at);
}

void appendDataEnd(std::vector<std::uint8_t>& v, const DataEnd& r) {
    const std::size_t at = beginRecord(v, OP_DATA_END);
    Out o{v};
    o.u32(r.dataSectionCrc);
    endRecord(v, at);
}

// On failure r is left partly filled, with zeros and empty strings from the field that failed
// onwards, so callers should use it only after true. The other parse functions work through the
// same cursor.
bool parseHeader(Bytes content, Header& r) {
    In in(content);
    r.profile = in.string();
    r.library = in.string();
    return in.ok;
}

bool parseFooter(Bytes content, Footer& r) {
    In in(content);
    r.summaryStart = in.u64();
    r.summaryOffsetStart = in.u64();
    r.summaryCrc = in.u32();
    return in.ok;
}

bool parseSchema(Bytes content, Schema& r) {
    In in(content);
    r.id = in.u16();
    r.name = in.string();
    r.encoding = in.string();
    r.data = in.string();
    return in.ok;
}

bool parseChannel(Bytes content, Channel& r) {
    In in(content);
    r.id = in.u16();
    r.schemaId = in.u16();
    r.topic = in.string();
    r.messageEncoding = in.string();
    r.metadata = in.keyValues();
    return in.ok;
}

bool parseMessage(Bytes content, Message& r) {
    In in(content);
    r.channelId = in.u16();
    r.sequence = in.u32();
    r.logTime = in.u64();
    r.publishTime = in.u64();
    // Tested before the rest is taken as data, since a failed read leaves the cursor on bytes that
    // belong to the fields.
    if (!in.ok) return false;
    r.data = {in.p, in.n};
    return true;
}

bool parseChunk(Bytes content, Chunk& r) {
    In in(content);
    r.messageStartTime = in.u64();
    r.messageEndTime = in.u64();
    r.uncompressedSize = in.u64();
    r.uncompressedCrc = in.u32();
    r.compression = in.string();
    // Only bounds the span by the content. Whether the records match compression, uncompressedSize
    // and the CRC is left to the caller, as in StreamReader::openChunk().
    r.records = in.span(in.u64());
    return in.ok;
}

bool parseMessageIndex(Bytes content, MessageIndex& r) {
    In in(content);
    r.channelId = in.u16();
    // Cleared because the entries are appended; an r used again would otherwise keep those of the
    // record before.
    r.entries.clear();
    in.entries([&](In& e) {
        const std::uint64_t t = e.u64();
        const std::uint64_t off = e.u64();
        if (e.ok) r.entries.emplace_back(t, off);
    });
    return in.ok;
}

bool parseChunkIndex(Bytes content, ChunkIndex& r) {
    In in(content);
    r.messageStartTime = in.u64();
    r.messageEndTime = in.u64();
    r.chunkStartOffset = in.u64();
    r.chunkLength = in.u64();
    r.messageIndexOffsets.clear();
    in.entries([&](In& e) {
        const std::uint16_t id = e.u16();
        const std::uint64_t off = e.u64();
        if (e.ok) r.messageIndexOffsets.emplace_back(id, off);
    });
    // The cursor stands after the whole run of offsets here, so the fields that follow line up
    // whatever the number of entries.
    r.messageIndexLength = in.u64();
    r.compression = in.string();
    r.compressedSize = in.u64();
    r.uncompressedSize = in.u64();
    return in.ok;
}

bool parseAttachment(Bytes content, Attachment& r) {
    In in(content);
    r.logTime = in.u64();
    r.createTime = in.u64();
    r.name = in.string();
    r.mediaType = in.string();
    r.data = in.span(in.u64());
    // Must be taken before the crc is read. With a content of 60 bytes and 4 left, 56 are covered.
    // The CRC is not compared here: a caller can run crc32() over that many bytes from the start
    // of the content and compare it with r.crc.
    r.crcCovered = content.size - in.n;
    r.crc = in.u32();
    return in.ok;
}

bool parseAttachmentIndex(Bytes content, AttachmentIndex& r) {
    In in(content);
    r.offset = in.u64();
    r.length = in.u64();
    r.logTime = in.u64();
    r.createTime = in.u64();
    r.dataSize = in.u64();
    r.name = in.string();
    r.mediaType = in.string();
    return in.ok;
}

bool parseMetadata(Bytes content, Metadata& r) {
    In in(content);
    r.name = in.string();
    r.metadata = in.keyValues();
    return in.ok;
}

bool parseMetadataIndex(Bytes content, MetadataIndex& r) {
    In in(content);
    r.offset = in.u64();
    r.length = in.u64();
    r.name = in.string();
    return in.ok;
}

bool parseStatistics(Bytes content, Statistics& r) {
    In in(content);
    r.messageCount = in.u64();
    r.schemaCount = in.u16();
    r.channelCount = in.u32();
    r.attachmentCount = in.u32();
    r.metadataCount = in.u32();
    r.chunkCount = in.u32();
    r.messageStartTime = in.u64();
    r.messageEndTime = in.u64();
    r.channelMessageCounts.clear();
    // Channels are kept in the order stored, and an id that appears twice gives two entries.
    in.entries([&](In& e) {
        const std::uint16_t id = e.u16();
        const std::uint64_t n = e.u64();
        if (e.ok) r.channelMessageCounts.emplace_back(id, n);
    });
    return in.ok;
}

bool parseSummaryOffset(Bytes content, SummaryOffset& r) {
    In in(content);
    // Taken as a plain byte, with no check that it is a known Opcode.
    r.groupOpcode = in.u8();
    r.groupStart = in.u64();
    r.groupLength = in.u64();
    return in.ok;
}

bool parseDataEnd(Bytes content, DataEnd& r) {
    In in(content);
    r.dataSectionCrc = in.u32();
    return in.ok;
}

}  // namespace quorel::mcap
