// A polite viewer for tests and benchmarks: connects to a server on
// 127.0.0.1, sends a request, reads the whole reply, and counts replies.
#pragma once

#include <quorel/mesh_records.h>
#include <quorel/records.h>

#include <chrono>
#include <cstdint>
#include <vector>

using namespace quorel;

namespace testsupport {

// A reply as read off the wire.
struct PeerReply {
    std::int32_t count = 0;
    std::vector<std::uint8_t> records;  // count records back to back
    std::vector<element_s> elements;    // the same, decoded

    // Elements of the given type, in reply order.
    std::vector<element_s> ofType(std::uint8_t type) const;
};

// The request of a viewer whose inverse view matrix (column-major: the eye's
// frame in world coordinates) is `inverse`, through the viewer's view volume.
frustum_s requestFor(const float* inverse);

// The request a camera must produce: that of a viewer whose camera looks at
// the origin from `distance` with angles theta and phi in degrees, through
// the viewer's view volume (math/view_volume.h).
frustum_s cameraRequest(float theta, float phi, float distance);

// Whether the planes of a and b agree within 1e-5 each: a request computed
// by the viewer from its GL matrices against one computed here.
bool samePlanes(const frustum_s& a, const frustum_s& b);

// The request of the viewer's start-up camera: theta 0, phi -30, distance 8.
frustum_s startCameraRequest();

class ViewerPeer {
  public:
    // Connects to 127.0.0.1:port; each later call gives up after `timeout`.
    explicit ViewerPeer(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Closes the connection.
    ~ViewerPeer();

    ViewerPeer(const ViewerPeer&) = delete;
    ViewerPeer& operator=(const ViewerPeer&) = delete;

    // Whether the connection was made and is not known to be broken.
    bool connected() const { return fd_ >= 0; }

    // Sends `request` and reads the whole reply into *reply (when not null).
    // Returns false on an error, the end of the stream or the timeout; the
    // connection is then closed.
    bool request(const frustum_s& request, PeerReply* reply = nullptr);

    // Waits until the server closes the connection, reading and discarding
    // anything it sends. Returns false at the timeout.
    bool waitForClose(std::chrono::milliseconds timeout);

    // Sends a mesh request for `id` from piece `firstPiece` on, without
    // waiting for anything. Returns false (and closes) on an error.
    bool askMesh(std::uint64_t id, std::uint32_t firstPiece = 0);

    // Sends the 96 bytes as they are (a request of any kind).
    bool sendRaw(const std::uint8_t bytes[FRUSTUM_WIRE_SIZE]);

    // Reads mesh answer pieces until the next one is not a piece or `n`
    // pieces have come, keeping them in pieces(). For a peer whose requests
    // are all mesh requests. Returns false as request() does.
    bool readPieces(std::size_t n);

    // Mesh answer pieces read so far, checked as a viewer checks them, in
    // the order they came (request() keeps those that come before a reply).
    const std::vector<MeshPiece>& pieces() const { return pieces_; }

    // Replies read whole so far.
    std::uint64_t replies() const { return replies_; }

    // For each of pieces(), the replies read whole before it came.
    const std::vector<std::uint64_t>& repliesBeforePieces() const { return repliesBefore_; }

  private:
    bool readExactly(std::uint8_t* out, std::size_t n);
    // Reads the rest of a piece whose first four bytes are `mark`.
    bool readPiece(const std::uint8_t mark[4]);
    void closeConnection();

    int fd_ = -1;
    std::uint64_t replies_ = 0;
    std::vector<std::uint64_t> repliesBefore_;
    std::vector<MeshPiece> pieces_;
};

}  // namespace testsupport
