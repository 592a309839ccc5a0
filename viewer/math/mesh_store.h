// The meshes a viewer knows by id: which to ask the server for, the pieces
// of each answer as they arrive, and each mesh once it is whole, handed to
// the drawing thread. Pure data, no locks: the receiver thread's Client
// guards it.
//
// What a viewer holds is bounded: at most MeshLimits::maxBytes of mesh data
// in all (each piece's vertices and triangles as they come on the wire, 12
// bytes a vertex and 12 a triangle, whole meshes included), at most
// MeshLimits::maxPieces pieces a mesh and MeshLimits::maxIds ids known. A mesh that would pass either bound
// is refused: its pieces held so far are let go, the rest of its answer is
// read and dropped, it is drawn as nothing and not asked again until the
// next connection.
#pragma once

#include <quorel/mesh_records.h>
#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

struct MeshLimits {
    std::size_t maxBytes = std::size_t(256) << 20;  // 256 MiB of mesh data in all
    std::uint32_t maxPieces = 1024;                 // 16 million triangles a mesh
    // Meshes asked for and not yet answered in full, at most: the requests
    // waiting at the server then fit in any socket's buffer, so the viewer
    // never blocks sending them while the server blocks sending answers.
    std::size_t maxOutstanding = 64;
    // Ids remembered (asked, whole, unknown or refused) until the next
    // connection; an id beyond them is not asked for and draws nothing.
    std::size_t maxIds = std::size_t(1) << 20;
};

// A whole mesh: its pieces 0 to count - 1, in order.
struct WholeMesh {
    std::uint64_t id = 0;
    std::vector<quorel::MeshPiece> pieces;
};

class MeshStore {
  public:
    enum class State { Absent, Asked, Whole, Unknown, Refused };
    // What a piece did: taken (more to come, or dropped for a refused
    // mesh), finished a mesh (now whole or known unknown), or broke the
    // answer (a piece of an id never asked, out of order, or disagreeing
    // with the pieces before it about the count or the triangles): the
    // connection is then to be treated as broken.
    enum class Outcome { Taken, Finished, Broken };

    explicit MeshStore(MeshLimits limits = {}) : limits_(limits) {}

    // The ids of the mesh elements among `elements` that were never asked
    // since the last connection, each once, in order of first appearance, as
    // many as MeshLimits::maxOutstanding allows (the others are left for a
    // later reply); they are marked asked.
    std::vector<std::uint64_t> idsToAsk(const std::vector<quorel::element_s>& elements);

    // Takes one piece of an answer (see Outcome).
    Outcome receive(quorel::MeshPiece&& piece);

    // After a lost connection: forgets what was asked and not whole, the
    // unknown and the refused ids (a new server may know them), keeping the
    // whole meshes.
    void connectionLost();

    // The meshes that became whole since the last call, moved out (the
    // store keeps their state and their bytes counted).
    std::vector<WholeMesh> takeWhole();

    State state(std::uint64_t id) const;
    std::size_t bytesHeld() const { return bytes_; }

  private:
    struct Entry {
        State state = State::Absent;
        std::uint32_t count = 0;           // pieces announced by the first
        std::uint32_t totalTriangles = 0;  // announced by the first
        std::uint32_t next = 0;            // the index expected next
        std::uint64_t triangles = 0;       // received so far
        std::size_t bytes = 0;             // held for this mesh
        std::vector<quorel::MeshPiece> pieces;
    };
    void refuse(Entry& e);

    MeshLimits limits_;
    std::unordered_map<std::uint64_t, Entry> entries_;
    std::vector<WholeMesh> whole_;
    std::size_t bytes_ = 0;
    std::size_t outstanding_ = 0;  // asked, answer not read in full
};
