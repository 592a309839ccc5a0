#include "client/client.h"

#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/reply_reader.h"
#include "client/stream_io.h"
#include "math/view_volume.h"

using namespace quorel;

namespace {

// A replaced list is kept for the next reply unless its capacity exceeds this
// many times the size of the new list (or of SPARE_FLOOR elements).
constexpr std::size_t SPARE_SLACK = 4;
constexpr std::size_t SPARE_FLOOR = 1024;

// True when the two records hold the same bits in every field.
bool sameRecord(const element_s& a, const element_s& b) {
    return std::memcmp(a.position, b.position, sizeof a.position) == 0 &&
           std::memcmp(a.rotation, b.rotation, sizeof a.rotation) == 0 && a.type == b.type &&
           std::memcmp(a.param, b.param, sizeof a.param) == 0 &&
           std::memcmp(a.couleur, b.couleur, sizeof a.couleur) == 0;
}

// True when the two lists hold the same records in the same order.
bool sameList(const std::vector<element_s>& a, const std::vector<element_s>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!sameRecord(a[i], b[i])) return false;
    return true;
}

}  // namespace

// Everything a Client holds. Each group of fields has one guard, and no
// thread holds two of them at once:
// - matrixLock: modelview and frustum;
// - listLock: elements, replies and the list versions;
// - connectionLock: sock, serverAddr and lookup;
// - meshLock: meshes and meshSink;
// - waitLock: what the receiver waits on (a matrix and a frustum given,
//   frames taken, a change of camera), with `wakeup`;
// - stopping and paced are atomic: each change is followed by taking the
//   guard of whoever waits on it, so no wake-up is lost.
struct Client::State {
    using ElementList = DrawList;

    State(Drawer d, Notifier n, Resolver r, std::size_t most, MeshLimits limits)
        : meshes(limits),
          draw(std::move(d)),
          notify(std::move(n)),
          resolve(r ? std::move(r) : Resolver(resolveServer)),
          maxRecords(most) {}
    // Stops and joins the receiver (see stop()), then closes the socket.
    ~State();

    // Wakes the receiver (shutting the socket down, abandoning a lookup,
    // waking any wait) and joins it. Never waits on the network.
    void stop();

    // The server's address: a dotted address at once, a name through a
    // lookup the destructor can abandon. Returns false on failure or when
    // stopping.
    bool resolveAddress(sockaddr_in* out);
    // Resolves and connects a new socket, registered in sock while pending.
    // Returns false on failure or when stopping.
    bool connectOnce();
    // The receiver's loop; returns when the Client is being destroyed.
    void receive();
    // Waits until both the frustum and a view matrix have been given.
    bool waitUntilPrimed();
    // One request and its reply, stored on success. The new list is built in
    // *spare when there is one (its storage reused) and *spare then receives
    // the replaced list, emptied, for the next reply. A reply equal to the
    // current list is counted and its list goes back to *spare.
    bool exchange(int fd, ReceiveBuffer& in, std::unique_ptr<ElementList>* spare);
    // When paced, waits after a reply until a frame has been taken since
    // `framesAtReply`, the camera changes, LONGEST_QUIET passes or the
    // Client stops. Returns false when stopping.
    bool awaitNextRequest(unsigned long framesAtReply);
    // Frames taken so far (shown or skipped).
    unsigned long framesTaken();
    // Reconnects after a loss, waiting *pause before each attempt and
    // doubling it (up to LONGEST_PAUSE) after each; false when stopping.
    bool reconnect(std::chrono::milliseconds* pause);
    // The socket to use, or -1 when stopping.
    int currentSocket();
    // Forgets and closes the current socket.
    void dropSocket();
    // Puts a complete list in place of the current one and returns the
    // replaced one (null before the first).
    std::unique_ptr<ElementList> store(std::unique_ptr<ElementList> list);
    // Hands a mesh answer piece to the store; false when it breaks its
    // answer. A mesh finished counts as a change of the list.
    bool takePiece(MeshPiece&& piece);
    // Sends a mesh request for every id of `elements` not asked yet; false
    // when a send fails.
    bool askForMeshes(int fd, const std::vector<element_s>& elements);
    // Counts a reply that brought the current list again.
    void countSameReply();
    // Counts a frame shown or skipped and wakes the receiver.
    void frameTaken();
    // Wakes every wait of the receiver after a change of what it waits on.
    void wake();

    std::mutex matrixLock;
    float modelview[16] = {};
    float frustum[6] = {};

    std::mutex listLock;
    std::unique_ptr<ElementList> elements;  // the current list
    unsigned long replies = 0;
    unsigned long version = 0;       // lists stored that differ from the one before
    unsigned long drawnVersion = 0;  // the version the last dessine() drew

    std::mutex connectionLock;
    int sock = -1;
    sockaddr_in serverAddr{};
    std::shared_ptr<PendingLookup> lookup;

    std::mutex meshLock;
    MeshStore meshes;
    MeshSink meshSink;
    std::vector<std::uint8_t> pieceBody;  // the receiver's, for reading piece bodies

    std::mutex waitLock;
    std::condition_variable wakeup;
    bool haveMatrix = false;
    bool haveFrustum = false;
    unsigned long frames = 0;    // frames shown or skipped
    bool cameraChanged = false;  // a new view matrix since the last request

    std::atomic<bool> stopping{false};
    std::atomic<bool> paced{true};

    pthread_t thread{};
    bool threadStarted = false;
    std::string host;
    std::uint16_t port = 0;
    Drawer draw;
    ListDrawer drawList;
    std::atomic<bool> batched{false};  // lists laid out for drawList
    Notifier notify;
    Resolver resolve;
    std::size_t maxRecords;
};

void Client::printLine(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

Client::Client(Drawer d, Notifier n, Resolver r, std::size_t maxReplyRecords, MeshLimits meshLimits)
    : state(new (std::nothrow) State(std::move(d), std::move(n), std::move(r), maxReplyRecords, meshLimits)) {
}

Client::Client(const char* hostName, unsigned short serverPort, Drawer d, Notifier n)
    : Client(std::move(d), std::move(n), nullptr, MAX_REPLY_RECORDS, MeshLimits()) {
    if (!open(hostName, serverPort)) std::exit(1);
}

std::unique_ptr<Client> Client::connect(const char* hostName, unsigned short serverPort, Drawer d, Notifier n,
                                        Resolver r, std::size_t maxReplyRecords, MeshLimits meshLimits) {
    std::unique_ptr<Client> c(
        new (std::nothrow) Client(std::move(d), std::move(n), std::move(r), maxReplyRecords, meshLimits));
    if (!c || !c->open(hostName, serverPort)) return nullptr;
    return c;
}

bool Client::open(const char* hostName, unsigned short serverPort) {
    if (!state || hostName == nullptr) return false;
    state->host = hostName;
    state->port = serverPort;
    if (!state->connectOnce()) return false;
    state->threadStarted = ::pthread_create(&state->thread, nullptr, &Client::updateThread, this) == 0;
    return state->threadStarted;
}

Client::~Client() {
    // The receiver reaches the state through this object: it is joined before
    // the state goes.
    if (state) state->stop();
}

int Client::setFrustum(float left, float right, float bottom, float top, float near, float far) {
    {
        std::lock_guard<std::mutex> hold(state->matrixLock);
        const float values[6] = {left, right, bottom, top, near, far};
        std::copy(values, values + 6, state->frustum);
    }
    {
        std::lock_guard<std::mutex> hold(state->waitLock);
        state->haveFrustum = true;
    }
    state->wakeup.notify_all();
    return 0;
}

int Client::setModelviewMatrix(const float* m) {
    if (m == nullptr) return 1;
    bool changed;
    {
        std::lock_guard<std::mutex> hold(state->matrixLock);
        changed = !std::equal(m, m + 16, state->modelview);
        std::copy(m, m + 16, state->modelview);
    }
    {
        std::lock_guard<std::mutex> hold(state->waitLock);
        state->haveMatrix = true;
        if (changed) state->cameraChanged = true;
    }
    state->wakeup.notify_all();
    return 0;
}

void Client::dessine() {
    {
        std::vector<WholeMesh> arrived;
        MeshSink sink;
        {
            std::lock_guard<std::mutex> hold(state->meshLock);
            if (state->meshSink) arrived = state->meshes.takeWhole();
            if (!arrived.empty()) sink = state->meshSink;
        }
        if (!arrived.empty()) sink(std::move(arrived));
    }
    {
        std::lock_guard<std::mutex> hold(state->listLock);
        state->drawnVersion = state->version;
        if (state->elements && state->drawList)
            state->drawList(*state->elements);
        else if (state->elements && state->draw)
            for (element_s& e : state->elements->elements) state->draw(&e);
    }
    state->frameTaken();
}

void Client::setListDrawer(ListDrawer d) {
    {
        std::lock_guard<std::mutex> hold(state->listLock);
        state->drawList = std::move(d);
    }
    state->batched = static_cast<bool>(state->drawList);
}

void Client::setMeshSink(MeshSink sink) {
    std::lock_guard<std::mutex> hold(state->meshLock);
    state->meshSink = std::move(sink);
}

MeshStore::State Client::meshState(std::uint64_t id) {
    std::lock_guard<std::mutex> hold(state->meshLock);
    return state->meshes.state(id);
}

void Client::frameSkipped() {
    state->frameTaken();
}

bool Client::listChanged() {
    std::lock_guard<std::mutex> hold(state->listLock);
    return state->version != state->drawnVersion;
}

void Client::setPaced(bool on) {
    state->paced = on;
    state->wake();
}

void Client::statistics(unsigned long* replyCount, std::size_t* elementCount) {
    std::lock_guard<std::mutex> hold(state->listLock);
    if (replyCount != nullptr) *replyCount = state->replies;
    if (elementCount != nullptr) *elementCount = state->elements ? state->elements->elements.size() : 0;
}

void* Client::updateThread(void* arg) {
    static_cast<Client*>(arg)->state->receive();
    return nullptr;
}

void Client::State::stop() {
    stopping = true;
    std::shared_ptr<PendingLookup> pending;
    {
        std::lock_guard<std::mutex> hold(connectionLock);
        if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
        pending = lookup;
    }
    if (pending) pending->abandon();
    wake();
    if (threadStarted) ::pthread_join(thread, nullptr);
    threadStarted = false;
}

Client::State::~State() {
    stop();
    if (sock >= 0) ::close(sock);
}

void Client::State::wake() {
    // Taking the lock orders the change before any waiter's next look at it.
    { std::lock_guard<std::mutex> hold(waitLock); }
    wakeup.notify_all();
}

bool Client::State::resolveAddress(sockaddr_in* out) {
    if (parseDottedAddress(host.c_str(), port, out)) return true;
    const std::shared_ptr<PendingLookup> pending = PendingLookup::start(resolve, host.c_str(), port);
    if (!pending) return false;
    {
        std::lock_guard<std::mutex> hold(connectionLock);
        if (stopping) return false;
        lookup = pending;
    }
    const bool resolved = pending->wait(out);
    std::lock_guard<std::mutex> hold(connectionLock);
    lookup.reset();
    return resolved && !stopping;
}

bool Client::State::connectOnce() {
    sockaddr_in addr;
    if (!resolveAddress(&addr)) return false;
    const int fd = createStreamSocket();
    if (fd < 0) return false;
    {
        // Registered while pending, so the destructor can shut it down.
        std::lock_guard<std::mutex> hold(connectionLock);
        if (stopping) {
            ::close(fd);
            return false;
        }
        sock = fd;
        serverAddr = addr;
    }
    if (connectWithin(fd, addr, CONNECT_TIMEOUT)) return true;
    dropSocket();
    return false;
}

int Client::State::currentSocket() {
    std::lock_guard<std::mutex> hold(connectionLock);
    return stopping ? -1 : sock;
}

void Client::State::dropSocket() {
    int fd;
    {
        std::lock_guard<std::mutex> hold(connectionLock);
        fd = sock;
        sock = -1;
    }
    if (fd >= 0) ::close(fd);
}

bool Client::State::waitUntilPrimed() {
    std::unique_lock<std::mutex> hold(waitLock);
    wakeup.wait(hold, [this] { return stopping || (haveMatrix && haveFrustum); });
    return !stopping;
}

void Client::State::receive() {
    if (!waitUntilPrimed()) return;
    ReceiveBuffer in;
    std::unique_ptr<ElementList> spare;
    // Starts short again only once a connection has brought a whole reply, so
    // a server that takes connections and closes them at once is tried less
    // and less often.
    std::chrono::milliseconds pause = FIRST_PAUSE;
    for (;;) {
        const int fd = currentSocket();
        if (fd < 0) return;
        if (exchange(fd, in, &spare)) {
            pause = FIRST_PAUSE;
            if (!awaitNextRequest(framesTaken())) return;
            continue;
        }
        if (currentSocket() < 0) return;
        notify("Connexion perdue\n");
        dropSocket();
        {
            std::lock_guard<std::mutex> hold(meshLock);
            meshes.connectionLost();
        }
        if (!reconnect(&pause)) return;
        in.reset();
        notify("Connect\xe9\n");
    }
}

bool Client::State::exchange(int fd, ReceiveBuffer& in, std::unique_ptr<ElementList>* spare) {
    if (stopping) return false;
    {
        // Cleared before the matrix is read: a change made after this is
        // seen at the next wait.
        std::lock_guard<std::mutex> hold(waitLock);
        cameraChanged = false;
    }
    float inverse[16];
    float bounds[6];
    {
        std::lock_guard<std::mutex> hold(matrixLock);
        invert44(modelview, inverse);
        std::copy(frustum, frustum + 6, bounds);
    }
    const frustum_s request =
        getFrustum(inverse, bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
    std::uint8_t bytes[FRUSTUM_WIRE_SIZE];
    encodeFrustum(request, bytes);
    if (!sendAll(fd, bytes, sizeof bytes)) return false;

    // Reusing the storage of the list replaced last time spares a fresh
    // allocation, its growth and its page faults on every reply.
    std::unique_ptr<ElementList> list = *spare ? std::move(*spare) : std::make_unique<ElementList>();
    list->clear();
    list->batched = batched;
    const PieceSink pieces = [this](MeshPiece&& piece) { return takePiece(std::move(piece)); };
    if (!receiveReply(fd, in, *list, maxRecords, pieces, &pieceBody) || !askForMeshes(fd, list->elements)) {
        *spare = std::move(list);
        return false;
    }
    const std::size_t size = list->elements.size();
    // A paced receiver spares the frame loop a redraw of the same records
    // (only this thread replaces the current list, so it reads it unlocked);
    // an unpaced one stores every reply.
    if (paced && elements && sameList(elements->elements, list->elements) &&
        elements->batched == list->batched) {
        countSameReply();
        *spare = std::move(list);
        (*spare)->clear();
        return true;
    }
    *spare = store(std::move(list));
    // A spare far larger than the scene now is let go, so memory follows the
    // scene down as well as up.
    if (*spare && (*spare)->elements.capacity() > SPARE_SLACK * std::max(size, SPARE_FLOOR)) spare->reset();
    if (*spare) (*spare)->clear();
    return true;
}

std::unique_ptr<Client::State::ElementList> Client::State::store(std::unique_ptr<ElementList> list) {
    {
        std::lock_guard<std::mutex> hold(listLock);
        list->version = ++version;
        elements.swap(list);
        ++replies;
    }
    return list;
}

bool Client::State::takePiece(MeshPiece&& piece) {
    MeshStore::Outcome outcome;
    {
        std::lock_guard<std::mutex> hold(meshLock);
        outcome = meshes.receive(std::move(piece));
    }
    if (outcome == MeshStore::Outcome::Finished) {
        std::lock_guard<std::mutex> hold(listLock);
        ++version;
    }
    return outcome != MeshStore::Outcome::Broken;
}

bool Client::State::askForMeshes(int fd, const std::vector<element_s>& list) {
    std::vector<std::uint64_t> ids;
    {
        std::lock_guard<std::mutex> hold(meshLock);
        ids = meshes.idsToAsk(list);
    }
    if (ids.empty()) return true;
    std::vector<std::uint8_t> bytes(ids.size() * MESH_REQUEST_WIRE_SIZE);
    for (std::size_t i = 0; i < ids.size(); ++i) {
        MeshRequest request;
        request.id = ids[i];
        encodeMeshRequest(request, bytes.data() + i * MESH_REQUEST_WIRE_SIZE);
    }
    return sendAll(fd, bytes.data(), bytes.size());
}

void Client::State::countSameReply() {
    std::lock_guard<std::mutex> hold(listLock);
    ++replies;
}

void Client::State::frameTaken() {
    {
        std::lock_guard<std::mutex> hold(waitLock);
        ++frames;
    }
    wakeup.notify_all();
}

unsigned long Client::State::framesTaken() {
    std::lock_guard<std::mutex> hold(waitLock);
    return frames;
}

bool Client::State::awaitNextRequest(unsigned long framesAtReply) {
    if (!paced) return !stopping;
    std::unique_lock<std::mutex> hold(waitLock);
    wakeup.wait_for(hold, LONGEST_QUIET,
                    [&] { return stopping || !paced || cameraChanged || frames != framesAtReply; });
    return !stopping;
}

bool Client::State::reconnect(std::chrono::milliseconds* pause) {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(waitLock);
            if (wakeup.wait_for(hold, *pause, [this] { return stopping.load(); })) return false;
        }
        const bool connected = connectOnce();
        *pause = std::min(*pause * 2, LONGEST_PAUSE);
        if (connected) return true;
    }
}
