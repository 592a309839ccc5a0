/*
 * Turns the bytes of an MCAP file, fed in pieces of whatever size, into a sequence of records.
 * append() adds to buffer_; next() lets go of the record handed out before, drains the open chunk,
 * and only then reads on at the top level, where a chunk is replaced by the records inside it.
 * base_ is the file offset of the first byte in buffer_ and used_ counts the bytes already
 * consumed, so the two must change together. A damaged chunk is noted and passed over, a file cut
 * short ends in Truncated, and a broken limit or a wrong opening magic is a Fault that stays.
 */
#include "mcap/reader.h"

#include <zstd.h>

#include <algorithm>
#include <cstring>

namespace quorel::mcap {

namespace {

// Output grows by at most this much at a time while a chunk decompresses,
// so memory follows what really comes out, not what a chunk claims.
constexpr std::size_t DECOMPRESS_STEP = 1 << 20;

// Input already handed out is dropped from the buffer's front once it is
// at least this large and half the buffer.
constexpr std::size_t COMPACT_AT = 1 << 20;

// Needs eight readable bytes at p. Built byte by byte, so neither alignment nor host byte order
// matters: 2C 01 followed by six zeros gives 300.
std::uint64_t le64(const std::uint8_t* p) {
    std::uint64_t x = 0;
    for (int i = 0; i < 8; ++i) x |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return x;
}

std::string hex(std::uint8_t op) {
    const char* digits = "0123456789abcdef";
    return std::string("0x") + digits[op >> 4] + digits[op & 15];
}

// Records a reader of our recordings does not need whole.
bool skippable(std::uint8_t opcode) {
    switch (opcode) {
        case OP_HEADER:
        case OP_FOOTER:
        case OP_SCHEMA:
        case OP_CHANNEL:
        case OP_MESSAGE:
        case OP_CHUNK:
        case OP_METADATA:
        case OP_DATA_END:
            return false;
        // Opcodes this code does not know land here too, so a large record of an unknown kind is
        // passed over instead of being buffered.
        default:
            return true;
    }
}

}  // namespace

// With startOffset set, feeding can begin in the middle of a file and the offsets in notes and
// records are still file offsets.
StreamReader::StreamReader(const ReaderLimits& limits, bool expectMagic, std::uint64_t startOffset)
    : limits_(limits), expectMagic_(expectMagic), base_(startOffset) {}

StreamReader::~StreamReader() {
    // The context is created by the first zstd chunk, so it may still be null here.
    if (zstd_) ZSTD_freeDCtx(zstd_);
}

void StreamReader::setChunkStarts(std::vector<std::uint64_t> starts) {
    std::sort(starts.begin(), starts.end());
    chunkStarts_ = std::move(starts);
}

std::uint64_t StreamReader::nextChunkStart(std::uint64_t offset) const {
    // Strictly after `offset`: with starts 100 and 500, offset 99 gives 100 but offset 100 gives
    // 500. A chunk therefore never counts as its own successor, and each skip to a chunk start
    // moves forward.
    const auto it = std::upper_bound(chunkStarts_.begin(), chunkStarts_.end(), offset);
    return it == chunkStarts_.end() ? UINT64_MAX : *it;
}

void StreamReader::append(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The insert may move the buffer, so the content of a top-level record handed out earlier must
    // not be used after this call.
    buffer_.insert(buffer_.end(), p, p + size);
}

void StreamReader::note(std::uint64_t offset, const std::string& what) {
    notes_.push_back("offset " + std::to_string(offset) + ": " + what);
}

ReadStatus StreamReader::fail(const std::string& why) {
    fault_ = why;
    return ReadStatus::Fault;
}

ReadStatus StreamReader::truncate(const std::string& what) {
    // Sets ended_ as well, so later calls to next() give Truncated again without reading further.
    truncated_ = true;
    truncatedAt_ = position();
    ended_ = true;
    note(truncatedAt_, what);
    return ReadStatus::Truncated;
}

void StreamReader::compact() {
    // Both conditions keep the cost of moving bytes in proportion to the bytes dropped: 1 MiB used
    // out of 3 MiB stays, 1.5 MiB out of 3 MiB is erased.
    if (used_ < COMPACT_AT || used_ < buffer_.size() / 2) return;
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used_));
    base_ += used_;
    used_ = 0;
}

// Decompresses and checks the chunk whose content is `content`; on success
// its records are handed out next. A chunk that cannot be used is noted and
// skipped.
bool StreamReader::openChunk(Bytes content, std::uint64_t offset) {
    Chunk c;
    // Returning false without setting fault_ is what lets next() go on to the following record.
    auto skip = [&](const std::string& why) {
        note(offset, "chunk skipped: " + why);
        skippedChunks_++;
        return false;
    };
    if (!parseChunk(content, c)) return skip("its fields run past its end");
    // Unlike damage, a size over the bound stops the reader: fail() sets fault_, which next()
    // checks after the false return.
    if (c.uncompressedSize > limits_.maxChunkBytes) {
        fail("refused: the chunk at offset " + std::to_string(offset) + " declares " +
             std::to_string(c.uncompressedSize) + " bytes uncompressed, more than the bound of " +
             std::to_string(limits_.maxChunkBytes));
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(c.uncompressedSize);
    chunk_.clear();
    if (c.compression.empty()) {
        if (c.records.size != size) return skip("its records do not have its uncompressed size");
        chunk_.assign(c.records.data, c.records.data + c.records.size);
    } else if (c.compression == "zstd") {
        if (!zstd_) zstd_ = ZSTD_createDCtx();
        if (!zstd_) return skip("no memory to decompress it");
        // The context is shared by all chunks; the reset drops whatever a chunk skipped halfway
        // through its frame left in it.
        ZSTD_DCtx_reset(zstd_, ZSTD_reset_session_only);
        ZSTD_inBuffer in{c.records.data, c.records.size, 0};
        std::size_t produced = 0;
        for (;;) {
            // Grows only once the earlier output space is full. A claimed 2.5 MiB is reached as 1,
            // 2 and then 2.5 MiB, and a false claim costs at most one step beyond the real data.
            if (chunk_.size() == produced && produced < size)
                chunk_.resize(std::min(size, produced + DECOMPRESS_STEP));
            // One spare byte past the claimed size tells data that is too long.
            std::uint8_t spare;
            // A claimed size of 0 is full from the start, so chunk_.data() is not written through
            // in that case.
            const bool full = produced == size;
            ZSTD_outBuffer out{full ? &spare : chunk_.data() + produced, full ? 1 : chunk_.size() - produced,
                               0};
            const std::size_t r = ZSTD_decompressStream(zstd_, &out, &in);
            if (ZSTD_isError(r)) return skip(std::string("zstd: ") + ZSTD_getErrorName(r));
            if (full && out.pos > 0) return skip("its data decompress to more than its uncompressed size");
            produced += out.pos;
            if (r == 0) break;  // the frame is complete
            // Input used up is not enough to give up, as zstd may still hold output to flush; only
            // a round that also produces nothing shows that the frame is cut.
            if (in.pos == in.size && out.pos == 0) return skip("its compressed data end too soon");
        }
        // Bytes left after the frame also reject the chunk: its records must be exactly one frame.
        if (produced != size || in.pos != in.size)
            return skip("its data do not decompress to its uncompressed size");
    } else {
        return skip("compression \"" + c.compression + "\" is not supported");
    }
    // A stored CRC of 0 means that there is none to check.
    if (c.uncompressedCrc != 0 && crc32(0, chunk_.data(), chunk_.size()) != c.uncompressedCrc)
        return skip("CRC mismatch");
    inChunk_ = true;
    chunkUsed_ = 0;
    chunkOffset_ = offset;
    return true;
}

bool StreamReader::nextInChunk(RecordView& out) {
    const std::size_t left = chunk_.size() - chunkUsed_;
    if (left == 0) {
        inChunk_ = false;
        return false;
    }
    const std::uint8_t* p = chunk_.data() + chunkUsed_;
    // The prefix test comes first so that the length can be read and the subtraction cannot wrap.
    // With 30 bytes left, a length up to 21 fits.
    if (left < RECORD_PREFIX_SIZE || le64(p + 1) > left - RECORD_PREFIX_SIZE) {
        note(chunkOffset_, "chunk ends inside a record; the rest of it is skipped");
        inChunk_ = false;
        return false;
    }
    const auto length = static_cast<std::size_t>(le64(p + 1));
    out.opcode = p[0];
    out.content = {p + RECORD_PREFIX_SIZE, length};
    // A record inside a chunk has no file offset of its own, so it reports the chunk's;
    // offsetInChunk counts in the uncompressed bytes.
    out.offset = chunkOffset_;
    out.inChunk = true;
    out.chunkOffset = chunkOffset_;
    out.offsetInChunk = chunkUsed_;
    out.whole = true;
    out.length = length;
    chunkUsed_ += RECORD_PREFIX_SIZE + length;
    return true;
}

ReadStatus StreamReader::next(RecordView& out) {
    if (!fault_.empty()) return ReadStatus::Fault;
    if (ended_) return truncated_ ? ReadStatus::Truncated : ReadStatus::End;
    // The last top-level record is released only now, since its content points into buffer_ and
    // the caller was using it until this call.
    used_ += pendingRelease_;
    pendingRelease_ = 0;
    if (skipTo_ != 0) {
        // Past the record skipped: what of it was appended is dropped.
        if (skipTo_ <= base_ + buffer_.size()) {
            used_ = static_cast<std::size_t>(skipTo_ - base_);
        } else {
            // The target is not in the buffer yet. base_ jumps to it, so the next bytes appended
            // must be those at that offset.
            buffer_.clear();
            used_ = 0;
            base_ = skipTo_;
        }
        skipTo_ = 0;
    }
    if (inChunk_ && nextInChunk(out)) return ReadStatus::Record;
    compact();
    for (;;) {
        const ReadStatus s = nextTopLevel(out);
        if (s != ReadStatus::Record || out.opcode != OP_CHUNK) return s;
        // A chunk: its records are handed out in its place.
        used_ += pendingRelease_;
        pendingRelease_ = 0;
        // used_ is already past the chunk, but its bytes stay in place because compact() does not
        // run inside this loop. An empty or skipped chunk falls through to the next top-level
        // record.
        if (openChunk(out.content, out.offset) && nextInChunk(out)) return ReadStatus::Record;
        if (!fault_.empty()) return ReadStatus::Fault;
    }
}

ReadStatus StreamReader::nextTopLevel(RecordView& out) {
    const std::size_t avail = buffer_.size() - used_;
    const std::uint8_t* p = buffer_.data() + used_;
    if (expectMagic_ || footerSeen_) {
        const std::size_t n = std::min(avail, MAGIC_SIZE);
        // Compares as many bytes as there are, so a wrong file is refused at its first wrong byte
        // rather than after eight.
        if (n > 0 && std::memcmp(p, MAGIC, n) != 0) {
            if (expectMagic_) return fail("not an MCAP file: it does not start with the MCAP magic");
            ended_ = true;
            note(position(), "the footer is not followed by the closing magic");
            return ReadStatus::End;
        }
        if (n < MAGIC_SIZE) {
            if (!finished_) return ReadStatus::NeedMore;
            if (expectMagic_) return fail("not an MCAP file: too short for its magic");
            return truncate("the file ends inside its closing magic");
        }
        used_ += MAGIC_SIZE;
        if (footerSeen_) {
            ended_ = true;
            return ReadStatus::End;
        }
        expectMagic_ = false;
        return nextTopLevel(out);
    }
    const std::uint64_t offset = position();
    if (avail < RECORD_PREFIX_SIZE) {
        // Nothing is consumed before NeedMore, so the next call starts again at the same prefix.
        if (!finished_ && offset + avail < fileSize_) return ReadStatus::NeedMore;
        return truncate(avail == 0 ? "the file ends before its footer" : "the file ends inside a record");
    }
    const std::uint8_t opcode = p[0];
    std::uint64_t length = le64(p + 1);
    // The min() makes this 0 instead of wrapping when the prefix reaches past fileSize_.
    const std::uint64_t room = fileSize_ - std::min(fileSize_, offset + RECORD_PREFIX_SIZE);
    const std::uint64_t nextChunk = nextChunkStart(offset);
    if (nextChunk != UINT64_MAX) {
        // No record here: reading goes on at the next chunk of the index.
        const std::uint64_t before = nextChunk - offset;  // bytes up to the next chunk
        // At offset 1000 with the next chunk at 1500, before is 500 and a length up to 491 fits.
        const bool runsOver =
            length > room || before < RECORD_PREFIX_SIZE || length > before - RECORD_PREFIX_SIZE;
        if (opcode == 0 || opcode > OP_DATA_END ||
            (runsOver && (opcode != OP_CHUNK || before < RECORD_PREFIX_SIZE))) {
            note(offset, "no record here (opcode " + hex(opcode) + ", length " + std::to_string(length) +
                             "): bytes up to the chunk at offset " + std::to_string(nextChunk) +
                             " (from the chunk index) skipped");
            skipTo_ = nextChunk;
            pendingRelease_ = 0;
            if (skipTo_ <= base_ + buffer_.size()) {
                used_ = static_cast<std::size_t>(skipTo_ - base_);
            } else {
                buffer_.clear();
                used_ = 0;
                base_ = skipTo_;
            }
            skipTo_ = 0;
            return nextTopLevel(out);
        }
        // A chunk that claims to run into the next one ends where it starts.
        if (opcode == OP_CHUNK && runsOver) {
            note(offset, "the chunk claims " + std::to_string(length) + " bytes, past the chunk at offset " +
                             std::to_string(nextChunk) + " (from the chunk index): read as ending there");
            // Bytes after a chunk's known fields are ignored in parsing, so a chunk with only its
            // outer length damaged can still be read; otherwise openChunk() skips it.
            length = nextChunk - offset - RECORD_PREFIX_SIZE;
        }
    }
    if (length > room)
        return truncate("record " + hex(opcode) + " claims " + std::to_string(length) +
                        " bytes, past the end of the file");
    // Opcode 0 is reserved: what follows is not records (a hole of zeros
    // would otherwise be read as endless empty records).
    if (opcode == 0) return truncate("no record at this offset: opcode 0x00 is reserved");
    // Comes before the maxRecordBytes check, so a large attachment is passed over and not refused.
    // Only its head is handed out, with whole false and length giving the full size.
    if (limits_.skipUnneeded && length > SKIPPED_HEAD_BYTES && skippable(opcode)) {
        if (avail - RECORD_PREFIX_SIZE < SKIPPED_HEAD_BYTES) {
            if (!finished_) return ReadStatus::NeedMore;
            return truncate("the file ends inside record " + hex(opcode));
        }
        out.opcode = opcode;
        out.content = {p + RECORD_PREFIX_SIZE, SKIPPED_HEAD_BYTES};
        out.offset = offset;
        out.inChunk = false;
        out.chunkOffset = 0;
        out.offsetInChunk = 0;
        out.whole = false;
        out.length = length;
        skipTo_ = offset + RECORD_PREFIX_SIZE + length;
        return ReadStatus::Record;
    }
    // Checked before waiting for the content, so the buffer need not grow to a size that would be
    // refused anyway.
    if (length > limits_.maxRecordBytes)
        return fail("refused: record " + hex(opcode) + " at offset " + std::to_string(offset) + " claims " +
                    std::to_string(length) + " bytes, more than the bound of " +
                    std::to_string(limits_.maxRecordBytes) + " held in memory");
    if (length > avail - RECORD_PREFIX_SIZE) {
        if (!finished_) return ReadStatus::NeedMore;
        return truncate("the file ends inside record " + hex(opcode));
    }
    out.whole = true;
    out.length = length;
    out.opcode = opcode;
    out.content = {p + RECORD_PREFIX_SIZE, static_cast<std::size_t>(length)};
    out.offset = offset;
    out.inChunk = false;
    out.chunkOffset = 0;
    out.offsetInChunk = 0;
    pendingRelease_ = RECORD_PREFIX_SIZE + static_cast<std::size_t>(length);
    // From here on nextTopLevel() expects the closing magic instead of a record.
    if (opcode == OP_FOOTER) footerSeen_ = true;
    return ReadStatus::Record;
}

}  // namespace quorel::mcap
