// The MCAP writer and reader: what the writer puts in a file, read back
// whole, in pieces, cut off at every byte, damaged, and with absurd lengths.
#include <gtest/gtest.h>
#include <mcap/reader.h>
#include <mcap/writer.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

using namespace quorel;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The process id in the name keeps test processes that run at the same time off one another's
// files. Within one process, two calls with the same name give the same path, so a file has to be
// done with before its name is used again.
std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir ? dir : "/tmp") + "/quorel-mcap-test-" + std::to_string(::getpid()) + "-" + name;
}

// A file that cannot be opened comes back as an empty vector, not as an error.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads an unsigned little-endian number of n bytes, n at most 8; bytes 10 27 (hex) give 0x2710,
// which is 10000. There is no bounds check, so the caller must know that at + n lies within b.
std::uint64_t le(const Bytes& b, std::size_t at, int n) {
    std::uint64_t x = 0;
    // The cast comes before the shift because a byte would otherwise be widened to int, too narrow
    // for the shifts of 32 to 56 bits.
    for (int i = 0; i < n; ++i) x |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return x;
}

// What a reader handed out.
struct Read {
    std::vector<std::string> messages;  // "channel:payload"
    std::vector<std::uint8_t> opcodes;  // of records outside chunks
    std::vector<mcap::Channel> channels;
    std::vector<mcap::Attachment> attachments;
    std::vector<std::string> attachmentData;
    std::vector<std::string> notes;
    mcap::ReadStatus status = mcap::ReadStatus::NeedMore;
    std::string fault;
    std::uint64_t truncatedAt = 0;
};

// Reads `bytes` fed in pieces of `piece` bytes (0: all at once).
Read readAll(const Bytes& bytes, std::size_t piece = 0, bool tellSize = true,
             mcap::ReaderLimits limits = mcap::ReaderLimits()) {
    mcap::StreamReader reader(limits);
    // Without the size, the reader cannot compare a record's length with the end of the file and
    // learns where the input stops from finish() alone.
    if (tellSize) reader.setFileSize(bytes.size());
    Read r;
    std::size_t fed = 0;
    mcap::RecordView v;
    for (;;) {
        r.status = reader.next(v);
        if (r.status == mcap::ReadStatus::NeedMore) {
            // Running out of input is reported through finish(), after which next() is asked
            // again. The loop relies on next() giving something other than NeedMore from then on.
            // Empty input comes here on the first pass, with nothing appended.
            if (fed == bytes.size()) {
                reader.finish();
                continue;
            }
            const std::size_t n = piece ? std::min(piece, bytes.size() - fed) : bytes.size() - fed;
            reader.append(bytes.data() + fed, n);
            fed += n;
            continue;
        }
        if (r.status != mcap::ReadStatus::Record) break;
        // Records inside chunks are left out, so the list mirrors the top-level layout of the file
        // and can be compared with the order of its sections.
        if (!v.inChunk) r.opcodes.push_back(v.opcode);
        if (v.opcode == mcap::OP_MESSAGE) {
            mcap::Message m;
            EXPECT_TRUE(mcap::parseMessage(v.content, m));
            // The payload is copied out as text behind its channel number, such as "1:abc", so one
            // comparison of strings checks the channel, the content and the order.
            r.messages.push_back(std::to_string(m.channelId) + ":" +
                                 std::string(reinterpret_cast<const char*>(m.data.data), m.data.size));
        } else if (v.opcode == mcap::OP_CHANNEL && !v.inChunk) {
            mcap::Channel c;
            EXPECT_TRUE(mcap::parseChannel(v.content, c));
            r.channels.push_back(c);
        } else if (v.opcode == mcap::OP_ATTACHMENT) {
            mcap::Attachment a;
            EXPECT_TRUE(mcap::parseAttachment(v.content, a));
            r.attachmentData.emplace_back(reinterpret_cast<const char*>(a.data.data), a.data.size);
            // The CRC covers the first crcCovered bytes of the record's content, so it is computed
            // again over that prefix and not over the whole record.
            EXPECT_EQ(a.crc, mcap::crc32(0, v.content.data, a.crcCovered));
            r.attachments.push_back(a);
        }
    }
    r.notes = reader.notes();
    r.fault = reader.fault();
    r.truncatedAt = reader.truncatedAt();
    return r;
}

// A recording of `count` messages alternating between two channels, with
// chunks of at most `chunkBytes`; returns the file and fills `expected`.
Bytes sampleFile(int count, std::uint64_t chunkBytes, int zstdLevel, std::vector<std::string>* expected,
                 const std::string& name = "sample") {
    const std::string path = tempPath(name);
    mcap::Writer w;
    mcap::WriterOptions o;
    o.chunkBytes = chunkBytes;
    o.zstdLevel = zstdLevel;
    // Checks here are EXPECT and not ASSERT because a fatal assertion returns without a value,
    // which a function returning Bytes cannot do.
    EXPECT_TRUE(w.open(path, o)) << w.error();
    const std::uint16_t schema = w.addSchema("test.Thing", "jsonschema", "{\"type\":\"object\"}");
    const std::uint16_t a = w.addChannel(schema, "/a", "json", {{"k", "v"}});
    // Schema id 0 means a channel without a schema, so the file holds both kinds of channel.
    const std::uint16_t b = w.addChannel(0, "/b", "raw", {});
    EXPECT_TRUE(w.addMetadata("info", {{"program", "test"}}));
    EXPECT_TRUE(w.attach("scene.sdf", "text/xml", 5, 0, "<sdf/>", 6));
    for (int i = 0; i < count; ++i) {
        const std::uint16_t ch = i % 2 ? b : a;
        // The padding grows from 0 to 49 letters and starts again, so record sizes vary; message 3
        // is {"i":3,"pad":"xxx"}. The number i makes each payload of a file unique.
        const std::string payload =
            "{\"i\":" + std::to_string(i) + ",\"pad\":\"" + std::string(i % 50, 'x') + "\"}";
        // Both times are 1000 * i, so with 300 messages the last is at 299000, the end time the
        // statistics are checked against.
        EXPECT_TRUE(w.write(ch, i, 1000 * i, 1000 * i, payload.data(), payload.size()));
        // Same "channel:payload" form as Read::messages, so the two lists compare directly.
        // Entries are appended; the caller passes an empty vector, or null when it does not need
        // them.
        if (expected) expected->push_back(std::to_string(ch) + ":" + payload);
    }
    EXPECT_TRUE(w.close()) << w.error();
    Bytes bytes = readFile(path);
    std::remove(path.c_str());
    return bytes;
}

TEST(McapTest, WhatIsWrittenIsReadBackInOrderWithEveryRecord) {
    for (int level : {0, 3}) {
        SCOPED_TRACE(level);
        std::vector<std::string> expected;
        const Bytes file = sampleFile(500, 4096, level, &expected);
        const Read r = readAll(file);
        EXPECT_EQ(r.status, mcap::ReadStatus::End) << r.fault;
        EXPECT_EQ(r.messages, expected);
        // The streamed text is evaluated only when the check fails, so notes[0] is not touched
        // while notes is empty.
        EXPECT_TRUE(r.notes.empty()) << r.notes[0];
        ASSERT_EQ(r.channels.size(), 4u);  // in the data section, then in the summary
        EXPECT_EQ(r.channels[0].topic, "/a");
        EXPECT_EQ(r.channels[0].metadata, (mcap::KeyValues{{"k", "v"}}));
        ASSERT_EQ(r.attachmentData.size(), 1u);
        EXPECT_EQ(r.attachmentData[0], "<sdf/>");
        EXPECT_EQ(r.attachments[0].name, "scene.sdf");
        // Data section, Data End, then the summary grouped by opcode, the
        // summary offsets and the footer.
        const auto dataEnd = std::find(r.opcodes.begin(), r.opcodes.end(), mcap::OP_DATA_END);
        ASSERT_NE(dataEnd, r.opcodes.end());
        std::vector<std::uint8_t> summary(dataEnd + 1, r.opcodes.end());
        // std::unique merges neighbours only. A run of chunk indexes becomes one entry, but an
        // opcode that came back after another group would stay twice and fail the comparison.
        summary.erase(std::unique(summary.begin(), summary.end()), summary.end());
        EXPECT_EQ(summary,
                  (std::vector<std::uint8_t>{mcap::OP_SCHEMA, mcap::OP_CHANNEL, mcap::OP_CHUNK_INDEX,
                                             mcap::OP_ATTACHMENT_INDEX, mcap::OP_METADATA_INDEX,
                                             mcap::OP_STATISTICS, mcap::OP_SUMMARY_OFFSET, mcap::OP_FOOTER}));
    }
}

// Walks the top-level records of a whole file by their offsets: every index
// in the summary points at what it says, and the CRCs hold.
TEST(McapTest, SummaryIndexesPointAtTheirRecordsAndCrcsHold) {
    const Bytes f = sampleFile(300, 2048, 3, nullptr);
    // Guards the subtraction on the next line: on a shorter file the unsigned result would wrap
    // around. The 9 is a record's header, one byte of opcode and eight of length.
    ASSERT_GT(f.size(), 2 * mcap::MAGIC_SIZE + 9 + mcap::FOOTER_CONTENT_SIZE);
    const std::size_t footerAt = f.size() - mcap::MAGIC_SIZE - 9 - mcap::FOOTER_CONTENT_SIZE;
    ASSERT_EQ(f[footerAt], mcap::OP_FOOTER);
    mcap::Footer footer;
    ASSERT_TRUE(mcap::parseFooter({f.data() + footerAt + 9, mcap::FOOTER_CONTENT_SIZE}, footer));
    // The summary CRC runs from the start of the summary through the footer's own header (9 bytes)
    // and its two offsets (16 bytes), stopping just before the CRC field itself.
    EXPECT_EQ(footer.summaryCrc,
              mcap::crc32(0, f.data() + footer.summaryStart, footerAt + 9 + 16 - footer.summaryStart));
    // The Data End record just before the summary, with the data section's CRC.
    const std::size_t dataEndAt = footer.summaryStart - 13;
    ASSERT_EQ(f[dataEndAt], mcap::OP_DATA_END);
    EXPECT_EQ(le(f, dataEndAt + 9, 4), mcap::crc32(0, f.data(), dataEndAt));

    // One variable holds two counts: each chunk index adds 1, and the statistics record adds 1000
    // times its own chunk count. With 12 chunks it ends at 12012, and both halves are 12. This
    // works while there are fewer than 1000 chunks.
    std::size_t chunks = 0, groups = 0;
    for (std::size_t at = footer.summaryStart; at < footerAt;) {
        const std::uint8_t op = f[at];
        const std::size_t len = le(f, at + 1, 8);
        const mcap::Bytes content{f.data() + at + 9, len};
        if (op == mcap::OP_CHUNK_INDEX) {
            mcap::ChunkIndex ci;
            ASSERT_TRUE(mcap::parseChunkIndex(content, ci));
            EXPECT_EQ(f[ci.chunkStartOffset], mcap::OP_CHUNK);
            // The length stored in a record leaves out its 9-byte header, while chunkLength in the
            // index includes it.
            EXPECT_EQ(le(f, ci.chunkStartOffset + 1, 8) + 9, ci.chunkLength);
            EXPECT_EQ(ci.compression, "zstd");
            // Messages alternate between two channels, so a chunk of two or more messages has an
            // index for both. A count or chunk size that left a single message in the last chunk
            // would break this check.
            EXPECT_EQ(ci.messageIndexOffsets.size(), 2u);
            std::size_t indexBytes = 0;
            for (const auto& e : ci.messageIndexOffsets) {
                EXPECT_EQ(f[e.second], mcap::OP_MESSAGE_INDEX);
                // A message index starts with its channel id, which must be the key that led to
                // it.
                EXPECT_EQ(le(f, e.second + 9, 2), e.first);
                indexBytes += 9 + le(f, e.second + 1, 8);
            }
            EXPECT_EQ(indexBytes, ci.messageIndexLength);
            // The message indexes start at the byte where the chunk ends, and the first entry
            // listed is the one found there.
            EXPECT_EQ(ci.chunkStartOffset + ci.chunkLength, ci.messageIndexOffsets[0].second);
            chunks++;
        } else if (op == mcap::OP_SUMMARY_OFFSET) {
            mcap::SummaryOffset so;
            ASSERT_TRUE(mcap::parseSummaryOffset(content, so));
            EXPECT_EQ(f[so.groupStart], so.groupOpcode);
            groups++;
        } else if (op == mcap::OP_STATISTICS) {
            mcap::Statistics s;
            ASSERT_TRUE(mcap::parseStatistics(content, s));
            EXPECT_EQ(s.messageCount, 300u);
            EXPECT_EQ(s.channelCount, 2u);
            EXPECT_EQ(s.schemaCount, 1u);
            EXPECT_EQ(s.attachmentCount, 1u);
            EXPECT_EQ(s.metadataCount, 1u);
            EXPECT_EQ(s.messageEndTime, 299000u);
            EXPECT_EQ(s.channelMessageCounts.size(), 2u);
            chunks += 1000 * s.chunkCount;
        }
        at += 9 + len;
    }
    EXPECT_GT(chunks % 1000, 2u);
    EXPECT_EQ(chunks / 1000, chunks % 1000);
    // One group each for schemas, channels, chunk indexes, attachment indexes, metadata indexes
    // and statistics.
    EXPECT_EQ(groups, 6u);
}

TEST(McapTest, PiecesOfAnySizeReadTheSame) {
    std::vector<std::string> expected;
    const Bytes file = sampleFile(200, 1500, 3, &expected);
    // Pieces of 1 byte split every field of several bytes, 9 is the size of a record header, and 7
    // drifts across record boundaries.
    for (std::size_t piece : {1, 7, 9, 4096}) {
        for (bool tellSize : {true, false}) {
            SCOPED_TRACE(piece);
            const Read r = readAll(file, piece, tellSize);
            EXPECT_EQ(r.status, mcap::ReadStatus::End);
            EXPECT_EQ(r.messages, expected);
        }
    }
}

// Cut at every byte of its start and then at every 7th, a file reads every
// message of the chunks before the cut, in order, and says it was cut;
// nothing is invented.
TEST(McapTest, AFileCutAnywhereReadsEveryWholeChunkBeforeTheCut) {
    std::vector<std::string> expected;
    const Bytes file = sampleFile(120, 800, 3, &expected);
    std::size_t lastCount = 0;
    for (std::size_t cut = 0; cut < file.size(); cut += cut < 400 ? 1 : 7) {
        const Bytes part(file.begin(), file.begin() + cut);
        // Cuts divisible by 3 are fed in pieces of 64 bytes and the others whole, so both ways of
        // feeding meet cuts throughout the file.
        const Read r = readAll(part, cut % 3 ? 0 : 64);
        // With less than the whole magic the input cannot be recognised as MCAP, so it is a fault
        // and not a truncation.
        if (cut < mcap::MAGIC_SIZE) {
            ASSERT_EQ(r.status, mcap::ReadStatus::Fault) << cut;
            continue;
        }
        ASSERT_EQ(r.status, mcap::ReadStatus::Truncated) << cut;
        ASSERT_LE(r.messages.size(), expected.size());
        ASSERT_TRUE(std::equal(r.messages.begin(), r.messages.end(), expected.begin())) << cut;
        // A longer part may not give fewer messages than a shorter one did.
        ASSERT_GE(r.messages.size(), lastCount) << cut;
        ASSERT_LE(r.truncatedAt, cut);
        lastCount = r.messages.size();
    }
    // The last cuts fall after the final chunk, within the closing bytes of the file, so by then
    // every message must have been read.
    EXPECT_EQ(lastCount, expected.size());
}

// Flips one byte of each chunk's data in turn: that chunk is skipped with a
// note, the others are read.
TEST(McapTest, ADamagedChunkIsSkippedAndTheRestRead) {
    for (int level : {0, 3}) {
        SCOPED_TRACE(level);
        std::vector<std::string> expected;
        Bytes file = sampleFile(60, 600, level, &expected);
        const Read whole = readAll(file);
        // The offsets of the chunks, from a walk of the top-level records.
        std::vector<std::size_t> chunks;
        for (std::size_t at = mcap::MAGIC_SIZE; at + 9 <= file.size() && file[at] != mcap::OP_DATA_END;
             at += 9 + le(file, at + 1, 8))
            if (file[at] == mcap::OP_CHUNK) chunks.push_back(at);
        // The second chunk is the one damaged, and three are needed so that it has a whole chunk
        // on either side.
        ASSERT_GE(chunks.size(), 3u);
        Bytes damaged = file;
        const std::size_t at = chunks[1];
        // The expression at + 9 + length is the end of the chunk record, and the records are its
        // last field, so 5 bytes back is inside them.
        damaged[at + 9 + le(file, at + 1, 8) - 5] ^= 0x5A;  // inside the records
        const Read r = readAll(damaged);
        EXPECT_EQ(r.status, mcap::ReadStatus::End);
        ASSERT_EQ(r.notes.size(), 1u);
        EXPECT_NE(r.notes[0].find("chunk skipped"), std::string::npos) << r.notes[0];
        // The CRC is named for level 0 alone: in compressed data, a changed byte can make the
        // decompression fail before any CRC is compared.
        if (level == 0) {
            EXPECT_NE(r.notes[0].find("CRC mismatch"), std::string::npos) << r.notes[0];
        }
        EXPECT_LT(r.messages.size(), expected.size());
        EXPECT_GT(r.messages.size(), 0u);
        for (const std::string& m : r.messages)
            EXPECT_NE(std::find(expected.begin(), expected.end(), m), expected.end());
    }
}

// A record that claims more bytes than the file holds ends the reading
// there, whatever the length; nothing of that size is kept.
TEST(McapTest, AbsurdLengthsStopTheReadingWithoutAllocating) {
    std::vector<std::string> expected;
    const Bytes file = sampleFile(10, 1 << 20, 3, &expected);
    // The walk has no end check; it relies on the file holding a chunk.
    const std::size_t firstChunk = [&] {
        std::size_t at = mcap::MAGIC_SIZE;
        while (file[at] != mcap::OP_CHUNK) at += 9 + le(file, at + 1, 8);
        return at;
    }();
    struct Case {
        const char* name;
        // Each offset points at a length: just past the opcode for the first two. For the third,
        // 28 skips the chunk's two times, uncompressed size and CRC, then 4 the length of the
        // compression name and 4 the name "zstd". UINT64_MAX is the case where adding the 9-byte
        // header wraps around to 8.
        std::size_t at;  // where a u64 is overwritten
        std::uint64_t value;
    } cases[] = {
        {"header length", mcap::MAGIC_SIZE + 1, UINT64_MAX},
        {"chunk length", firstChunk + 1, 1ull << 62},
        {"chunk records length", firstChunk + 9 + 28 + 4 + 4, 1ull << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bad = file;
        for (int i = 0; i < 8; ++i) bad[c.at + i] = static_cast<std::uint8_t>(c.value >> (8 * i));
        for (bool tellSize : {true, false}) {
            const Read r = readAll(bad, 0, tellSize);
            EXPECT_NE(r.status, mcap::ReadStatus::Fault);
            EXPECT_LT(r.messages.size(), expected.size());
            EXPECT_FALSE(r.notes.empty());
        }
    }
}

// A chunk that declares more than the bound uncompressed (1 << 50, or more
// than a bound set lower) is refused before anything is decompressed,
// naming its offset and its size.
TEST(McapTest, AChunkDeclaringMoreThanTheBoundIsRefused) {
    std::vector<std::string> expected;
    const Bytes file = sampleFile(40, 1 << 20, 3, &expected);
    std::size_t firstChunk = mcap::MAGIC_SIZE;
    while (file[firstChunk] != mcap::OP_CHUNK) firstChunk += 9 + le(file, firstChunk + 1, 8);
    // The uncompressed size follows the chunk's start and end times, 8 bytes each, hence offset 16
    // in the content.
    const std::uint64_t declared = le(file, firstChunk + 9 + 16, 8);
    Bytes huge = file;
    for (int i = 0; i < 8; ++i)
        huge[firstChunk + 9 + 16 + i] = static_cast<std::uint8_t>((1ull << 50) >> (8 * i));
    mcap::ReaderLimits low;
    low.maxChunkBytes = 100;
    const struct {
        const char* what;
        Bytes bytes;
        mcap::ReaderLimits limits;
        std::uint64_t size, bound;
    } cases[] = {
        {"declares 2^50 bytes", huge, mcap::ReaderLimits(), 1ull << 50, mcap::DEFAULT_MAX_CHUNK_BYTES},
        {"more than a bound of 100", file, low, declared, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Read r = readAll(c.bytes, 0, true, c.limits);
        // Unlike a damaged chunk, which is skipped with a note, a chunk over the bound ends the
        // reading as a fault.
        EXPECT_EQ(r.status, mcap::ReadStatus::Fault);
        EXPECT_TRUE(r.messages.empty());
        EXPECT_EQ(r.fault, "refused: the chunk at offset " + std::to_string(firstChunk) + " declares " +
                               std::to_string(c.size) + " bytes uncompressed, more than the bound of " +
                               std::to_string(c.bound));
    }
}

TEST(McapTest, WhatIsNotMcapIsAFault) {
    // The last text differs from the real magic in its version digit alone; the empty one reaches
    // the fault through finish() with no byte fed.
    for (const std::string text : {"", "PK\3\4 not a recording", "\x89MCAP1\r\n and more"}) {
        const Read r = readAll(Bytes(text.begin(), text.end()));
        EXPECT_EQ(r.status, mcap::ReadStatus::Fault);
        EXPECT_NE(r.fault.find("not an MCAP file"), std::string::npos);
    }
}

TEST(McapTest, ChunksCloseByAgeToo) {
    const std::string path = tempPath("age");
    mcap::Writer w;
    mcap::WriterOptions o;
    // With an age of zero a pending chunk is already old enough, so each tick() closes it; write()
    // alone leaves the bytes pending.
    o.chunkAge = std::chrono::milliseconds(0);
    ASSERT_TRUE(w.open(path, o));
    const std::uint16_t ch = w.addChannel(0, "/x", "raw", {});
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(w.write(ch, 0, i, i, "abc", 3));
        EXPECT_EQ(w.pendingBytes() > 0, true);
        ASSERT_TRUE(w.tick());
        EXPECT_EQ(w.pendingBytes(), 0u);
    }
    // Before close, every message is in the file: a reader sees them all.
    const Read before = readAll(readFile(path));
    // The file has no Data End or footer yet, so it reads as cut short although its messages are
    // complete.
    EXPECT_EQ(before.status, mcap::ReadStatus::Truncated);
    EXPECT_EQ(before.messages.size(), 3u);
    ASSERT_TRUE(w.close());
    std::remove(path.c_str());
}

// A file size limit stands for a full disk: the writer stops with an
// error, and the file keeps every chunk written whole before.
TEST(McapTest, AFullDiskStopsTheWriterAndKeepsWhatWasWhole) {
    const std::string path = tempPath("full");
    // The size limit cannot be raised again by an ordinary process and would hold for the rest of
    // the tests, so it is set in a child. There SIGXFSZ is ignored, which turns a write past the
    // limit into an error instead of a fatal signal.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{20000, 20000};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        mcap::Writer w;
        mcap::WriterOptions o;
        o.chunkBytes = 3000;
        o.zstdLevel = 0;
        // Exit status 3 means the file could not be opened and 4 that the writer did not fail as
        // expected. The child leaves by _exit so that it does not run the test program's exit
        // handlers or flush its copied buffers.
        if (!w.open(path, o)) ::_exit(3);
        const std::uint16_t ch = w.addChannel(0, "/x", "raw", {});
        const std::string payload(100, 'p');
        int i = 0;
        while (w.write(ch, i, i, i, payload.data(), payload.size())) ++i;
        const bool failed = w.failed() && w.error().find("cannot write") != std::string::npos;
        w.close();
        ::_exit(failed && i > 50 ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const Bytes file = readFile(path);
    EXPECT_LE(file.size(), 20000u);
    const Read r = readAll(file);
    EXPECT_TRUE(r.status == mcap::ReadStatus::End || r.status == mcap::ReadStatus::Truncated);
    EXPECT_GT(r.messages.size(), 50u);
    // A message record takes 9 bytes of header, 22 of fixed fields and 100 of payload, 131 in all.
    // The 22nd brings a chunk to 2882 bytes and the 23rd to 3013, past the 3000 set above, which
    // closes it. A different payload or chunk size changes the 23.
    EXPECT_EQ(r.messages.size() % 23, 0u);  // whole chunks of 23 messages only
    std::remove(path.c_str());
}

}  // namespace
