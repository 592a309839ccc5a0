// Reads an MCAP file record by record, from its start, fed in pieces of any
// size: the records of the data section (those inside chunks too, the
// chunk decompressed and checked), then the summary and the footer. Made
// for files that may be cut off or damaged:
// - a record is only handed out once all of it has arrived, and its length
//   is checked against the file's size (when told) before anything is kept
//   for it; a chunk's uncompressed size is checked against `maxChunkBytes`
//   before it is allocated;
// - a chunk whose CRC does not match, whose compression is unknown or whose
//   data do not decompress to its size is skipped, and a note says so;
// - input that ends inside a record is a truncation: everything before it
//   has been handed out, and truncated() says where it stopped.
//
// Not thread-safe: one owner.
#pragma once

#include <mcap/records.h>

#include <cstdint>
#include <string>
#include <vector>

typedef struct ZSTD_DCtx_s ZSTD_DCtx;

namespace quorel::mcap {

// The recorder closes chunks at 1 MiB: a chunk that says it holds more
// than this uncompressed is not one of ours, and is refused.
constexpr std::uint64_t DEFAULT_MAX_CHUNK_BYTES = 64ull << 20;

struct ReaderLimits {
    // Largest uncompressed chunk accepted: a chunk that declares more is a
    // Fault, naming its offset and size.
    std::uint64_t maxChunkBytes = DEFAULT_MAX_CHUNK_BYTES;
    // Largest record held whole (a chunk's record is at most its compressed
    // data): one that claims more is a Fault, unless it is skipped.
    std::uint64_t maxRecordBytes = UINT64_MAX;
    // When set, a top-level record of more than SKIPPED_HEAD_BYTES that is
    // not read here for what it holds (an attachment, an index, statistics,
    // a record of an unknown opcode) is not held: it is handed out with its
    // first SKIPPED_HEAD_BYTES only (RecordView::whole false), and the
    // caller must then feed the input from inputOffset(), past it.
    bool skipUnneeded = false;
};

// Bytes of a skipped record handed out (enough for an attachment's name).
constexpr std::size_t SKIPPED_HEAD_BYTES = 4096;

// One record: its opcode and content (valid until the next call of next()),
// where it starts in the file and, for a record inside a chunk, where the
// chunk starts and the record's offset in the chunk's uncompressed data.
struct RecordView {
    std::uint8_t opcode = 0;
    Bytes content;
    std::uint64_t offset = 0;
    bool inChunk = false;
    std::uint64_t chunkOffset = 0;
    std::uint64_t offsetInChunk = 0;
    bool whole = true;         // false: content is the head of a skipped record
    std::uint64_t length = 0;  // the record's length, whole or not
};

enum class ReadStatus {
    Record,     // a record was handed out
    NeedMore,   // feed more input (or call finish())
    End,        // the footer and the closing magic were read; nothing follows
    Truncated,  // the input ended inside a record or before the footer
    Fault,      // cannot go on: see fault()
};

class StreamReader {
  public:
    // A reader of a file from its start (expecting the magic) or, with
    // expectMagic false, of records starting at file offset `startOffset`.
    explicit StreamReader(const ReaderLimits& limits = ReaderLimits(), bool expectMagic = true,
                          std::uint64_t startOffset = 0);
    ~StreamReader();
    StreamReader(const StreamReader&) = delete;
    StreamReader& operator=(const StreamReader&) = delete;

    // The size of the whole file, when known: a record that would end past
    // it is then a truncation at once, without waiting for input.
    void setFileSize(std::uint64_t size) { fileSize_ = size; }

    // The offsets where chunks start, from the file's chunk index (read
    // first by the caller, from the summary), in any order, and where the
    // summary starts (a record starts there too). With them a
    // damaged length does not lose what follows: a chunk whose length runs
    // past the next chunk's start is read as ending there, and where no
    // record can start (an unknown opcode, a length past the end of the
    // file) reading goes on at the next chunk. Each is noted.
    void setChunkStarts(std::vector<std::uint64_t> starts);

    // Adds the next `size` bytes of the file.
    void append(const void* data, std::size_t size);

    // Says that no more input will come.
    void finish() { finished_ = true; }

    // The next record; see ReadStatus.
    ReadStatus next(RecordView& out);

    // Why reading stopped with Fault.
    const std::string& fault() const { return fault_; }

    // Whether the input ended inside a record or before the footer and its
    // magic (next() then says Truncated), and the offset of the first byte
    // not read.
    bool truncated() const { return truncated_; }
    std::uint64_t truncatedAt() const { return truncatedAt_; }

    // What was skipped or found wrong, one line each, in file order.
    const std::vector<std::string>& notes() const { return notes_; }

    // Number of chunks skipped as damaged.
    std::uint64_t skippedChunks() const { return skippedChunks_; }

    // Offset just after the last whole record read.
    std::uint64_t position() const { return base_ + used_; }

    // The file offset of the next byte append() expects: past what was
    // appended, or past a record being skipped.
    std::uint64_t inputOffset() const {
        return skipTo_ > base_ + buffer_.size() ? skipTo_ : base_ + buffer_.size();
    }

  private:
    ReadStatus fail(const std::string& why);
    ReadStatus truncate(const std::string& what);
    ReadStatus nextTopLevel(RecordView& out);
    bool nextInChunk(RecordView& out);
    bool openChunk(Bytes content, std::uint64_t offset);
    void note(std::uint64_t offset, const std::string& what);
    void compact();

    ReaderLimits limits_;
    bool expectMagic_;
    bool finished_ = false;
    bool ended_ = false;  // End or Truncated was said
    bool footerSeen_ = false;
    bool truncated_ = false;
    std::string fault_;
    std::uint64_t truncatedAt_ = 0;
    std::uint64_t fileSize_ = UINT64_MAX;
    std::vector<std::string> notes_;
    std::uint64_t skippedChunks_ = 0;

    // Input not yet handed out starts at buffer_[used_]; buffer_[0] is file
    // offset base_.
    std::vector<std::uint8_t> buffer_;
    std::size_t used_ = 0;
    std::uint64_t base_ = 0;
    std::size_t pendingRelease_ = 0;          // bytes of the record last handed out
    std::uint64_t skipTo_ = 0;                // end of the skipped record last handed out, 0: none
    std::vector<std::uint64_t> chunkStarts_;  // sorted
    // The first chunk start after `offset`, or UINT64_MAX.
    std::uint64_t nextChunkStart(std::uint64_t offset) const;

    // The chunk being handed out record by record.
    std::vector<std::uint8_t> chunk_;
    std::size_t chunkUsed_ = 0;
    bool inChunk_ = false;
    std::uint64_t chunkOffset_ = 0;
    ZSTD_DCtx* zstd_ = nullptr;
};

}  // namespace quorel::mcap
