// The records of the MCAP container format: opcodes, fields, and their
// little-endian images. Writing appends a record's image to a byte vector;
// parsing reads a record's content from a span whose every length is
// checked against the bytes really there, and never allocates from a
// length before that check.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace quorel::mcap {

// The eight bytes at both ends of a file: 0x89 "MCAP" '0' CR LF.
constexpr std::uint8_t MAGIC[8] = {0x89, 'M', 'C', 'A', 'P', 0x30, '\r', '\n'};
constexpr std::size_t MAGIC_SIZE = 8;

// Every record: an opcode byte, then a u64 content length, then the content.
constexpr std::size_t RECORD_PREFIX_SIZE = 9;

enum Opcode : std::uint8_t {
    OP_HEADER = 0x01,
    OP_FOOTER = 0x02,
    OP_SCHEMA = 0x03,
    OP_CHANNEL = 0x04,
    OP_MESSAGE = 0x05,
    OP_CHUNK = 0x06,
    OP_MESSAGE_INDEX = 0x07,
    OP_CHUNK_INDEX = 0x08,
    OP_ATTACHMENT = 0x09,
    OP_ATTACHMENT_INDEX = 0x0A,
    OP_STATISTICS = 0x0B,
    OP_METADATA = 0x0C,
    OP_METADATA_INDEX = 0x0D,
    OP_SUMMARY_OFFSET = 0x0E,
    OP_DATA_END = 0x0F,
};

// Content size of a Footer (fixed: it is never extended).
constexpr std::size_t FOOTER_CONTENT_SIZE = 20;

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// A span of bytes that some other object owns.
struct Bytes {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
};

struct Header {
    std::string profile;
    std::string library;
};

struct Footer {
    std::uint64_t summaryStart = 0;
    std::uint64_t summaryOffsetStart = 0;
    std::uint32_t summaryCrc = 0;
};

struct Schema {
    std::uint16_t id = 0;
    std::string name;
    std::string encoding;
    std::string data;
};

struct Channel {
    std::uint16_t id = 0;
    std::uint16_t schemaId = 0;
    std::string topic;
    std::string messageEncoding;
    KeyValues metadata;
};

struct Message {
    std::uint16_t channelId = 0;
    std::uint32_t sequence = 0;
    std::uint64_t logTime = 0;
    std::uint64_t publishTime = 0;
    Bytes data;
};

struct Chunk {
    std::uint64_t messageStartTime = 0;
    std::uint64_t messageEndTime = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint32_t uncompressedCrc = 0;
    std::string compression;
    Bytes records;
};

struct MessageIndex {
    std::uint16_t channelId = 0;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> entries;  // log time, offset in the chunk
};

struct ChunkIndex {
    std::uint64_t messageStartTime = 0;
    std::uint64_t messageEndTime = 0;
    std::uint64_t chunkStartOffset = 0;
    std::uint64_t chunkLength = 0;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> messageIndexOffsets;
    std::uint64_t messageIndexLength = 0;
    std::string compression;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
};

struct Attachment {
    std::uint64_t logTime = 0;
    std::uint64_t createTime = 0;
    std::string name;
    std::string mediaType;
    Bytes data;
    std::uint32_t crc = 0;
    // Bytes of the content the crc covers (every field before it).
    std::size_t crcCovered = 0;
};

struct AttachmentIndex {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::uint64_t logTime = 0;
    std::uint64_t createTime = 0;
    std::uint64_t dataSize = 0;
    std::string name;
    std::string mediaType;
};

struct Metadata {
    std::string name;
    KeyValues metadata;
};

struct MetadataIndex {
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    std::string name;
};

struct Statistics {
    std::uint64_t messageCount = 0;
    std::uint16_t schemaCount = 0;
    std::uint32_t channelCount = 0;
    std::uint32_t attachmentCount = 0;
    std::uint32_t metadataCount = 0;
    std::uint32_t chunkCount = 0;
    std::uint64_t messageStartTime = 0;
    std::uint64_t messageEndTime = 0;
    std::vector<std::pair<std::uint16_t, std::uint64_t>> channelMessageCounts;
};

struct SummaryOffset {
    std::uint8_t groupOpcode = 0;
    std::uint64_t groupStart = 0;
    std::uint64_t groupLength = 0;
};

struct DataEnd {
    std::uint32_t dataSectionCrc = 0;
};

// zlib's CRC-32 of `size` bytes, continued from `crc` (0 to start).
std::uint32_t crc32(std::uint32_t crc, const void* data, std::size_t size);

// Appends the whole record (opcode, length, content) to `out`.
void appendHeader(std::vector<std::uint8_t>& out, const Header& r);
void appendFooter(std::vector<std::uint8_t>& out, const Footer& r);
void appendSchema(std::vector<std::uint8_t>& out, const Schema& r);
void appendChannel(std::vector<std::uint8_t>& out, const Channel& r);
void appendMessage(std::vector<std::uint8_t>& out, const Message& r);
void appendChunk(std::vector<std::uint8_t>& out, const Chunk& r);
void appendMessageIndex(std::vector<std::uint8_t>& out, const MessageIndex& r);
void appendChunkIndex(std::vector<std::uint8_t>& out, const ChunkIndex& r);
// The attachment's crc field is computed here; r.crc is not read.
void appendAttachment(std::vector<std::uint8_t>& out, const Attachment& r);
void appendAttachmentIndex(std::vector<std::uint8_t>& out, const AttachmentIndex& r);
void appendMetadata(std::vector<std::uint8_t>& out, const Metadata& r);
void appendMetadataIndex(std::vector<std::uint8_t>& out, const MetadataIndex& r);
void appendStatistics(std::vector<std::uint8_t>& out, const Statistics& r);
void appendSummaryOffset(std::vector<std::uint8_t>& out, const SummaryOffset& r);
void appendDataEnd(std::vector<std::uint8_t>& out, const DataEnd& r);

// Reads a record's content (the bytes after its 9-byte prefix) into `r`.
// Returns false when the content is too short for its fields or a length
// inside it runs past its end. Bytes after the known fields are ignored, as
// the format asks. Spans in `r` (Bytes) point into `content`.
bool parseHeader(Bytes content, Header& r);
bool parseFooter(Bytes content, Footer& r);
bool parseSchema(Bytes content, Schema& r);
bool parseChannel(Bytes content, Channel& r);
bool parseMessage(Bytes content, Message& r);
bool parseChunk(Bytes content, Chunk& r);
bool parseMessageIndex(Bytes content, MessageIndex& r);
bool parseChunkIndex(Bytes content, ChunkIndex& r);
bool parseAttachment(Bytes content, Attachment& r);
bool parseAttachmentIndex(Bytes content, AttachmentIndex& r);
bool parseMetadata(Bytes content, Metadata& r);
bool parseMetadataIndex(Bytes content, MetadataIndex& r);
bool parseStatistics(Bytes content, Statistics& r);
bool parseSummaryOffset(Bytes content, SummaryOffset& r);
bool parseDataEnd(Bytes content, DataEnd& r);

}  // namespace quorel::mcap
