// Writes an MCAP file that readers can use at every moment: schemas,
// channels, attachments and metadata go straight into the data section as
// they are added; messages are gathered into zstd chunks, each followed by
// its message indexes, and a chunk is written whole once it holds
// `chunkBytes` or its first message is `chunkAge` old, so a file cut off at
// any point holds every chunk closed before. close() adds the Data End
// record, the summary (schemas, channels, chunk, attachment and metadata
// indexes, statistics), the summary offsets, the footer and the magic.
//
// Not thread-safe: one owner calls every method.
#pragma once

#include <mcap/records.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

typedef struct ZSTD_CCtx_s ZSTD_CCtx;

namespace quorel::mcap {

struct WriterOptions {
    std::string profile;
    std::string library = "quorel mcap writer";
    // A chunk is closed once its uncompressed records reach this many bytes.
    std::uint64_t chunkBytes = 1 << 20;
    // ... or once its first message has waited this long (wall clock).
    std::chrono::milliseconds chunkAge{1000};
    // zstd's compression level; 0 writes chunks uncompressed.
    int zstdLevel = 3;
};

class Writer {
  public:
    Writer();
    // Closes the file as close() would.
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // Creates (or truncates) `path` and writes the magic and the header.
    // Returns false, with error() telling why, when it cannot.
    bool open(const std::string& path, const WriterOptions& options = WriterOptions());

    // Adds a schema (written at once to the data section) and returns its
    // id, from 1; 0 on failure.
    std::uint16_t addSchema(const std::string& name, const std::string& encoding, const std::string& data);

    // Adds a channel (schema id 0: none) and returns its id, from 1; 0 on
    // failure.
    std::uint16_t addChannel(std::uint16_t schemaId, const std::string& topic, const std::string& encoding,
                             const KeyValues& metadata);

    // Adds one message to the open chunk, closing the chunk first when it
    // is due. Times are nanoseconds; `size` bytes at `data` are copied.
    bool write(std::uint16_t channelId, std::uint32_t sequence, std::uint64_t logTime,
               std::uint64_t publishTime, const void* data, std::size_t size);

    // Writes an attachment into the data section at once.
    bool attach(const std::string& name, const std::string& mediaType, std::uint64_t logTime,
                std::uint64_t createTime, const void* data, std::size_t size);

    // Writes a metadata record into the data section at once.
    bool addMetadata(const std::string& name, const KeyValues& metadata);

    // Closes the open chunk if its first message has waited chunkAge; for
    // owners to call while no message comes.
    bool tick();

    // Closes the open chunk now, whatever its size.
    bool flush();

    // Closes the open chunk, writes the end of the data section, the
    // summary and the footer, and closes the file. Returns false if any of
    // it could not be written (the file then ends with its last whole
    // record). Does nothing more once closed.
    bool close();

    // Whether a file is open (open() succeeded and close() was not called).
    bool isOpen() const { return fd_ >= 0; }

    // Whether a write failed; the file then holds only what was written
    // whole before, and every later call fails.
    bool failed() const { return failed_; }

    // Why the last failure happened.
    const std::string& error() const { return error_; }

    // Bytes in the file so far, not counting the open chunk.
    std::uint64_t fileBytes() const { return offset_; }

    // Uncompressed bytes of records in the open chunk.
    std::uint64_t pendingBytes() const { return chunk_.size(); }

    // Bytes close() adds after the open chunk: the end of the data
    // section, the summary, the footer and the magic, as they stand now.
    std::uint64_t closingBytes();

    // The most bytes the open chunk, with one more message of `size` bytes
    // on a channel, can add to the file when written, its message indexes
    // and its chunk index in the summary included (whatever zstd makes of
    // it: its bound for data that do not compress).
    std::uint64_t chunkBoundWith(std::size_t size) const;

    // Number of messages in chunks written whole.
    std::uint64_t messageCount() const { return stats_.messageCount; }

  private:
    bool writeOut(const std::vector<std::uint8_t>& bytes, bool dataSection);
    void fail(const std::string& what, int err);
    bool writeChunk();
    void writeSummary();
    void buildSummary(std::vector<std::uint8_t>& tail);
    void countMessages(std::uint16_t channelId, std::uint64_t n);

    int fd_ = -1;
    bool failed_ = false;
    std::string error_;
    WriterOptions options_;
    std::uint64_t offset_ = 0;  // bytes written whole
    std::uint32_t dataCrc_ = 0;
    ZSTD_CCtx* zstd_ = nullptr;

    std::vector<Schema> schemas_;
    std::vector<Channel> channels_;
    std::vector<ChunkIndex> chunkIndexes_;
    std::vector<AttachmentIndex> attachmentIndexes_;
    std::vector<MetadataIndex> metadataIndexes_;
    Statistics stats_;
    std::uint64_t closingBytes_ = 0;  // valid while closingKnown_
    bool closingKnown_ = false;
    std::uint64_t chunkMessages_ = 0;  // in the open chunk

    // The open chunk: its records, their message indexes by channel, the
    // times of its messages and when its first message came.
    std::vector<std::uint8_t> chunk_;
    std::vector<MessageIndex> chunkIndexByChannel_;
    std::uint64_t chunkStart_ = 0, chunkEnd_ = 0;
    std::chrono::steady_clock::time_point chunkOpened_;
    std::vector<std::uint8_t> scratch_, compressed_;
};

}  // namespace quorel::mcap
