/*
 * Records messages into an MCAP file. Messages gather in chunk_ until its size or age makes
 * writeChunk() put them in the file with their indexes, while schemas, channels, attachments and
 * metadata are written at once. Records pass through writeOut(), which advances offset_ only after
 * a whole write, so offset_ marks both the end of the good data and the position stored in
 * indexes. Lists kept in memory become the summary that close() appends. After a failure failed_
 * stays set, and the recording calls refuse until the file is closed and another opened.
 */
#include "mcap/writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quorel::mcap {

namespace {

// Writes all `size` bytes; returns 0 or the errno of the failure.
int writeAll(int fd, const std::uint8_t* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            // A signal that arrives before a byte is written leaves p and size as they were, so
            // the same call is simply repeated.
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this, a write that keeps returning 0 would loop for ever.
        if (n == 0) return EIO;
        // write() may take fewer bytes than asked: of 100 bytes with 60 taken, the next turn
        // offers the last 40.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

// The summary-offset group of the records appended to `tail` since `start`.
void group(std::vector<SummaryOffset>& groups, Opcode op, std::uint64_t base, std::size_t start,
           std::size_t end) {
    // An empty group gets no entry. Positions in `tail` become file positions by adding `base`:
    // with base 1000, records at tail bytes 13 to 53 give offset 1013 and length 40.
    if (end > start) groups.push_back({op, base + start, end - start});
}

}  // namespace

Writer::Writer() = default;

// The result of this close() is lost, so a caller that must know whether the recording is complete
// calls close() itself first. The compression context outlives single files and is freed here.
Writer::~Writer() {
    close();
    if (zstd_) ZSTD_freeCCtx(zstd_);
}

bool Writer::open(const std::string& path, const WriterOptions& options) {
    if (fd_ >= 0) {
        error_ = "a file is already open";
        return false;
    }
    options_ = options;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        error_ = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    failed_ = false;
    offset_ = 0;
    dataCrc_ = 0;
    // The magic and the header are written as part of the data section, so the running CRC starts
    // with the file's first byte.
    std::vector<std::uint8_t> start(MAGIC, MAGIC + MAGIC_SIZE);
    appendHeader(start, {options_.profile, options_.library});
    return writeOut(start, true);
}

// Relies on offset_ not yet counting the failed write. The seek matters as much as the truncation:
// the descriptor's position would otherwise stay past the new end, and the summary tried by
// close() would leave a gap before it.
void Writer::fail(const std::string& what, int err) {
    failed_ = true;
    error_ = what + ": " + std::strerror(err);
    // A record written in part is taken away, so that the file ends with
    // its last whole record.
    if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(offset_)) == 0)
        ::lseek(fd_, static_cast<off_t>(offset_), SEEK_SET);
}

// The bytes of one call stand or fall together, because a failure cuts the file back to where the
// call began. The summary passes false for dataSection, as the Data End CRC covers just what comes
// before that record.
bool Writer::writeOut(const std::vector<std::uint8_t>& bytes, bool dataSection) {
    const int err = writeAll(fd_, bytes.data(), bytes.size());
    if (err != 0) {
        fail("cannot write the recording", err);
        return false;
    }
    offset_ += bytes.size();
    if (dataSection) dataCrc_ = crc32(dataCrc_, bytes.data(), bytes.size());
    return true;
}

std::uint16_t Writer::addSchema(const std::string& name, const std::string& encoding,
                                const std::string& data) {
    // Ids run from 1 to 65535 and 0 reports failure. With 65534 schemas held the next gets 65535;
    // after that the method refuses, since the cast below would wrap to 0.
    if (fd_ < 0 || failed_ || schemas_.size() >= 0xFFFF) return 0;
    Schema s{static_cast<std::uint16_t>(schemas_.size() + 1), name, encoding, data};
    scratch_.clear();
    appendSchema(scratch_, s);
    if (!writeOut(scratch_, true)) return 0;
    schemas_.push_back(std::move(s));
    // A longer list means a longer summary, so the size cached by closingBytes() no longer holds.
    closingKnown_ = false;
    return schemas_.back().id;
}

std::uint16_t Writer::addChannel(std::uint16_t schemaId, const std::string& topic,
                                 const std::string& encoding, const KeyValues& metadata) {
    if (fd_ < 0 || failed_ || channels_.size() >= 0xFFFF) return 0;
    Channel c{static_cast<std::uint16_t>(channels_.size() + 1), schemaId, topic, encoding, metadata};
    scratch_.clear();
    appendChannel(scratch_, c);
    if (!writeOut(scratch_, true)) return 0;
    channels_.push_back(std::move(c));
    closingKnown_ = false;
    return channels_.back().id;
}

// True means the message is accepted, not that it is on disk: it may wait in chunk_ until a later
// write(), tick(), flush() or close().
bool Writer::write(std::uint16_t channelId, std::uint32_t sequence, std::uint64_t logTime,
                   std::uint64_t publishTime, const void* data, std::size_t size) {
    if (fd_ < 0 || failed_) return false;
    // An overdue chunk goes out before this message is added, so the message starts a new chunk
    // with its own age and time range.
    if (!tick()) return false;
    if (chunk_.empty()) {
        chunkOpened_ = std::chrono::steady_clock::now();
        chunkStart_ = chunkEnd_ = logTime;
    }
    chunkStart_ = std::min(chunkStart_, logTime);
    chunkEnd_ = std::max(chunkEnd_, logTime);
    // A linear search over the channels seen in this chunk. The list keeps the order of first
    // appearance, which is also the order of the index records in the file.
    auto index = std::find_if(chunkIndexByChannel_.begin(), chunkIndexByChannel_.end(),
                              [&](const MessageIndex& m) { return m.channelId == channelId; });
    if (index == chunkIndexByChannel_.end())
        index = chunkIndexByChannel_.insert(chunkIndexByChannel_.end(), MessageIndex{channelId, {}});
    // Must come before the append: the size of chunk_ is then the offset at which this message's
    // record starts in the uncompressed chunk.
    index->entries.emplace_back(logTime, chunk_.size());
    chunkMessages_++;
    appendMessage(
        chunk_, {channelId, sequence, logTime, publishTime, {static_cast<const std::uint8_t*>(data), size}});
    if (chunk_.size() >= options_.chunkBytes) return writeChunk();
    return true;
}

// Age is looked at only when this runs, directly or through write(). A caller whose messages pause
// has to keep calling it for a waiting chunk to reach the file in time.
bool Writer::tick() {
    if (fd_ < 0 || failed_) return false;
    if (!chunk_.empty() && std::chrono::steady_clock::now() - chunkOpened_ >= options_.chunkAge)
        return writeChunk();
    return true;
}

bool Writer::flush() {
    if (fd_ < 0 || failed_) return false;
    return writeChunk();
}

// Builds the chunk record and a message index per channel in scratch_ and writes them in one go,
// so a failure cannot leave a chunk without its indexes. The buffers are emptied only after
// success.
bool Writer::writeChunk() {
    if (chunk_.empty()) return true;
    Chunk c;
    c.messageStartTime = chunkStart_;
    c.messageEndTime = chunkEnd_;
    c.uncompressedSize = chunk_.size();
    // The CRC is taken over the uncompressed records, whichever branch below stores them.
    c.uncompressedCrc = crc32(0, chunk_.data(), chunk_.size());
    if (options_.zstdLevel > 0) {
        if (!zstd_) zstd_ = ZSTD_createCCtx();
        // With a buffer of this bound, compression cannot fail for want of room. n is then the
        // real size, and only that many bytes are stored.
        compressed_.resize(ZSTD_compressBound(chunk_.size()));
        const std::size_t n = zstd_ ? ZSTD_compressCCtx(zstd_, compressed_.data(), compressed_.size(),
                                                        chunk_.data(), chunk_.size(), options_.zstdLevel)
                                    : 0;
        if (!zstd_ || ZSTD_isError(n)) {
            fail("cannot compress a chunk", ENOMEM);
            return false;
        }
        c.compression = "zstd";
        c.records = {compressed_.data(), n};
    } else {
        c.records = {chunk_.data(), chunk_.size()};
    }
    scratch_.clear();
    appendChunk(scratch_, c);
    ChunkIndex ci;
    ci.messageStartTime = c.messageStartTime;
    ci.messageEndTime = c.messageEndTime;
    // offset_ has not moved yet, so it is where the chunk record will start. Each index lands at
    // offset_ plus the bytes already in scratch_: at offset 5000 with a chunk of 300 bytes, the
    // first is at 5300.
    ci.chunkStartOffset = offset_;
    ci.chunkLength = scratch_.size();
    ci.compression = c.compression;
    ci.compressedSize = c.records.size;
    ci.uncompressedSize = c.uncompressedSize;
    for (const MessageIndex& m : chunkIndexByChannel_) {
        ci.messageIndexOffsets.emplace_back(m.channelId, offset_ + scratch_.size());
        appendMessageIndex(scratch_, m);
    }
    ci.messageIndexLength = scratch_.size() - ci.chunkLength;
    if (!writeOut(scratch_, true)) return false;
    // Only what reached the file whole is counted in the summary.
    for (const MessageIndex& m : chunkIndexByChannel_) countMessages(m.channelId, m.entries.size());
    // The first chunk sets the start time outright, as there is no earlier chunk to compare with.
    if (stats_.chunkCount == 0 || c.messageStartTime < stats_.messageStartTime)
        stats_.messageStartTime = c.messageStartTime;
    stats_.messageEndTime = std::max(stats_.messageEndTime, c.messageEndTime);
    stats_.chunkCount++;
    chunkIndexes_.push_back(std::move(ci));
    closingKnown_ = false;
    chunkMessages_ = 0;
    chunk_.clear();
    chunkIndexByChannel_.clear();
    return true;
}

void Writer::countMessages(std::uint16_t channelId, std::uint64_t n) {
    auto& counts = stats_.channelMessageCounts;
    auto it = std::find_if(counts.begin(), counts.end(), [&](auto& e) { return e.first == channelId; });
    if (it == counts.end())
        counts.emplace_back(channelId, n);
    else
        it->second += n;
    stats_.messageCount += n;
}

bool Writer::attach(const std::string& name, const std::string& mediaType, std::uint64_t logTime,
                    std::uint64_t createTime, const void* data, std::size_t size) {
    if (fd_ < 0 || failed_) return false;
    scratch_.clear();
    appendAttachment(
        scratch_,
        {logTime, createTime, name, mediaType, {static_cast<const std::uint8_t*>(data), size}, 0, 0});
    // Taken before the write, while offset_ still points at the start of the record and not past
    // its end.
    const AttachmentIndex index{offset_, scratch_.size(), logTime, createTime, size, name, mediaType};
    if (!writeOut(scratch_, true)) return false;
    attachmentIndexes_.push_back(index);
    closingKnown_ = false;
    stats_.attachmentCount++;
    return true;
}

bool Writer::addMetadata(const std::string& name, const KeyValues& metadata) {
    if (fd_ < 0 || failed_) return false;
    scratch_.clear();
    appendMetadata(scratch_, {name, metadata});
    const MetadataIndex index{offset_, scratch_.size(), name};
    if (!writeOut(scratch_, true)) return false;
    metadataIndexes_.push_back(index);
    closingKnown_ = false;
    stats_.metadataCount++;
    return true;
}

// Builds a trial summary just to measure it. The size can be kept while offsets, CRCs and counts
// change, since MCAP stores these in fixed widths; it changes when a list grows, and each such
// place clears closingKnown_.
std::uint64_t Writer::closingBytes() {
    if (!closingKnown_) {
        std::vector<std::uint8_t> tail;
        buildSummary(tail);
        closingBytes_ = tail.size();
        closingKnown_ = true;
    }
    return closingBytes_;
}

std::uint64_t Writer::chunkBoundWith(std::size_t size) const {
    // Counts one channel more than the open chunk has, because the new message may be the first of
    // its channel.
    const std::uint64_t channels = chunkIndexByChannel_.size() + 1;
    // The 22 bytes are a message's channel id (2), sequence (4) and two times (8 each), ahead of
    // its payload.
    const std::uint64_t records = chunk_.size() + RECORD_PREFIX_SIZE + 22 + size;
    // The chunk record: its prefix, times, sizes, CRC, "zstd" and records.
    const std::uint64_t chunk = RECORD_PREFIX_SIZE + 8 + 8 + 8 + 4 + 4 + 4 + 8 + ZSTD_compressBound(records);
    // A message index a channel (its prefix, id, length, 16 bytes an entry).
    const std::uint64_t indexes = channels * (RECORD_PREFIX_SIZE + 2 + 4) + 16 * (chunkMessages_ + 1);
    // The chunk index: fixed fields, 10 bytes a channel, "zstd"; and a
    // channel more counted in the statistics.
    const std::uint64_t chunkIndex = RECORD_PREFIX_SIZE + 8 * 4 + 4 + 10 * channels + 8 + 4 + 4 + 8 + 8;
    return chunk + indexes + chunkIndex + 10;
}

// Writes the Data End record, the summary grouped by opcode, the summary
// offsets, the footer and the magic, in one write.
void Writer::writeSummary() {
    std::vector<std::uint8_t> tail;
    buildSummary(tail);
    writeOut(tail, false);
}

// Fills `tail` exactly as it will follow offset_ in the file, so tail byte i lands at base + i. It
// changes no member, which lets closingBytes() call it in the middle of a recording.
void Writer::buildSummary(std::vector<std::uint8_t>& tail) {
    // A CRC of 0 is MCAP's way of saying that none is given.
    appendDataEnd(tail, {failed_ ? 0u : dataCrc_});
    const std::uint64_t base = offset_;
    const std::size_t summaryBegin = tail.size();
    std::vector<SummaryOffset> groups;
    std::size_t at = tail.size();
    for (const Schema& s : schemas_) appendSchema(tail, s);
    group(groups, OP_SCHEMA, base, at, tail.size());
    at = tail.size();
    for (const Channel& c : channels_) appendChannel(tail, c);
    group(groups, OP_CHANNEL, base, at, tail.size());
    at = tail.size();
    for (const ChunkIndex& c : chunkIndexes_) appendChunkIndex(tail, c);
    group(groups, OP_CHUNK_INDEX, base, at, tail.size());
    at = tail.size();
    for (const AttachmentIndex& a : attachmentIndexes_) appendAttachmentIndex(tail, a);
    group(groups, OP_ATTACHMENT_INDEX, base, at, tail.size());
    at = tail.size();
    for (const MetadataIndex& m : metadataIndexes_) appendMetadataIndex(tail, m);
    group(groups, OP_METADATA_INDEX, base, at, tail.size());
    at = tail.size();
    // A copy, because the schema and channel counts are filled in from the lists only here.
    Statistics stats = stats_;
    stats.schemaCount = static_cast<std::uint16_t>(schemas_.size());
    stats.channelCount = static_cast<std::uint32_t>(channels_.size());
    appendStatistics(tail, stats);
    group(groups, OP_STATISTICS, base, at, tail.size());
    const std::size_t offsetsBegin = tail.size();
    for (const SummaryOffset& g : groups) appendSummaryOffset(tail, g);
    appendFooter(tail, {base + summaryBegin, base + offsetsBegin, 0});
    // The footer's CRC covers the summary through the footer's
    // summary_offset_start field, that is all but its own last 4 bytes.
    const std::uint32_t crc = crc32(0, tail.data() + summaryBegin, tail.size() - 4 - summaryBegin);
    // Stored with the lowest byte first, as MCAP numbers are: 0x11223344 becomes 44 33 22 11.
    for (int i = 0; i < 4; ++i) tail[tail.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
    tail.insert(tail.end(), MAGIC, MAGIC + MAGIC_SIZE);
}

bool Writer::close() {
    if (fd_ < 0) return !failed_;
    // Runs before wasFailed is read, so a failure in this last chunk also counts as the first
    // error and is not replaced by one from the summary.
    if (!failed_) writeChunk();
    // Even after a failure the summary is tried: the part of a record that
    // failed was taken away, which may have made room for it.
    const bool wasFailed = failed_;
    const std::string firstError = error_;
    writeSummary();
    if (wasFailed) {
        failed_ = true;
        error_ = firstError;
    }
    ::close(fd_);
    fd_ = -1;
    return !failed_;
}

}  // namespace quorel::mcap
