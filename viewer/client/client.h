// The viewer's connection to the simulation server. A receiver thread sends a
// view request built from the current view matrix, receives the reply into a
// new element list and puts it in place of the previous one, again and again;
// the main thread hands over view matrices and draws the latest complete list.
//
// The two threads meet under locks that no thread ever holds together, none
// held while the receiver is on the network: matrixLock (the view matrix and
// the frustum), listLock (the element list), a lock of the connection's own
// (the socket and a pending name lookup) and one for what the receiver waits
// for, and meshLock (the meshes known by id, see MeshStore); the stop
// request is an atomic flag. Sockets, threads and locks stay in
// client.cpp: this header declares only what a caller uses.
#pragma once

#include <quorel/records.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "client/resolver.h"
#include "math/draw_list.h"
#include "math/mesh_store.h"

class Client {
  public:
    // Draws one element; called on the drawing thread under listLock.
    using Drawer = std::function<void(element_s*)>;
    // Draws a whole list at once (in batches); called on the drawing thread
    // under listLock.
    using ListDrawer = std::function<void(const DrawList&)>;
    // Takes the meshes that became whole since the last frame; called on the
    // drawing thread, no lock held, before the list is drawn.
    using MeshSink = std::function<void(std::vector<WholeMesh>&& meshes)>;
    // Prints one progress line ("Connexion perdue\n", "Connect\xe9\n").
    using Notifier = std::function<void(const char*)>;

    // Writes the line to standard output and flushes it.
    static void printLine(const char* line);

    // Connects to host:port and starts the receiver thread. Any failure
    // (resolution, socket, connection, thread) ends the process with status
    // 1 and no message.
    Client(const char* host, unsigned short port, Drawer draw, Notifier notify = printLine);

    // Same as the constructor, but returns null on failure instead.
    // resolve looks host names up (a dotted address needs none); null means
    // the system's resolver.
    // maxReplyRecords bounds the records of one reply (see
    // MAX_REPLY_RECORDS); meshLimits bound the meshes held (see
    // MeshStore); only tests lower them.
    static std::unique_ptr<Client> connect(const char* host, unsigned short port, Drawer draw,
                                           Notifier notify = printLine, Resolver resolve = nullptr,
                                           std::size_t maxReplyRecords = MAX_REPLY_RECORDS,
                                           MeshLimits meshLimits = {});

    // Wakes the receiver (shutting the socket down and waking any pause),
    // joins it, then closes the socket and frees the list. Never waits on the
    // network.
    ~Client();

    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Stores left, right, bottom, top, near, far for the next requests.
    // Returns 0.
    int setFrustum(float left, float right, float bottom, float top, float near, float far);

    // Copies 16 floats (column-major) as the view matrix of the next request.
    // Returns 0 when stored, 1 when m is null (nothing stored).
    int setModelviewMatrix(const float* m);

    // Draws the current list, holding listLock: through the list drawer when
    // one is set, otherwise element by element in list order. Counts as a
    // frame shown (see setPaced).
    void dessine();

    // From the next reply on, lists are also laid out for drawing in batches
    // (DrawList::batched) and dessine() hands the whole list to d; null goes
    // back to drawing element by element. A list stored before may still
    // reach d without its batches.
    void setListDrawer(ListDrawer d);

    // Meshes: once a reply holds a mesh element (TYPE_MESH) whose id the
    // Client has not asked for since it connected, the receiver sends a mesh
    // request for it on the same connection, once per id, and reads the
    // answer's pieces as they come between replies. A mesh whole within the
    // bounds of MeshLimits goes to the sink at the next dessine() (and counts
    // as a change of the list, so that a frame shows it); an unknown id is
    // not asked again, and a mesh whose answer was cut off by a lost
    // connection is asked again after reconnection. A piece that breaks its
    // answer (see MeshStore::Outcome) is a broken connection. Null: whole
    // meshes are kept until a sink is set.
    void setMeshSink(MeshSink sink);

    // What the Client knows of a mesh id.
    MeshStore::State meshState(std::uint64_t id);

    // Tells the receiver that a frame was due and not drawn, since it would
    // have shown what the last one showed (see setPaced).
    void frameSkipped();

    // True when the current list differs from the one the last dessine()
    // drew (or nothing was drawn yet and a reply has come). For a paced
    // Client, a reply that brings the very records of the current list
    // changes nothing.
    bool listChanged();

    // Pacing of the requests (on from the start). On: one request is
    // outstanding at most, and once its reply is complete the next one goes
    // as soon as a frame has been shown or skipped since, or the view matrix
    // has changed, and in any case a second after the reply (a hidden window
    // draws nothing, and the server drops a silent viewer). Off: the next
    // request goes as soon as a reply is complete, as fast as the server
    // answers (for measuring the receive path alone), and every reply is
    // stored as a new list, even one equal to the current list.
    void setPaced(bool on);

    // Complete replies stored so far and the size of the current list.
    void statistics(unsigned long* replies, std::size_t* elementCount);

    // Entry of the receiver thread; arg is the Client.
    static void* updateThread(void* arg);

    // Longest pause between two reconnection attempts, and the first one.
    static constexpr std::chrono::milliseconds FIRST_PAUSE{200};
    static constexpr std::chrono::milliseconds LONGEST_PAUSE{2000};
    // Longest wait for one connection attempt.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{5000};
    // Longest wait of a paced receiver between a reply and the next request.
    static constexpr std::chrono::milliseconds LONGEST_QUIET{1000};
    // Most records one reply may hold: a million-record scene fits, and the
    // lists it needs (about 200 MB each) stay well within what the process
    // may allocate. A reply beyond it, whatever its count says, is a broken
    // connection: "Connexion perdue", the last complete list kept, and
    // reconnection as usual.
    static constexpr std::size_t MAX_REPLY_RECORDS = std::size_t(1) << 20;

  private:
    struct State;
    // An unconnected Client; open() connects it.
    Client(Drawer draw, Notifier notify, Resolver resolve, std::size_t maxReplyRecords,
           MeshLimits meshLimits);
    // Resolves, connects and starts the receiver. Returns false on failure.
    bool open(const char* host, unsigned short port);

    std::unique_ptr<State> state;
};
