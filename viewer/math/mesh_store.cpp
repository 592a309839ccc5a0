/*
 * Follows each mesh id from its request, through the pieces of the answer, to a final state,
 * within limits on open requests, known ids and bytes. idsToAsk creates the entry and counts it as
 * outstanding; receive checks each piece against that entry, ends the request at the last piece
 * and queues a completed mesh for takeWhole. bytes_ is the sum of the entries' own bytes, so the
 * two must change together.
 */
#include "math/mesh_store.h"

#include <utility>

using namespace quorel;

std::vector<std::uint64_t> MeshStore::idsToAsk(const std::vector<element_s>& elements) {
    std::vector<std::uint64_t> ask;
    for (const element_s& e : elements) {
        if (outstanding_ >= limits_.maxOutstanding) break;
        if (e.type != TYPE_MESH) continue;
        const std::uint64_t id = meshElementId(e);
        // An entry in any state blocks a new request, even one added earlier in this loop, so a
        // repeated id is asked once.
        if (entries_.count(id) != 0) continue;
        if (entries_.size() >= limits_.maxIds) break;
        Entry& entry = entries_[id];
        entry.state = State::Asked;
        ++outstanding_;
        ask.push_back(id);
    }
    return ask;
}

void MeshStore::refuse(Entry& e) {
    bytes_ -= e.bytes;
    e.bytes = 0;
    e.pieces.clear();
    e.pieces.shrink_to_fit();
    e.state = State::Refused;
}

MeshStore::Outcome MeshStore::receive(MeshPiece&& piece) {
    const auto found = entries_.find(piece.id);
    if (found == entries_.end()) return Outcome::Broken;
    Entry& e = found->second;
    const bool refused = e.state == State::Refused;
    if (e.state != State::Asked && !refused) return Outcome::Broken;
    if (piece.index != e.next) return Outcome::Broken;
    if (piece.index == 0) {
        if (refused) return Outcome::Broken;  // a second answer to one request
        if (piece.count == 0) {
            e.state = State::Unknown;
            --outstanding_;
            return Outcome::Finished;
        }
        e.count = piece.count;
        e.totalTriangles = piece.totalTriangles;
        // A mesh refused here still goes through the checks below, since its request stays
        // outstanding until the last piece has been read.
        if (piece.count > limits_.maxPieces) refuse(e);
    } else if (piece.count != e.count || piece.totalTriangles != e.totalTriangles) {
        return Outcome::Broken;
    }
    const std::size_t triangles = piece.triangles.size() / 3;
    e.triangles += triangles;
    if (e.triangles > e.totalTriangles) return Outcome::Broken;
    ++e.next;
    const bool last = e.next == e.count;
    if (last && e.triangles != e.totalTriangles) return Outcome::Broken;
    if (last) --outstanding_;
    if (e.state == State::Refused) {
        if (last) e.next = 0;  // read whole; a repeat would be a second answer
        return last ? Outcome::Finished : Outcome::Taken;
    }
    const std::size_t size = 4 * piece.vertices.size() + 4 * piece.triangles.size();
    // bytes_ never exceeds the limit, so this subtraction cannot wrap, while bytes_ + size could.
    // With a limit of 100 and 90 held, a piece of 10 fits and one of 11 refuses the mesh.
    if (size > limits_.maxBytes - bytes_) {
        refuse(e);
        if (last) e.next = 0;
        return last ? Outcome::Finished : Outcome::Taken;
    }
    bytes_ += size;
    e.bytes += size;
    e.pieces.push_back(std::move(piece));
    if (!last) return Outcome::Taken;
    e.state = State::Whole;
    whole_.push_back({found->first, std::move(e.pieces)});
    // The pieces have moved to whole_, but e.bytes stays as it is, so the mesh keeps counting
    // against the limit.
    e.pieces.clear();
    return Outcome::Finished;
}

void MeshStore::connectionLost() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.state == State::Whole) {
            ++it;
            continue;
        }
        bytes_ -= it->second.bytes;
        it = entries_.erase(it);
    }
    // Every entry still waiting for an answer was erased above, so no request is left to count.
    outstanding_ = 0;
}

std::vector<WholeMesh> MeshStore::takeWhole() {
    std::vector<WholeMesh> out;
    out.swap(whole_);
    return out;
}

MeshStore::State MeshStore::state(std::uint64_t id) const {
    const auto found = entries_.find(id);
    return found == entries_.end() ? State::Absent : found->second.state;
}
