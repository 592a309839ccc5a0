// Reading one reply of the view protocol off a connected stream socket.
#pragma once

#include <quorel/records.h>

#include "client/stream_io.h"
#include "math/draw_list.h"

// Receives one reply on fd through `in`: the count, then that many records,
// appended to `out` as they arrive (see DrawList::append), so nothing is
// reserved from the count alone. A count of 0 or less is a complete, empty
// reply. Returns false on an error or the end of the stream before the reply
// is complete, and as soon as records beyond maxRecords arrive (they are not
// kept: whatever a server sends, the list stays within what the viewer can
// hold); `out` then holds the records that did arrive, at most maxRecords.
bool receiveReply(int fd, ReceiveBuffer& in, DrawList& out, std::size_t maxRecords);
