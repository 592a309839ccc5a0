// Reading one reply of the view protocol off a connected stream socket, and
// the mesh answer pieces that come before it.
#pragma once

#include <quorel/mesh_records.h>
#include <quorel/records.h>

#include <functional>
#include <vector>

#include "client/stream_io.h"
#include "math/draw_list.h"

// Takes one mesh answer piece, read whole and valid; returns false when the
// piece breaks the answer (the connection is then treated as broken).
using PieceSink = std::function<bool(quorel::MeshPiece&& piece)>;

// Receives one reply on fd through `in`: the count, then that many records,
// appended to `out` as they arrive (see DrawList::append), so nothing is
// reserved from the count alone. A count of 0 or less is a complete, empty
// reply. Returns false on an error or the end of the stream before the reply
// is complete, and as soon as records beyond maxRecords arrive (they are not
// kept: whatever a server sends, the list stays within what the viewer can
// hold); `out` then holds the records that did arrive, at most maxRecords.
//
// With a sink, a count that is MESH_ANSWER_MARK begins a mesh answer piece
// instead: its header is checked (decodeMeshPieceHeader) before its body,
// at most 48 + 786,432 bytes, is read into `scratch`; then its body is
// checked and the piece handed to the sink, and the reply's count is looked
// for again. A piece that fails a check, or that the sink refuses, returns
// false as a broken stream does.
bool receiveReply(int fd, ReceiveBuffer& in, DrawList& out, std::size_t maxRecords,
                  const PieceSink& pieces = nullptr, std::vector<std::uint8_t>* scratch = nullptr);
