// The viewer's connection to the simulation server. A receiver thread sends a
// view request built from the current view matrix, receives the reply into a
// new element list and puts it in place of the previous one, again and again;
// the main thread hands over view matrices and draws the latest complete list.
// The two meet only under matrixLock (view matrix, frustum, the socket and the
// stop state) and listLock (the element list); no thread holds both, and
// neither is held while the receiver is on the network.
#pragma once

#include <netinet/in.h>
#include <pthread.h>
#include <quorel/records.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/connection.h"
#include "client/stream_io.h"

class Client {
  public:
    // Draws one element; called on the drawing thread under listLock.
    using Drawer = std::function<void(element_s*)>;
    // Prints one progress line ("Connexion perdue\n", "Connect\xe9\n").
    using Notifier = std::function<void(const char*)>;

    // Writes the line to standard output and flushes it.
    static void printLine(const char* line);

    // Connects to host:port and starts the receiver thread. Any failure
    // (resolution, socket, connection, thread) ends the process with status
    // 1 and no message.
    Client(const char* host, unsigned short port, Drawer draw, Notifier notify = printLine);

    // Same as the constructor, but returns null on failure instead.
    // resolve looks host names up (a dotted address needs none).
    static std::unique_ptr<Client> connect(const char* host, unsigned short port, Drawer draw,
                                           Notifier notify = printLine, Resolver resolve = resolveServer);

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

    // Draws every element of the current list in list order, holding listLock.
    void dessine();

    // Complete replies stored so far and the size of the current list.
    void statistics(unsigned long* replies, std::size_t* elementCount);

    // Entry of the receiver thread; arg is the Client.
    static void* updateThread(void* arg);

    // Longest pause between two reconnection attempts, and the first one.
    static constexpr std::chrono::milliseconds FIRST_PAUSE{200};
    static constexpr std::chrono::milliseconds LONGEST_PAUSE{2000};
    // Longest wait for one connection attempt.
    static constexpr std::chrono::milliseconds CONNECT_TIMEOUT{5000};

  private:
    using ElementList = std::vector<element_s>;

    // An unconnected Client; open() connects it.
    Client(Drawer draw, Notifier notify);
    // Resolves, connects and starts the receiver. Returns false on failure.
    bool open(const char* host, unsigned short port);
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
    // the replaced list, emptied, for the next reply.
    bool exchange(int fd, ReceiveBuffer& in, std::unique_ptr<ElementList>* spare);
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

    int sock = -1;
    sockaddr_in serverAddr{};
    std::mutex matrixLock;
    float modelview[16] = {};
    float frustum[6] = {};
    std::mutex listLock;
    std::unique_ptr<ElementList> elements;
    pthread_t thread{};

    // Under matrixLock: what the receiver waits for, and the stop request.
    std::condition_variable wakeup;
    bool haveMatrix = false;
    bool haveFrustum = false;
    bool stopping = false;
    std::shared_ptr<PendingLookup> lookup;
    // Under listLock.
    unsigned long replies = 0;

    bool threadStarted = false;
    std::string host;
    std::uint16_t port = 0;
    Drawer draw;
    Notifier notify;
    Resolver resolve = resolveServer;
};
