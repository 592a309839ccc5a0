/*
 * Reads one view reply from the stream, passing the mesh pieces that come ahead of it to a sink.
 * Input is looked at with fill() and used up with consume(), so a count or record split between
 * two receives is completed by the next one. Bytes after the reply stay in the caller's buffer for
 * the next call. After a false return the stream may stand in the middle of a record, so reading
 * cannot go on from there.
 */
#include "client/reply_reader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

using namespace quorel;

namespace {

// Reads one piece whose mark is next in `in`; false on a broken stream or
// piece.
bool receivePiece(int fd, ReceiveBuffer& in, const PieceSink& sink, std::vector<std::uint8_t>& body) {
    // The caller looked at the mark without using it, so these header bytes begin with the mark.
    const std::uint8_t* headerBytes = in.take(fd, MESH_PIECE_HEADER_SIZE);
    if (headerBytes == nullptr) return false;
    MeshPieceHeader header;
    if (!decodeMeshPieceHeader(headerBytes, header)) return false;
    // The header bounds the body (bodySize() <= 786,432) before it is held.
    const std::size_t size = header.bodySize();
    body.resize(size);
    std::size_t have = 0;
    while (have < size) {
        std::size_t held;
        // Asking for one byte accepts whatever is held, as a body may exceed the buffer's
        // capacity, which take() could not serve.
        const std::uint8_t* bytes = in.fill(fd, 1, &held);
        if (bytes == nullptr) return false;
        const std::size_t n = std::min(held, size - have);
        std::memcpy(body.data() + have, bytes, n);
        in.consume(n);
        have += n;
    }
    MeshPiece piece;
    if (!decodeMeshPieceBody(header, body.data(), size, piece)) return false;
    return sink(std::move(piece));
}

}  // namespace

bool receiveReply(int fd, ReceiveBuffer& in, DrawList& out, std::size_t maxRecords, const PieceSink& pieces,
                  std::vector<std::uint8_t>* scratch) {
    std::vector<std::uint8_t> ownScratch;
    std::int32_t count;
    for (;;) {
        std::size_t held;
        const std::uint8_t* countBytes = in.fill(fd, COUNT_WIRE_SIZE, &held);
        if (countBytes == nullptr) return false;
        count = decodeCount(countBytes);
        if (!pieces || count != MESH_ANSWER_MARK) {
            in.consume(COUNT_WIRE_SIZE);
            break;
        }
        if (!receivePiece(fd, in, pieces, scratch != nullptr ? *scratch : ownScratch)) return false;
    }
    // Every whole record held is decoded in one go, however the stream was cut.
    std::size_t left = count > 0 ? static_cast<std::size_t>(count) : 0;
    while (left > 0) {
        std::size_t held;
        const std::uint8_t* bytes = in.fill(fd, ELEMENT_WIRE_SIZE, &held);
        if (bytes == nullptr) return false;
        // At least one whole record is held, so n is never 0; with 5 left and 3.5 held, 3 are used
        // and the half waits.
        const std::size_t n = std::min(left, held / ELEMENT_WIRE_SIZE);
        if (out.elements.size() + n > maxRecords) return false;
        out.append(bytes, n);
        in.consume(n * ELEMENT_WIRE_SIZE);
        left -= n;
    }
    return true;
}
