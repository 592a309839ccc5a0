#include "client/client.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "client/connection.h"
#include "client/reply_reader.h"
#include "math/view_volume.h"

namespace {

// A replaced list is kept for the next reply unless its capacity exceeds this
// many times the size of the new list (or of SPARE_FLOOR elements).
constexpr std::size_t SPARE_SLACK = 4;
constexpr std::size_t SPARE_FLOOR = 1024;

}  // namespace

void Client::printLine(const char* line) {
    std::fputs(line, stdout);
    std::fflush(stdout);
}

Client::Client(Drawer d, Notifier n) : draw(std::move(d)), notify(std::move(n)) {}

Client::Client(const char* hostName, unsigned short serverPort, Drawer d, Notifier n)
    : draw(std::move(d)), notify(std::move(n)) {
    if (!open(hostName, serverPort)) std::exit(1);
}

std::unique_ptr<Client> Client::connect(const char* hostName, unsigned short serverPort, Drawer d, Notifier n,
                                        Resolver r) {
    std::unique_ptr<Client> c(new (std::nothrow) Client(std::move(d), std::move(n)));
    if (!c) return nullptr;
    c->resolve = std::move(r);
    if (!c->open(hostName, serverPort)) return nullptr;
    return c;
}

bool Client::open(const char* hostName, unsigned short serverPort) {
    if (hostName == nullptr) return false;
    host = hostName;
    port = serverPort;
    if (!connectOnce()) return false;
    threadStarted = ::pthread_create(&thread, nullptr, &Client::updateThread, this) == 0;
    return threadStarted;
}

Client::~Client() {
    std::shared_ptr<PendingLookup> pending;
    {
        std::lock_guard<std::mutex> hold(matrixLock);
        stopping = true;
        if (sock >= 0) ::shutdown(sock, SHUT_RDWR);
        pending = lookup;
    }
    if (pending) pending->abandon();
    wakeup.notify_all();
    if (threadStarted) ::pthread_join(thread, nullptr);
    if (sock >= 0) ::close(sock);
}

int Client::setFrustum(float left, float right, float bottom, float top, float near, float far) {
    {
        std::lock_guard<std::mutex> hold(matrixLock);
        const float values[6] = {left, right, bottom, top, near, far};
        std::copy(values, values + 6, frustum);
        haveFrustum = true;
    }
    wakeup.notify_all();
    return 0;
}

int Client::setModelviewMatrix(const float* m) {
    if (m == nullptr) return 1;
    {
        std::lock_guard<std::mutex> hold(matrixLock);
        std::copy(m, m + 16, modelview);
        haveMatrix = true;
    }
    wakeup.notify_all();
    return 0;
}

void Client::dessine() {
    std::lock_guard<std::mutex> hold(listLock);
    if (!elements || !draw) return;
    for (element_s& e : *elements) draw(&e);
}

void Client::statistics(unsigned long* replyCount, std::size_t* elementCount) {
    std::lock_guard<std::mutex> hold(listLock);
    if (replyCount != nullptr) *replyCount = replies;
    if (elementCount != nullptr) *elementCount = elements ? elements->size() : 0;
}

void* Client::updateThread(void* arg) {
    static_cast<Client*>(arg)->receive();
    return nullptr;
}

bool Client::resolveAddress(sockaddr_in* out) {
    if (parseDottedAddress(host.c_str(), port, out)) return true;
    const std::shared_ptr<PendingLookup> pending = PendingLookup::start(resolve, host.c_str(), port);
    if (!pending) return false;
    {
        std::lock_guard<std::mutex> hold(matrixLock);
        if (stopping) return false;
        lookup = pending;
    }
    const bool resolved = pending->wait(out);
    std::lock_guard<std::mutex> hold(matrixLock);
    lookup.reset();
    return resolved && !stopping;
}

bool Client::connectOnce() {
    sockaddr_in addr;
    if (!resolveAddress(&addr)) return false;
    const int fd = createStreamSocket();
    if (fd < 0) return false;
    {
        // Registered while pending, so the destructor can shut it down.
        std::lock_guard<std::mutex> hold(matrixLock);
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

int Client::currentSocket() {
    std::lock_guard<std::mutex> hold(matrixLock);
    return stopping ? -1 : sock;
}

void Client::dropSocket() {
    int fd;
    {
        std::lock_guard<std::mutex> hold(matrixLock);
        fd = sock;
        sock = -1;
    }
    if (fd >= 0) ::close(fd);
}

bool Client::waitUntilPrimed() {
    std::unique_lock<std::mutex> hold(matrixLock);
    wakeup.wait(hold, [this] { return stopping || (haveMatrix && haveFrustum); });
    return !stopping;
}

void Client::receive() {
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
            continue;
        }
        if (currentSocket() < 0) return;
        notify("Connexion perdue\n");
        dropSocket();
        if (!reconnect(&pause)) return;
        in.reset();
        notify("Connect\xe9\n");
    }
}

bool Client::exchange(int fd, ReceiveBuffer& in, std::unique_ptr<ElementList>* spare) {
    float inverse[16];
    float bounds[6];
    {
        std::lock_guard<std::mutex> hold(matrixLock);
        if (stopping) return false;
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
    if (!receiveReply(fd, in, *list)) {
        *spare = std::move(list);
        return false;
    }
    const std::size_t size = list->size();
    *spare = store(std::move(list));
    // A spare far larger than the scene now is let go, so memory follows the
    // scene down as well as up.
    if (*spare && (*spare)->capacity() > SPARE_SLACK * std::max(size, SPARE_FLOOR)) spare->reset();
    if (*spare) (*spare)->clear();
    return true;
}

std::unique_ptr<Client::ElementList> Client::store(std::unique_ptr<ElementList> list) {
    {
        std::lock_guard<std::mutex> hold(listLock);
        elements.swap(list);
        ++replies;
    }
    return list;
}

bool Client::reconnect(std::chrono::milliseconds* pause) {
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(matrixLock);
            if (wakeup.wait_for(hold, *pause, [this] { return stopping; })) return false;
        }
        const bool connected = connectOnce();
        *pause = std::min(*pause * 2, LONGEST_PAUSE);
        if (connected) return true;
    }
}
