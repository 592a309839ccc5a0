/*
 * Runs one NATS client connection. open() builds the options and connects, enqueue() fills a
 * bounded queue that publishLoop() drains on its own thread, and incoming messages and state
 * changes arrive through C callbacks on the client's threads. Those callbacks hold raw pointers to
 * a Core or a Subscriber, so both live on the heap apart from the Connection and may outlast it.
 * queueMutex_ guards the queue and its counters, and stopMutex_ keeps stop() from freeing the Core
 * under a reader. stop() has to end the publisher, then the subscriptions, then the connection,
 * before it frees memory.
 */
#include "connection.h"

#include <nats/nats.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quorel::nats {

// What the client's callbacks reach. It outlives the connection object
// when the client has not confirmed that it is done with it (then it is
// left allocated rather than freed under a callback).
struct Connection::Core {
    natsConnection* nc = nullptr;
    natsOptions* opts = nullptr;
    // The two credential callbacks read these, and the client may call them again when it
    // reconnects, so they have to live as long as the core.
    std::string jwt;
    std::string seed;
    // Set before connecting and not changed afterwards, which lets report() read it without the
    // mutex.
    StateHandler onState;
    mutable std::mutex mutex;
    std::condition_variable changed;
    std::vector<StateChange> changes;
    // Set under the mutex as the final step of a CLOSED report; stop() waits for it before it
    // deletes the core.
    bool closed = false;
    // Atomic because callbacks on the client's threads raise these two without taking the mutex
    // while statistics() reads them.
    std::atomic<std::uint64_t> lost{0};
    std::atomic<std::uint64_t> slowConsumer{0};

    // Records a change, then calls the user's handler, then signals waiters. The change is stored
    // first, so the history has it even if the handler throws. The mutex is not held during the
    // handler, which may be slow. Because closed is set last, stop() also waits for the handler of
    // the CLOSED change, as far as its deadline allows.
    void report(State s, natsConnection* c) {
        StateChange change{s, std::chrono::system_clock::now(), {}};
        char url[512];
        // There is no current server to name after a disconnection or a close. If the client
        // cannot give the URL, for instance because it does not fit the buffer, change.url simply
        // stays empty.
        if (s != State::DISCONNECTED && s != State::CLOSED && c &&
            natsConnection_GetConnectedUrl(c, url, sizeof url) == NATS_OK)
            change.url = url;
        {
            std::lock_guard<std::mutex> lock(mutex);
            changes.push_back(change);
        }
        if (onState) {
            try {
                onState(change);
            } catch (...) {
            }
        }
        // Last: once closed is seen, stop() may free this core. The waiter is
        // woken under the lock, so that it cannot free it meanwhile.
        std::lock_guard<std::mutex> lock(mutex);
        if (s == State::CLOSED) closed = true;
        changed.notify_all();
    }
};

// Passed to the client as the closure of one subscription. It must stay allocated until
// onSubscriptionComplete() has run, since onMessage() may use it up to then.
struct Connection::Subscriber {
    MessageHandler handler;
    Core* core = nullptr;
    natsSubscription* sub = nullptr;
    std::mutex mutex;
    std::condition_variable changed;
    // Guarded by mutex; true once the client has said that it will deliver nothing more to this
    // subscription.
    bool complete = false;
};

namespace {

// Joins the status's general text with the client's last error detail in parentheses, unless the
// text already contains that detail. The client keeps the last error per thread, so this has to be
// called on the thread where the call failed, before another client call replaces it.
std::string statusText(natsStatus s) {
    std::string text = natsStatus_GetText(s);
    natsStatus last = NATS_OK;
    const char* detail = nats_GetLastError(&last);
    if (detail && *detail && text.find(detail) == std::string::npos) text += std::string(" (") + detail + ")";
    return text;
}

void onDisconnected(natsConnection* nc, void* closure) {
    static_cast<Connection::Core*>(closure)->report(State::DISCONNECTED, nc);
}
void onReconnected(natsConnection* nc, void* closure) {
    static_cast<Connection::Core*>(closure)->report(State::RECONNECTED, nc);
}
void onConnected(natsConnection* nc, void* closure) {
    static_cast<Connection::Core*>(closure)->report(State::CONNECTED, nc);
}
void onClosed(natsConnection* nc, void* closure) {
    static_cast<Connection::Core*>(closure)->report(State::CLOSED, nc);
}

// Counts one for each slow consumer report; other asynchronous errors are not recorded here.
void onError(natsConnection*, natsSubscription*, natsStatus err, void* closure) {
    if (err == NATS_SLOW_CONSUMER) static_cast<Connection::Core*>(closure)->slowConsumer.fetch_add(1);
}

// Hands the client a copy made with strdup because the client takes ownership of the string and
// releases it with free(); the core's own string must not be passed.
natsStatus userJwt(char** jwt, char** customErrTxt, void* closure) {
    (void)customErrTxt;
    *jwt = strdup(static_cast<Connection::Core*>(closure)->jwt.c_str());
    return *jwt ? NATS_OK : NATS_NO_MEMORY;
}

// Signs the server's challenge with the seed. nats_Sign allocates the signature, and the client
// frees it after use.
natsStatus signNonce(char** customErrTxt, unsigned char** signature, int* length, const char* nonce,
                     void* closure) {
    (void)customErrTxt;
    return nats_Sign(static_cast<Connection::Core*>(closure)->seed.c_str(), nonce, signature, length);
}

// Copies the client's message into a Message and gives it to the handler. An exception must not
// unwind into the client's C code, so whatever is thrown, by the copying or by the handler, ends
// here and adds one to lost.
void onMessage(natsConnection*, natsSubscription*, natsMsg* msg, void* closure) {
    auto* s = static_cast<Connection::Subscriber*>(closure);
    try {
        Message m;
        m.subject = natsMsg_GetSubject(msg);
        // The reply subject is null when the sender asked for no answer, and a std::string cannot
        // be assigned from a null pointer.
        if (const char* reply = natsMsg_GetReply(msg)) m.reply = reply;
        const int n = natsMsg_GetDataLength(msg);
        if (n > 0) m.data.assign(natsMsg_GetData(msg), static_cast<std::size_t>(n));
        // Released before the handler runs, so a slow handler does not hold a second copy of the
        // payload. Setting msg to null then keeps the catch block from destroying it twice if the
        // handler throws.
        natsMsg_Destroy(msg);
        msg = nullptr;
        s->handler(std::move(m));
    } catch (...) {
        if (msg) natsMsg_Destroy(msg);
        s->core->lost.fetch_add(1);
    }
}

// The client calls this after the last onMessage() of the subscription has returned.
void onSubscriptionComplete(void* closure) {
    auto* s = static_cast<Connection::Subscriber*>(closure);
    // Woken under the lock: once complete is seen, stop() frees `s`.
    std::lock_guard<std::mutex> lock(s->mutex);
    s->complete = true;
    s->changed.notify_all();
}

// Applies `options` to `o`; the first refusal, named.
Status configure(natsOptions* o, const ConnectionOptions& options, Connection::Core* core) {
    // Holds pointers into options.servers, so that vector must not change while this function
    // runs.
    std::vector<const char*> urls;
    for (const std::string& s : options.servers) urls.push_back(s.c_str());
    if (urls.empty()) return Status::failure("no NATS server given");
    struct Step {
        const char* what;
        natsStatus s;
    };
    const Secrets& sec = options.secrets;
    // The setters all run, in the order listed, while this array is being initialised; the loop
    // below only looks at the results. A new option needs just one more row.
    const Step steps[] = {
        {"servers", natsOptions_SetServers(o, urls.data(), static_cast<int>(urls.size()))},
        {"server order", natsOptions_SetNoRandomize(o, true)},
        {"name", natsOptions_SetName(o, options.name.c_str())},
        {"connect timeout", natsOptions_SetTimeout(o, options.connectTimeout.count())},
        {"reconnect", natsOptions_SetAllowReconnect(o, true)},
        {"reconnect tries", natsOptions_SetMaxReconnect(o, options.maxReconnect)},
        {"reconnect wait", natsOptions_SetReconnectWait(o, options.reconnectWait.count())},
        {"reconnect buffer", natsOptions_SetReconnectBufSize(o, options.reconnectBufferBytes)},
        {"write deadline", natsOptions_SetWriteDeadline(o, options.writeDeadline.count())},
        {"sending at once", natsOptions_SetSendAsap(o, options.sendAtOnce)},
        {"requests on disconnection", natsOptions_SetFailRequestsOnDisconnect(o, true)},
        {"disconnection handler", natsOptions_SetDisconnectedCB(o, onDisconnected, core)},
        {"reconnection handler", natsOptions_SetReconnectedCB(o, onReconnected, core)},
        {"closing handler", natsOptions_SetClosedCB(o, onClosed, core)},
        {"error handler", natsOptions_SetErrorHandler(o, onError, core)},
        {"first connection",
         natsOptions_SetRetryOnFailedConnect(o, options.retryFirstConnect,
                                             options.retryFirstConnect ? onConnected : nullptr, core)},
    };
    for (const Step& step : steps)
        if (step.s != NATS_OK)
            return Status::failure(std::string("NATS ") + step.what + ": " + statusText(step.s));
    // Token, user and JWT are tested independently of each other, and an empty string means that
    // the method is not used.
    if (!sec.token.empty())
        if (natsStatus s = natsOptions_SetToken(o, sec.token.c_str()); s != NATS_OK)
            return Status::failure("NATS token: " + statusText(s));
    if (!sec.user.empty())
        if (natsStatus s = natsOptions_SetUserInfo(o, sec.user.c_str(), sec.password.c_str()); s != NATS_OK)
            return Status::failure("NATS user: " + statusText(s));
    if (!sec.jwt.empty()) {
        // Copied into the core first because the callbacks registered next read them from there,
        // not from options, which belongs to the caller.
        core->jwt = sec.jwt;
        core->seed = sec.seed;
        if (natsStatus s = natsOptions_SetUserCredentialsCallbacks(o, userJwt, core, signNonce, core);
            s != NATS_OK)
            return Status::failure("NATS credentials: " + statusText(s));
    }
    // The CA and client certificates are applied only when TLS is asked for; without sec.tls they
    // are ignored even if present.
    if (sec.tls) {
        if (natsStatus s = natsOptions_SetSecure(o, true); s != NATS_OK)
            return Status::failure("NATS TLS: " + statusText(s));
        if (!sec.caPem.empty())
            if (natsStatus s = natsOptions_SetCATrustedCertificates(o, sec.caPem.c_str()); s != NATS_OK)
                return Status::failure("NATS CA certificates: " + statusText(s));
        if (!sec.certPem.empty())
            if (natsStatus s = natsOptions_SetCertificatesChain(o, sec.certPem.c_str(), sec.keyPem.c_str());
                s != NATS_OK)
                return Status::failure("NATS client certificate: " + statusText(s));
    }
    return {};
}

// Separates the names with commas for error messages: two servers a and b give "a,b", and an empty
// list gives "".
std::string joined(const std::vector<std::string>& v) {
    std::string s;
    for (const std::string& x : v) s += (s.empty() ? "" : ",") + x;
    return s;
}

}  // namespace

const char* stateName(State s) {
    switch (s) {
        case State::CONNECTED:
            return "connected";
        case State::DISCONNECTED:
            return "disconnected";
        case State::RECONNECTED:
            return "reconnected";
        case State::CLOSED:
            return "closed";
    }
    // Reached only by a value outside the enumeration.
    return "?";
}

// Builds the connection in steps and reports failure through status with a null result. On the
// early returns the half-built Connection is destroyed with core_ still null, which makes its
// stop() return at once.
std::unique_ptr<Connection> Connection::open(const ConnectionOptions& options, Status& status,
                                             StateHandler onState) {
    try {
        std::unique_ptr<Connection> c(new Connection());
        c->queueMessages_ = options.queueMessages;
        c->queueBytes_ = options.queueBytes;
        auto core = std::make_unique<Core>();
        core->onState = std::move(onState);
        if (natsStatus s = natsOptions_Create(&core->opts); s != NATS_OK) {
            status = Status::failure("NATS options: " + statusText(s));
            return nullptr;
        }
        if (Status s = configure(core->opts, options, core.get()); !s) {
            // Core has no destructor of its own, so freeing it would not release the client's
            // options; they are destroyed by hand before returning.
            natsOptions_Destroy(core->opts);
            status = s;
            return nullptr;
        }
        const natsStatus s = natsConnection_Connect(&core->nc, core->opts);
        // With retryFirstConnect, NATS_NOT_YET_CONNECTED counts as success: the client goes on
        // trying in the background and onConnected() reports the connection later.
        if (s != NATS_OK && !(s == NATS_NOT_YET_CONNECTED && options.retryFirstConnect)) {
            // A connection that never connected makes no callback: the core
            // is freed here.
            if (core->nc) natsConnection_Destroy(core->nc);
            natsOptions_Destroy(core->opts);
            status = Status::failure("cannot connect to " + joined(options.servers) + ": " + statusText(s));
            return nullptr;
        }
        // Records the first connection directly, so here the state handler runs on the thread that
        // called open(), before open() returns.
        if (s == NATS_OK) core->report(State::CONNECTED, core->nc);
        // The Connection owns the core from here on. core_ must be set before the thread starts,
        // since publishLoop() uses it unchecked. The thread keeps a raw pointer, which stays valid
        // when the unique_ptr is moved and until stop() has joined it. If the thread cannot be
        // started, destroying c runs stop() and closes the connection.
        c->core_ = core.release();
        c->publisher_ = std::thread([raw = c.get()] { raw->publishLoop(); });
        status = {};
        return c;
    } catch (const std::exception& e) {
        status = Status::failure(std::string("NATS connection: ") + e.what());
        return nullptr;
    }
}

Connection::~Connection() {
    stop();
}

void Connection::stop() {
    // Held for the whole call: a second stop() waits for the first and then finds stopped_ set,
    // and readers such as statistics() wait until the final values are in place.
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    if (stopped_ || !core_) return;
    stopped_ = true;
    // What the client's threads are waited for, from now: the publishing
    // thread (a write stalled on the socket ends at the write deadline),
    // then the subscriptions and the connection.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(900);
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        stopping_ = true;
        // Queued items count as dropped because they were never handed to NATS. An item the
        // publisher has already taken is not in the queue and is counted by publishLoop() as sent
        // or failed.
        stats_.dropped += queue_.size();
        queue_.clear();
        bytesQueued_ = 0;
    }
    queueChanged_.notify_all();
    // Joined before the connection is closed and destroyed, because the publisher uses core_->nc
    // without a lock.
    if (publisher_.joinable()) publisher_.join();

    // The subscriptions first, then the connection.
    std::vector<Subscriber*> subs;
    {
        std::lock_guard<std::mutex> lock(subscribeMutex_);
        subs.swap(subscribers_);
    }
    // Unsubscribing and closing come before the waits, so that the client can finish the
    // subscriptions in parallel instead of each one using up the deadline in turn.
    for (Subscriber* s : subs) natsSubscription_Unsubscribe(s->sub);
    natsConnection_Close(core_->nc);
    bool allDone = true;
    for (Subscriber* s : subs) {
        std::unique_lock<std::mutex> lock(s->mutex);
        // Once the deadline has passed, wait_until still tests the condition, so a subscription
        // that is already complete is not mistaken for an unfinished one.
        if (!s->changed.wait_until(lock, deadline, [s] { return s->complete; })) allDone = false;
    }
    {
        std::unique_lock<std::mutex> lock(core_->mutex);
        if (!core_->changed.wait_until(lock, deadline, [this] { return core_->closed; })) allDone = false;
    }
    for (Subscriber* s : subs) {
        natsSubscription_Destroy(s->sub);
        // A Subscriber that is not complete may still be in its handler, so it is kept. allDone is
        // then false, which also keeps the core that its onMessage() reaches through s->core.
        if (s->complete) delete s;
    }
    natsConnection_Destroy(core_->nc);
    natsOptions_Destroy(core_->opts);
    core_->nc = nullptr;
    core_->opts = nullptr;
    {
        // Locked because a client thread may still be adding a change if the wait above timed out.
        // The copies let the readers answer after the core is gone.
        std::lock_guard<std::mutex> lock(core_->mutex);
        finalChanges_ = core_->changes;
    }
    finalLost_ = core_->lost.load();
    finalSlowConsumer_ = core_->slowConsumer.load();
    // A core whose closing the client never reported may still be reached
    // by it: it is left allocated.
    if (allDone) {
        delete core_;
        core_ = nullptr;
    }
}

// Admits a message if both bounds allow it and wakes the publisher. The caller waits only for
// queueMutex_, which is not held during a network write.
bool Connection::enqueue(std::string subject, std::string data, const Envelope* e) {
    try {
        std::lock_guard<std::mutex> lock(queueMutex_);
        // bytesQueued_ never exceeds queueBytes_, so the subtraction cannot wrap, whereas adding
        // the sizes could overflow. With a 64 MiB bound and 60 MiB queued, a 4 MiB body still fits
        // and a 5 MiB one is dropped. A body larger than the whole bound is dropped even when the
        // queue is empty.
        if (stopping_ || queue_.size() >= queueMessages_ || data.size() > queueBytes_ - bytesQueued_) {
            ++stats_.dropped;
            return false;
        }
        bytesQueued_ += data.size();
        Item item;
        item.subject = std::move(subject);
        item.data = std::move(data);
        // The envelope is copied, so the caller's may go away before the item is sent. framed
        // tells publishLoop() to use it.
        if (e) {
            item.framed = true;
            item.envelope = *e;
        }
        queue_.push_back(std::move(item));
    } catch (...) {
        return false;
    }
    queueChanged_.notify_one();
    return true;
}

bool Connection::publish(const std::string& subject, std::string data) {
    return enqueue(subject, std::move(data), nullptr);
}

bool Connection::publishBody(const std::string& subject, const Envelope& e, std::string body) {
    return enqueue(subject, std::move(body), &e);
}

// Takes one item at a time and sends it without holding the lock, so publish() is not held up by a
// slow socket. Being the only consumer, it sends messages in the order they were queued.
void Connection::publishLoop() {
    std::vector<std::string> pieces;
    while (true) {
        Item item;
        {
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            // Tested before the queue is looked at, so a stop ends the loop even if items are
            // waiting.
            if (stopping_) return;
            item = std::move(queue_.front());
            queue_.pop_front();
            bytesQueued_ -= item.data.size();
            // Set under the same lock as the removal. Otherwise waitForQueue() could see an empty
            // queue while the last item had not yet been handed over.
            sending_ = true;
        }
        bool ok = true;
        std::uint64_t bytes = item.data.size();
        try {
            if (!item.framed) {
                ok = natsConnection_Publish(core_->nc, item.subject.c_str(), item.data.data(),
                                            static_cast<int>(item.data.size())) == NATS_OK;
            } else {
                // Asked again for each item because the limit is announced by the server and can
                // differ after a reconnection to another one. Without a positive limit the item
                // fails and split() is not called.
                const std::int64_t max = natsConnection_GetMaxPayload(core_->nc);
                std::string why;
                ok = max > 0 && split(item.envelope, reinterpret_cast<const std::uint8_t*>(item.data.data()),
                                      item.data.size(), static_cast<std::size_t>(max), pieces, why);
                // A piece refused makes the rest useless to the reader.
                bytes = 0;
                for (std::size_t i = 0; ok && i < pieces.size(); ++i) {
                    ok = natsConnection_Publish(core_->nc, item.subject.c_str(), pieces[i].data(),
                                                static_cast<int>(pieces[i].size())) == NATS_OK;
                    bytes += pieces[i].size();
                }
            }
        } catch (...) {
            ok = false;
        }
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            // Counts items, not pieces: a body sent in three pieces adds one to sent, and if its
            // second piece is refused it adds one to failed and nothing to bytesSent.
            ++(ok ? stats_.sent : stats_.failed);
            if (ok) stats_.bytesSent += bytes;
            sending_ = false;
        }
        queueChanged_.notify_all();
    }
}

// Creates the Subscriber, registers the callbacks and limits, then lists it so that stop() can end
// it. When connected, it finally waits up to 2000 ms for the server to answer a ping; otherwise
// the client sends the subscription once it connects.
Status Connection::subscribe(const std::string& subject, MessageHandler handler) {
    if (!core_ || stopped_) return Status::failure("NATS connection stopped");
    auto* s = new (std::nothrow) Subscriber();
    if (!s) return Status::failure("cannot subscribe to " + subject + ": out of memory");
    s->handler = std::move(handler);
    s->core = core_;
    natsStatus st = natsConnection_Subscribe(&s->sub, core_->nc, subject.c_str(), onMessage, s);
    if (st == NATS_OK) st = natsSubscription_SetOnCompleteCB(s->sub, onSubscriptionComplete, s);
    // Bounds what the client holds for a slow handler: 65,536 messages or 268,435,456 bytes (256
    // MiB). Beyond either it drops messages and reports a slow consumer to onError().
    if (st == NATS_OK) st = natsSubscription_SetPendingLimits(s->sub, 1 << 16, 256 << 20);
    if (st != NATS_OK) {
        // s->sub stays non-null after the destroy, and the test below relies on that: only a
        // Subscriber for which no subscription was ever made is deleted.
        if (s->sub) {
            natsSubscription_Unsubscribe(s->sub);
            natsSubscription_Destroy(s->sub);
        }
        // Its callback may be reached until the client closes: kept.
        std::lock_guard<std::mutex> lock(subscribeMutex_);
        if (!s->sub) delete s;
        return Status::failure("cannot subscribe to " + subject + ": " + statusText(st));
    }
    {
        std::lock_guard<std::mutex> lock(subscribeMutex_);
        subscribers_.push_back(s);
    }
    // The server has the subscription once it answers a ping sent after it.
    if (natsConnection_Status(core_->nc) == NATS_CONN_STATUS_CONNECTED)
        natsConnection_FlushTimeout(core_->nc, 2000);
    return {};
}

Status Connection::request(const std::string& subject, const std::string& data,
                           std::chrono::milliseconds timeout, Message& reply) {
    if (!core_ || stopped_) return Status::failure("NATS connection stopped");
    natsMsg* msg = nullptr;
    const natsStatus s = natsConnection_Request(&msg, core_->nc, subject.c_str(), data.data(),
                                                static_cast<int>(data.size()), timeout.count());
    if (s != NATS_OK) return Status::failure("request on " + subject + ": " + statusText(s));
    try {
        reply.subject = natsMsg_GetSubject(msg);
        // Cleared because the caller may pass in a Message that was used before.
        reply.reply.clear();
        reply.data.assign(natsMsg_GetData(msg), static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
    } catch (...) {
        natsMsg_Destroy(msg);
        return Status::failure("request on " + subject + ": out of memory");
    }
    natsMsg_Destroy(msg);
    return {};
}

// Uses an inbox of its own because the answer may be several messages, while
// natsConnection_Request returns only one. It subscribes before publishing the request, so that no
// early piece is missed.
Status Connection::requestBody(const std::string& subject, const std::string& data,
                               std::chrono::milliseconds timeout, Reassembler& into) {
    if (!core_ || stopped_) return Status::failure("NATS connection stopped");
    natsInbox* inbox = nullptr;
    natsSubscription* sub = nullptr;
    natsStatus s = natsInbox_Create(&inbox);
    if (s == NATS_OK) s = natsConnection_SubscribeSync(&sub, core_->nc, inbox);
    if (s == NATS_OK)
        s = natsConnection_PublishRequest(core_->nc, subject.c_str(), inbox, data.data(),
                                          static_cast<int>(data.size()));
    // Returned as it stands only if one of the steps above failed, since the loop then does not
    // run; otherwise the loop replaces it before it ends.
    Status out = Status::failure("request on " + subject + ": " + statusText(s));
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (s == NATS_OK) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        natsMsg* msg = nullptr;
        // Each wait gets only what is left of the total time: with a 1000 ms timeout and a first
        // piece after 300 ms, the next wait is at most 700 ms. The minimum of 1 keeps the argument
        // positive.
        s = natsSubscription_NextMsg(&msg, sub, std::max<std::int64_t>(1, left.count()));
        if (s != NATS_OK) {
            out = Status::failure("request on " + subject + ": " + statusText(s));
            break;
        }
        // The server answers with an empty message marked this way when nobody listens on the
        // subject. It has to be caught before add(), which would take it for a piece.
        if (natsMsg_IsNoResponders(msg)) {
            natsMsg_Destroy(msg);
            out = Status::failure("request on " + subject + ": no one answers");
            break;
        }
        Reassembler::Outcome o = Reassembler::REFUSED;
        try {
            o = into.add(reinterpret_cast<const std::uint8_t*>(natsMsg_GetData(msg)),
                         static_cast<std::size_t>(natsMsg_GetDataLength(msg)));
        } catch (const std::bad_alloc&) {
            natsMsg_Destroy(msg);
            out = Status::failure("answer on " + subject + ": out of memory");
            break;
        }
        natsMsg_Destroy(msg);
        if (o == Reassembler::COMPLETE) {
            out = {};
            break;
        }
        if (o == Reassembler::REFUSED) {
            out = Status::failure("answer on " + subject + ": " + into.reason());
            break;
        }
    }
    if (sub) {
        natsSubscription_Unsubscribe(sub);
        natsSubscription_Destroy(sub);
    }
    natsInbox_Destroy(inbox);
    return out;
}

Status Connection::waitForQueue(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(queueMutex_);
    // An item being sent is no longer in the queue, so sending_ is tested too. The wait ends when
    // publishLoop() or stop() signals a change.
    if (!queueChanged_.wait_for(lock, timeout, [this] { return queue_.empty() && !sending_; }))
        return Status::failure("NATS publishing queue not empty in time");
    return {};
}

Status Connection::flush(std::chrono::milliseconds timeout) {
    if (!core_ || stopped_) return Status::failure("NATS connection stopped");
    // Fixed before the first wait so that both share the timeout: if the queue takes 300 ms of
    // 1000 ms to empty, about 700 ms remain for the server's answer.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    if (Status s = waitForQueue(timeout); !s) return s;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (natsStatus s = natsConnection_FlushTimeout(core_->nc, std::max<std::int64_t>(1, left.count()));
        s != NATS_OK)
        return Status::failure("NATS flush: " + statusText(s));
    return {};
}

std::size_t Connection::maxPayload() const {
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    // Zero means the limit is unknown, as after stop(), which sets nc to null even where it keeps
    // the core.
    if (!core_ || !core_->nc) return 0;
    const std::int64_t m = natsConnection_GetMaxPayload(core_->nc);
    return m > 0 ? static_cast<std::size_t>(m) : 0;
}

bool Connection::connected() const {
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    return !stopped_ && core_ && core_->nc && natsConnection_Status(core_->nc) == NATS_CONN_STATUS_CONNECTED;
}

PublishStatistics Connection::statistics() const {
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    // Publishing counters come from stats_, while lost and slowConsumer are filled in from the
    // core, or from the copies stop() made.
    PublishStatistics s;
    {
        std::lock_guard<std::mutex> lock(queueMutex_);
        s = stats_;
        // Includes the item being sent, so queued reaches zero only when waitForQueue() would
        // succeed.
        s.queued = queue_.size() + (sending_ ? 1 : 0);
    }
    if (stopped_) {
        s.lost = finalLost_;
        s.slowConsumer = finalSlowConsumer_;
    } else if (core_) {
        s.lost = core_->lost.load();
        s.slowConsumer = core_->slowConsumer.load();
    }
    return s;
}

std::vector<StateChange> Connection::stateChanges() const {
    std::lock_guard<std::mutex> stopLock(stopMutex_);
    // After stop() the copy is returned and the core is not touched, since it may have been
    // deleted.
    if (stopped_) return finalChanges_;
    if (!core_) return {};
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->changes;
}

}  // namespace quorel::nats
