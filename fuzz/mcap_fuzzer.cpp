// The MCAP reader, fed the input as a file cut into pieces: the first byte
// picks the piece size (1 to 256), the rest is the file. Every record handed
// out goes through its typed parser. The same file fed whole must give the
// same records, so that how input arrives never changes what is read.
#include <mcap/reader.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace quorel;

namespace {

// One record handed out, as its opcode and content.
using Seen = std::vector<std::string>;

// The parsed values are dropped and a refused parse is no failure: the point is to run each parser
// on whatever bytes the reader hands out. Opcodes without a case here are passed over.
void parseTyped(const mcap::RecordView& v) {
    switch (v.opcode) {
        case mcap::OP_HEADER: {
            mcap::Header r;
            mcap::parseHeader(v.content, r);
            break;
        }
        case mcap::OP_FOOTER: {
            mcap::Footer r;
            mcap::parseFooter(v.content, r);
            break;
        }
        case mcap::OP_SCHEMA: {
            mcap::Schema r;
            mcap::parseSchema(v.content, r);
            break;
        }
        case mcap::OP_CHANNEL: {
            mcap::Channel r;
            mcap::parseChannel(v.content, r);
            break;
        }
        case mcap::OP_MESSAGE: {
            mcap::Message r;
            // A payload longer than the record content it was parsed from would reach past that
            // content. The size means something only once the parse has succeeded.
            if (mcap::parseMessage(v.content, r) && r.data.size > v.content.size) std::abort();
            break;
        }
        case mcap::OP_MESSAGE_INDEX: {
            mcap::MessageIndex r;
            mcap::parseMessageIndex(v.content, r);
            break;
        }
        case mcap::OP_CHUNK_INDEX: {
            mcap::ChunkIndex r;
            mcap::parseChunkIndex(v.content, r);
            break;
        }
        case mcap::OP_ATTACHMENT: {
            mcap::Attachment r;
            // The checksum's value is unused; computing it reads the first crcCovered bytes of the
            // content, so a count running past the end can show up as a bad read.
            if (mcap::parseAttachment(v.content, r)) mcap::crc32(0, v.content.data, r.crcCovered);
            break;
        }
        case mcap::OP_ATTACHMENT_INDEX: {
            mcap::AttachmentIndex r;
            mcap::parseAttachmentIndex(v.content, r);
            break;
        }
        case mcap::OP_STATISTICS: {
            mcap::Statistics r;
            mcap::parseStatistics(v.content, r);
            break;
        }
        case mcap::OP_METADATA: {
            mcap::Metadata r;
            mcap::parseMetadata(v.content, r);
            break;
        }
        case mcap::OP_METADATA_INDEX: {
            mcap::MetadataIndex r;
            mcap::parseMetadataIndex(v.content, r);
            break;
        }
        case mcap::OP_SUMMARY_OFFSET: {
            mcap::SummaryOffset r;
            mcap::parseSummaryOffset(v.content, r);
            break;
        }
        case mcap::OP_DATA_END: {
            mcap::DataEnd r;
            mcap::parseDataEnd(v.content, r);
            break;
        }
        default:
            break;
    }
}

// Runs one reader to its end and flattens all it gives into strings, so that two runs compare with
// a plain !=. `piece` must be at least 1, or the loop would append nothing forever.
Seen readInPieces(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    mcap::ReaderLimits limits;
    // 16 MiB, so that a small input declaring a huge chunk is held to a bound.
    limits.maxChunkBytes = 1 << 24;
    mcap::StreamReader reader(limits);
    reader.setFileSize(size);
    Seen seen;
    std::size_t fed = 0;
    mcap::RecordView v;
    for (;;) {
        const mcap::ReadStatus s = reader.next(v);
        if (s == mcap::ReadStatus::NeedMore) {
            // With the input used up, only finish() can move the reader on; the loop ends once
            // next() stops answering NeedMore.
            if (fed == size) {
                reader.finish();
                continue;
            }
            // The last piece may be shorter: 10 bytes in pieces of 4 go in as 4, 4 and 2.
            const std::size_t n = std::min(piece, size - fed);
            reader.append(data + fed, n);
            fed += n;
            continue;
        }
        if (s != mcap::ReadStatus::Record) {
            // The final status and fault text are compared too, so both runs must also end alike.
            seen.push_back("end " + std::to_string(static_cast<int>(s)) + " " + reader.fault());
            break;
        }
        parseTyped(v);
        // The content is copied with its explicit length, which keeps zero bytes and leaves the
        // entry independent of the reader's later calls.
        seen.push_back(std::to_string(v.opcode) + " " + std::to_string(v.offset) + " " +
                       std::to_string(v.offsetInChunk) + " " +
                       std::string(reinterpret_cast<const char*>(v.content.data), v.content.size));
    }
    for (const std::string& n : reader.notes()) seen.push_back(n);
    return seen;
}

// Reads as a replay does: records it does not need skipped by seeking
// (fed from inputOffset()), records and chunks bounded, and chunk starts
// told (here every offset of the input holding a chunk's opcode, after
// the magic, as a lying index would). Must end, within the input.
void readSeeking(const std::uint8_t* data, std::size_t size, std::size_t piece) {
    mcap::ReaderLimits limits;
    limits.maxChunkBytes = 1 << 20;
    limits.maxRecordBytes = 1 << 21;
    limits.skipUnneeded = true;
    mcap::StreamReader reader(limits);
    reader.setFileSize(size);
    std::vector<std::uint64_t> starts;
    for (std::size_t i = mcap::MAGIC_SIZE; i < size && starts.size() < 64; ++i)
        if (data[i] == mcap::OP_CHUNK) starts.push_back(i);
    reader.setChunkStarts(starts);
    mcap::RecordView v;
    for (std::size_t steps = 0;; ++steps) {
        if (steps > 4 * size + 1000) std::abort();  // no progress
        const mcap::ReadStatus s = reader.next(v);
        if (s == mcap::ReadStatus::NeedMore) {
            const std::uint64_t at = reader.inputOffset();
            if (at >= size) {
                reader.finish();
                continue;
            }
            reader.append(data + at, std::min<std::size_t>(piece, size - static_cast<std::size_t>(at)));
            continue;
        }
        if (s != mcap::ReadStatus::Record) break;
        if (v.content.size > size) std::abort();  // nothing past the input
        parseTyped(v);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
    const Seen pieces = readInPieces(data + 1, size - 1, piece);
    const Seen whole = readInPieces(data + 1, size - 1, size);
    if (pieces != whole) std::abort();
    readSeeking(data + 1, size - 1, piece);
    return 0;
}
