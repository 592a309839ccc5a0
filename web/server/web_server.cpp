// The web endpoint's networking, on Boost.Beast: every Beast and Asio
// include of the project is in this file, so that their cost is paid once
// per build. One thread runs one io_context that owns every socket, every
// client's state and the shared scene feed; a second thread runs the
// control commands, which may wait for a step.
#include <linux/sockios.h>
#include <quorel/replay.h>
#include <quorel/server.h>
#include <quorel/state_source.h>
#include <quorel/web_server.h>
#include <quorel/world.h>
#include <sys/ioctl.h>

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "http_checks.h"
#include "json.h"
#include "page_assets.h"
#include "protocol.h"
#include "scene_feed.h"
#include "socket_progress.h"
#include "web_log.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace quorel {

using web::formatted;
using web::trace;
using web::TRACE_DETAILS;
using web::TRACE_ERRORS;
using web::TRACE_REQUESTS;
using web::TRACE_VIEWERS;

namespace {

// Largest HTTP request header, and the largest request body (requests
// carry none).
constexpr std::uint32_t MAX_REQUEST_HEADER_BYTES = 8192;
constexpr std::uint64_t MAX_REQUEST_BODY_BYTES = 1024;
// Connections before their handshake held at the same time, apart from
// the clients: at least this many, and as many as clients are allowed, so
// that a burst of clients connecting at once all get through; a new one
// takes the place of the oldest beyond it, so that connections that stop
// mid-request cannot lock clients out.
constexpr std::size_t MIN_HANDSHAKING = 64;
// Channels a client may have advertised at a time (it needs one, /control).
constexpr std::size_t MAX_CLIENT_CHANNELS = 16;
// Largest message a client may send.
constexpr std::size_t MAX_CLIENT_MESSAGE_BYTES = 64 * 1024;
// How often the clients' write progress is looked at.
constexpr auto PROGRESS_CHECK_PERIOD = std::chrono::milliseconds(100);
// Statistics are sent at most this often.
constexpr auto STATISTICS_PERIOD = std::chrono::milliseconds(100);
// Control commands waiting to be run, at most.
constexpr std::size_t MAX_PENDING_COMMANDS = 64;

// Channel ids as the advertisement gives them and as a client's subscribe names them. 0 is left
// out because Outgoing uses it for text messages, which belong to no channel.
constexpr std::uint32_t SCENE_CHANNEL = 1;
constexpr std::uint32_t STATISTICS_CHANNEL = 2;
constexpr const char* SCENE_TOPIC = "/scene";
constexpr const char* STATISTICS_TOPIC = "/statistics";
constexpr const char* CONTROL_TOPIC = "/control";
constexpr const char* STATISTICS_SCHEMA_NAME = "quorel.Statistics";
constexpr const char* SERVER_NAME = "quorel";

const std::string& statisticsSchema() {
    // "source" is the one property missing from "required": statisticsJson() adds it only when the
    // state source reports a condition. The two must change together.
    static const std::string schema =
        "{\"title\":\"quorel.Statistics\",\"type\":\"object\",\"properties\":{"
        "\"steps\":{\"type\":\"integer\",\"minimum\":0},\"simulatedTime\":{\"type\":\"number\"},"
        "\"realTimeFactor\":{\"type\":\"number\"},\"viewers\":{\"type\":\"integer\",\"minimum\":0},"
        "\"webClients\":{\"type\":\"integer\",\"minimum\":0},\"paused\":{\"type\":\"boolean\"},"
        "\"control\":{\"type\":\"boolean\"},\"source\":{\"type\":\"string\"}},\"required\":[\"steps\","
        "\"simulatedTime\",\"realTimeFactor\","
        "\"viewers\",\"webClients\",\"paused\",\"control\"]}";
    return schema;
}

// Asks with an error code, since the peer may be gone already by then; the name becomes "?"
// instead of an exception on the network thread.
std::string peerName(const tcp::socket& socket) {
    beast::error_code ec;
    const tcp::endpoint e = socket.remote_endpoint(ec);
    if (ec) return "?";
    return e.address().to_string() + ":" + std::to_string(e.port());
}

// Runs control commands one after another in a thread of its own, so that
// a step's wait never holds the network thread.
class CommandRunner {
  public:
    // Holds the source without owning it. Impl declares its shared_ptr before the runner, so the
    // runner and its thread end first.
    explicit CommandRunner(StateSource* source) : source_(source) {}
    ~CommandRunner() { stop(); }

    // Starts the thread; false when it cannot be made.
    bool start() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error& e) {
            trace(TRACE_ERRORS, "cannot make the web control thread: %s", e.what());
            return false;
        }
        return true;
    }

    // Queues `command`; false when too many wait.
    bool post(web::Command command) {
        std::lock_guard<std::mutex> guard(lock_);
        // A command being run has left the queue already, so with 64 waiting and one running the
        // 65th waiting one is refused. The same answer is given once stop() has begun.
        if (pending_.size() >= MAX_PENDING_COMMANDS || stopping_) return false;
        pending_.push_back(command);
        wake_.notify_one();
        return true;
    }

    // Ends the thread after the command it is running; commands still queued are discarded. May be
    // called again, as the destructor does after Impl's own call: the thread is then no longer
    // joinable.
    void stop() {
        {
            // Set under the lock, so that the flag cannot change between run()'s test of it and
            // its falling asleep, which would lose the wake-up and leave the join waiting for
            // good.
            std::lock_guard<std::mutex> guard(lock_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

  private:
    void run() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait(guard, [&] { return stopping_ || !pending_.empty(); });
            if (stopping_) return;
            const web::Command c = pending_.front();
            pending_.pop_front();
            // Unlocked while the command runs, as a step may wait: post() on the network thread
            // takes the same lock and would otherwise wait along with it.
            guard.unlock();
            if (c == web::Command::Pause)
                source_->pause();
            else if (c == web::Command::Resume)
                source_->resume();
            else
                (void)source_->stepOnce();
            guard.lock();
        }
    }

    StateSource* source_;
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<web::Command> pending_;
    bool stopping_ = false;
    std::thread thread_;
};

class WsSession;
class HttpSession;

}  // namespace

// State shared by the acceptor, the timers and both kinds of session. Sessions keep a plain
// reference to it and use its members directly, with no lock, because their handlers run on the
// one network thread. The atomics are what WebServer's methods read from other threads; error_
// needs none, being written only in the constructor.
class __attribute__((visibility("hidden"))) WebServer::Impl {
  public:
    Impl(std::shared_ptr<StateSource> source, unsigned short port, const WebServerOptions& options);
    ~Impl();

    // Everything below runs on the network thread.
    void accept();
    void onTick();
    void onProgressCheck();
    void sessionOpened(const std::shared_ptr<WsSession>& s);
    void sessionClosed(WsSession* s);
    bool postCommand(web::Command c) { return commands_.post(c); }
    std::string statisticsJson();
    const std::string& serverInfo() const { return serverInfo_; }
    const std::string& advertisement() const { return advertisement_; }

    // Counted by the sessions' destructors, which may run as ioc_ is
    // destroyed: declared before it. The connections before their
    // handshake, oldest first.
    int httpSessions_ = 0;
    std::list<std::weak_ptr<HttpSession>> handshaking_;
    // How many connections may be before their handshake at once.
    std::size_t handshakingBound() const {
        // With 10 clients allowed the bound is 64, with 100 it is 100.
        return std::max<std::size_t>(MIN_HANDSHAKING, static_cast<std::size_t>(options_.maxClients));
    }
    // Declared ahead of the acceptor and the timers, which are built on it and so must be
    // destroyed before it.
    net::io_context ioc_{1};
    std::shared_ptr<StateSource> source_;
    WebServerOptions options_;
    tcp::acceptor acceptor_{ioc_};
    net::steady_timer tick_{ioc_};
    net::steady_timer progress_{ioc_};
    Clock::time_point nextTick_;
    Clock::time_point lastStatistics_;
    web::SceneFeed feed_;
    std::list<std::shared_ptr<WsSession>> sessions_;
    // Connections handed to a WebSocket handshake that has not ended: raised in
    // HttpSession::upgrade(), lowered in WsSession::onAccept(). They are not in sessions_ yet but
    // take up a client's place.
    int upgrading_ = 0;
    std::string serverInfo_;
    std::string advertisement_;
    std::atomic<bool> listening_{false};
    std::string error_;  // why the endpoint does not serve
    std::atomic<unsigned short> port_{0};
    std::atomic<int> clients_{0};
    std::atomic<std::uint64_t> dropped_{0};
    // Built from source_.get() in the constructor's initializer list, which works only as long as
    // source_ is declared above it.
    CommandRunner commands_;
    std::thread thread_;
};

namespace {

// One message waiting to be sent: a text message, or a binary message data
// frame (header + shared payload) of one subscription.
struct Outgoing {
    // Shared, not copied: the same JSON string waits in the queue of each client it goes to, while
    // the header beside it is the client's own, with its subscription id.
    std::shared_ptr<const std::string> payload;
    std::array<std::uint8_t, web::MESSAGE_DATA_HEADER_SIZE> header{};
    bool binary = false;
    std::uint32_t channel = 0;  // SCENE_CHANNEL, STATISTICS_CHANNEL or 0
    // What the message counts for in queuedBytes_: a binary one with 1000 bytes of JSON counts
    // 1013, a text one of that length 1000.
    std::size_t bytes() const { return payload->size() + (binary ? header.size() : 0); }
};

// A WebSocket client after its handshake: its subscriptions, what waits to
// be sent to it, its advertised control channels.
class WsSession : public std::enable_shared_from_this<WsSession> {
  public:
    WsSession(beast::tcp_stream&& stream, WebServer::Impl& server, std::string peer)
        : ws_(std::move(stream)), server_(server), peer_(std::move(peer)) {}

    // Starts the server's side of the handshake from a request HttpSession has read and checked.
    // The caller has raised upgrading_ before; onAccept() lowers it on either outcome.
    void run(http::request<http::empty_body> request, std::string subprotocol) {
        // The deadline HttpSession set for its request is still on the stream. It is lifted here
        // because the websocket stream keeps timeouts of its own, and would otherwise cut off a
        // client in mid-session.
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout t =
            websocket::stream_base::timeout::suggested(beast::role_type::server);
        t.handshake_timeout = server_.options_.handshakeTimeout;
        t.idle_timeout = websocket::stream_base::none();  // a client that only listens is a normal client
        t.keep_alive_pings = false;
        ws_.set_option(t);
        // Beast does not choose a subprotocol itself, so the one agreed on has to be put into the
        // handshake's response here.
        ws_.set_option(websocket::stream_base::decorator([subprotocol](websocket::response_type& res) {
            res.set(http::field::sec_websocket_protocol, subprotocol);
            res.set(http::field::server, SERVER_NAME);
        }));
        ws_.read_message_max(MAX_CLIENT_MESSAGE_BYTES);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) { self->onAccept(ec); });
    }

    // A new scene update (or the first) is in the feed.
    void sceneAdvanced() {
        if (!sceneSubscription_ || closing_) return;
        web::SceneFeed& feed = server_.feed_;
        // An update holds only changes, so it fits just the state numbered one below it. A client
        // sent update 7 can take 8; if the feed is at 9 by now, the changes of 8 are missing and
        // the whole scene has to replace them.
        if (needsKeyframe_ || sentSequence_ + 1 != feed.sequence()) {
            needsKeyframe_ = true;
            sendKeyframeIfCaughtUp();
            return;
        }
        const auto& update = feed.update();
        // Over the limit, waiting updates give way to a whole scene. With a limit of 1000 bytes,
        // 900 waiting and an update of 200, the sum of 1100 takes this branch.
        if (queuedBytes_ + update->size() > server_.options_.maxQueuedBytes) {
            dropQueued(SCENE_CHANNEL);
            needsKeyframe_ = true;
            // Counts once each time a client falls behind, however many messages that costs it.
            // Updates passed over while a keyframe is already due return earlier and are not
            // counted.
            server_.dropped_.fetch_add(1, std::memory_order_relaxed);
            trace(TRACE_DETAILS, "web client %s behind: updates dropped, the whole scene follows",
                  peer_.c_str());
            // Comes after the drop, since a keyframe is held back while any scene message is in
            // the queue. If one is still being written, onWrite() makes the next attempt.
            sendKeyframeIfCaughtUp();
            return;
        }
        queueScene(update);
        sentSequence_ = feed.sequence();
    }

    // Keeps at most one statistics message waiting besides one being written, so a slow client
    // gets recent numbers late and not a backlog of old ones. The replaced message keeps its place
    // in the queue; its header is written anew because the time has changed too.
    void statistics(const std::shared_ptr<const std::string>& json, std::uint64_t timeNs) {
        if (!statisticsSubscription_ || closing_) return;
        // The latest supersedes one that waits (not the one being written).
        for (std::size_t i = writing_ ? 1 : 0; i < queue_.size(); ++i) {
            if (queue_[i].channel != STATISTICS_CHANNEL) continue;
            queuedBytes_ -= queue_[i].bytes();
            queue_[i].payload = json;
            web::writeMessageDataHeader(queue_[i].header.data(), *statisticsSubscription_, timeNs);
            queuedBytes_ += queue_[i].bytes();
            return;
        }
        queueBinary(json, STATISTICS_CHANNEL, *statisticsSubscription_, timeNs);
    }

    // Looks at the progress of the write under way (the peer acknowledging
    // bytes, or failing that the kernel's send queue changing); closes the
    // client when it took nothing for the write progress timeout.
    void checkProgress(Clock::time_point now) {
        // Without a write under way there is nothing the peer could take, so a client that just
        // has nothing to receive is not timed.
        if (!writing_ || closing_) return;
        const int fd = beast::get_lowest_layer(ws_).socket().native_handle();
        std::uint64_t acked = 0;
        int unsent = 0;
        if (web::acknowledgedBytes(fd, acked)) {
            // Any growth counts, even when the write as a whole stays unfinished: a slow client
            // survives, a stalled one does not. For a timeout of 5 s and a last acknowledgement
            // seen at 12.0 s, the first check at or after 17.0 s closes the client.
            if (acked != lastAcked_) lastAcked_ = acked, lastProgress_ = now;
        } else if (ioctl(fd, SIOCOUTQ, &unsent) == 0 && unsent != lastUnsent_) {
            lastUnsent_ = unsent, lastProgress_ = now;
        }
        if (now - lastProgress_ >= server_.options_.writeProgressTimeout)
            closeNow("cannot keep up: took nothing of what was sent for too long");
    }

    // Ends the session at once (the server stops, or the client stalls).
    void closeNow(const char* reason) {
        // Closing the socket aborts the read and the write under way. Their handlers still run
        // later and call finish() again, which returns at once because finished_ is set.
        if (finished_) return;
        if (!closing_) trace(TRACE_VIEWERS, "web client %s closed: %s", peer_.c_str(), reason);
        closing_ = true;
        beast::get_lowest_layer(ws_).close();
        // Passes no reason, since the trace above has given it already.
        finish(nullptr);
    }

    const std::string& peer() const { return peer_; }

  private:
    void onAccept(beast::error_code ec) {
        // Lowered before the result is looked at, so that a failed handshake gives its place back
        // as well. On success sessionOpened() adds the session to sessions_ in the same handler,
        // and the number of places taken stays the same.
        --server_.upgrading_;
        if (ec) {
            trace(TRACE_VIEWERS, "web client %s refused: handshake failed: %s", peer_.c_str(),
                  ec.message().c_str());
            return;
        }
        // From here on the session is in the server's list, and finish() has to take it out again.
        accepted_ = true;
        server_.sessionOpened(shared_from_this());
        // Queued before the first read, so the server's description and its channels go out ahead
        // of the answer to any request.
        queueText(server_.serverInfo());
        queueText(server_.advertisement());
        read();
    }

    void read() {
        ws_.async_read(in_,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

    // Handles one message completely before asking for the next, so there is one read at a time
    // and replies are queued in the order of the requests. An aborted read means this side closed
    // the socket, which is not traced as the client leaving.
    void onRead(beast::error_code ec) {
        if (ec) {
            if (ec == websocket::error::closed)
                finish("closed by the client");
            else if (ec == net::error::operation_aborted)
                finish(nullptr);
            else
                finish(ec.message().c_str());
            return;
        }
        const auto data = in_.cdata();
        const auto* bytes = static_cast<const std::uint8_t*>(data.data());
        if (ws_.got_text())
            onText(reinterpret_cast<const char*>(bytes), data.size());
        else
            onBinary(bytes, data.size());
        // Only now may the bytes go: the text and the payload of a binary message are read in
        // place from this buffer.
        in_.consume(in_.size());
        // Handling the message may have closed the session, as happens when its reply no longer
        // fits in the queue.
        if (!closing_) read();
    }

    // Refuses what a client asked: a status message to it and a trace.
    void refuse(const std::string& why) {
        // The reason can quote what the client sent, such as an unknown op, so the log gets it
        // through printable().
        trace(TRACE_VIEWERS, "web client %s refused a request: %s", peer_.c_str(),
              web::printable(why).c_str());
        queueText(std::make_shared<const std::string>(web::status(web::STATUS_ERROR, why)));
    }

    void onText(const char* data, std::size_t size) {
        const web::ClientOp op = web::readClientText(data, size);
        switch (op.kind) {
            case web::ClientOp::Subscribe:
                // Entries are judged one by one: a refused one gets its status message and the
                // others still take effect.
                for (const auto& s : op.subscriptions) subscribe(s.id, s.channelId);
                break;
            case web::ClientOp::Unsubscribe:
                for (std::uint32_t id : op.ids) unsubscribe(id);
                break;
            case web::ClientOp::Advertise:
                advertiseFromClient(op.channels);
                break;
            case web::ClientOp::Unadvertise:
                for (std::uint32_t id : op.ids) clientChannels_.erase(id);
                break;
            case web::ClientOp::Unknown:
                refuse("unknown op \"" + op.op + "\"");
                break;
            case web::ClientOp::Invalid:
                refuse(op.reason);
                break;
        }
    }

    // A client has at most one subscription to each channel, kept both by id and in the channel's
    // slot. After id 5 is given for channel 1, another use of id 5 is refused, and so is id 6 for
    // channel 1.
    void subscribe(std::uint32_t id, std::uint32_t channel) {
        if (subscriptions_.count(id)) return refuse("subscription id " + std::to_string(id) + " is in use");
        std::optional<std::uint32_t>* slot = channel == SCENE_CHANNEL        ? &sceneSubscription_
                                             : channel == STATISTICS_CHANNEL ? &statisticsSubscription_
                                                                             : nullptr;
        if (!slot) return refuse("no channel " + std::to_string(channel));
        if (*slot) return refuse("channel " + std::to_string(channel) + " is subscribed to already");
        *slot = id;
        subscriptions_[id] = channel;
        trace(TRACE_DETAILS, "web client %s subscribed to channel %u", peer_.c_str(), channel);
        // A new scene subscriber knows no earlier state, so it starts from a keyframe. When
        // nothing is published yet the flag stays set and sceneAdvanced() tries again with the
        // first update. Statistics need no such start, as each message is complete in itself.
        if (channel == SCENE_CHANNEL) {
            needsKeyframe_ = true;
            sendKeyframeIfCaughtUp();
        }
    }

    void unsubscribe(std::uint32_t id) {
        const auto it = subscriptions_.find(id);
        if (it == subscriptions_.end()) return refuse("no subscription " + std::to_string(id));
        const std::uint32_t channel = it->second;
        subscriptions_.erase(it);
        dropQueued(channel);
        if (channel == SCENE_CHANNEL)
            sceneSubscription_.reset();
        else
            statisticsSubscription_.reset();
    }

    void advertiseFromClient(const std::vector<web::ClientChannel>& channels) {
        if (!server_.options_.control)
            return refuse("control is off: the server was started without --control");
        for (const web::ClientChannel& c : channels) {
            if (c.topic != CONTROL_TOPIC || c.encoding != "json") {
                refuse("only topic /control in json is accepted from clients, not " + c.topic);
                continue;
            }
            // An id that is advertised already passes even at the limit, because it replaces its
            // own entry. With 16 held, one of those 16 may be given again while a 17th id is
            // refused.
            if (clientChannels_.size() >= MAX_CLIENT_CHANNELS && !clientChannels_.count(c.id)) {
                refuse("at most " + std::to_string(MAX_CLIENT_CHANNELS) +
                       " client channels are advertised at a time: channel " + std::to_string(c.id) +
                       " refused");
                continue;
            }
            clientChannels_[c.id] = c.topic;
        }
    }

    // A command is taken only on a channel the client has advertised, and advertiseFromClient()
    // enters a channel only for the control topic. Looking up the id is therefore enough to know
    // what the payload is for.
    void onBinary(const std::uint8_t* data, std::size_t size) {
        web::ClientMessage m;
        std::string why;
        if (!web::readClientBinary(data, size, m, why)) return refuse(why);
        if (!server_.options_.control)
            return refuse("control is off: the server was started without --control");
        if (!clientChannels_.count(m.channelId))
            return refuse("no client channel " + std::to_string(m.channelId));
        web::Command c;
        if (!web::readCommand(m.payload, m.size, c, why)) return refuse(why);
        // Indexed by the value of web::Command, so the order has to follow the enum: Pause,
        // Resume, Step.
        static const char* const names[] = {"pause", "resume", "step"};
        trace(TRACE_VIEWERS, "web client %s asks to %s", peer_.c_str(), names[static_cast<int>(c)]);
        // Queues the command and returns without its result. What the client hears back is a
        // refusal if the queue is full; a pause or resume shows in the "paused" member of later
        // statistics.
        if (!server_.postCommand(c)) refuse("too many commands waiting");
    }

    void sendKeyframeIfCaughtUp() {
        // Called wherever a keyframe may have become possible: on subscribing, on a new update and
        // after each write. It does nothing while none is due or while a scene message is still in
        // the queue, so whole scenes do not pile up for a slow client.
        if (!needsKeyframe_ || closing_) return;
        for (const Outgoing& o : queue_)
            if (o.channel == SCENE_CHANNEL) return;  // after what is being written
        const auto& keyframe = server_.feed_.keyframe();
        if (!keyframe) return;  // nothing published yet
        needsKeyframe_ = false;
        queueScene(keyframe);
        // The keyframe stands for every update up to this number, so the next one to send is the
        // one after it.
        sentSequence_ = server_.feed_.sequence();
    }

    void queueScene(const std::shared_ptr<const std::string>& json) {
        queueBinary(json, SCENE_CHANNEL, *sceneSubscription_, server_.feed_.timeNs());
    }

    void queueBinary(const std::shared_ptr<const std::string>& json, std::uint32_t channel, std::uint32_t sub,
                     std::uint64_t timeNs) {
        Outgoing o;
        o.payload = json;
        o.binary = true;
        o.channel = channel;
        web::writeMessageDataHeader(o.header.data(), sub, timeNs);
        push(std::move(o));
    }

    void queueText(std::shared_ptr<const std::string> text) {
        Outgoing o;
        o.payload = std::move(text);
        push(std::move(o));
    }
    void queueText(const std::string& text) { queueText(std::make_shared<const std::string>(text)); }

    void push(Outgoing o) {
        if (closing_) return;
        // Bounds only the text replies, which a client could otherwise pile up by asking without
        // reading. Binary messages are held down where they are made: updates in sceneAdvanced(),
        // keyframes by waiting their turn, statistics by replacement. A keyframe larger than the
        // limit can thus still be sent.
        if (!o.binary && queuedBytes_ + o.bytes() > server_.options_.maxQueuedBytes)
            return closeNow("too many replies waiting");
        queuedBytes_ += o.bytes();
        queue_.push_back(std::move(o));
        // Starts sending when the connection is idle; otherwise onWrite() gets to the message in
        // its turn.
        if (!writing_) write();
    }

    // Drops the messages of `channel` that wait (not the one being written).
    void dropQueued(std::uint32_t channel) {
        for (std::size_t i = writing_ ? 1 : 0; i < queue_.size();) {
            if (queue_[i].channel == channel) {
                queuedBytes_ -= queue_[i].bytes();
                queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(i));
            } else {
                ++i;
            }
        }
    }

    // Starts writing the first message waiting; one write at a time.
    void write() {
        if (queue_.empty() || closing_ || writing_) return;
        writing_ = true;
        // The progress clock starts anew with each write, so idle time before it does not count
        // against the client. With -1, which no queue length equals, the first reading of the send
        // queue counts as progress too.
        lastProgress_ = Clock::now();
        lastUnsent_ = -1;
        Outgoing& o = queue_.front();
        // Beast keeps this setting for the messages that follow, and the queue mixes both kinds,
        // so it is set before each write.
        ws_.binary(o.binary);
        // The handler owns a reference to the session, which keeps it alive until the write has
        // ended, even if the server has dropped it from its list.
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onWrite(ec); };
        if (o.binary) {
            // Both buffers leave as one WebSocket message, so the shared JSON need not be copied
            // behind each client's header.
            const std::array<net::const_buffer, 2> buffers{net::buffer(o.header), net::buffer(*o.payload)};
            ws_.async_write(buffers, std::move(done));
        } else {
            ws_.async_write(net::buffer(*o.payload), std::move(done));
        }
    }

    void onWrite(beast::error_code ec) {
        writing_ = false;
        if (ec) {
            finish(ec == net::error::operation_aborted ? nullptr : ec.message().c_str());
            return;
        }
        // Taken off only once written: the message under way counts toward the limit as well.
        queuedBytes_ -= queue_.front().bytes();
        queue_.pop_front();
        // Comes after the removal above, since the message just sent may be the scene message the
        // keyframe was waiting for. It goes before the next write, which it may start itself.
        sendKeyframeIfCaughtUp();  // may start the next write itself
        if (!writing_) write();
    }

    // Forgets the session once: the server's count and list, and a trace.
    void finish(const char* reason) {
        if (finished_) return;
        finished_ = true;
        closing_ = true;
        if (!accepted_) return;
        if (reason) trace(TRACE_VIEWERS, "web client %s left: %s", peer_.c_str(), reason);
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().close(ignored);
        // Gives up the server's reference, so whoever led here must hold another one: the handlers
        // do with their captured self, and the server's loops with their copy of the list.
        server_.sessionClosed(this);
    }

    websocket::stream<beast::tcp_stream> ws_;
    WebServer::Impl& server_;
    std::string peer_;
    beast::flat_buffer in_;
    std::deque<Outgoing> queue_;
    // Sum of bytes() over queue_, the message being written included. Each place that adds,
    // replaces or removes a message has to keep it in step.
    std::size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool finished_ = false;
    bool accepted_ = false;
    Clock::time_point lastProgress_;
    int lastUnsent_ = -1;
    std::uint64_t lastAcked_ = 0;
    std::map<std::uint32_t, std::uint32_t> subscriptions_;  // subscription id -> channel
    std::optional<std::uint32_t> sceneSubscription_;
    std::optional<std::uint32_t> statisticsSubscription_;
    bool needsKeyframe_ = false;
    // Number of the last update put into the queue, not of the last one the client has received.
    std::uint64_t sentSequence_ = 0;
    std::map<std::uint32_t, std::string> clientChannels_;  // advertised by the client
};

// A connection before its WebSocket handshake: HTTP requests, each answered
// with a page file or an error, until one asks for the upgrade.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    // peer_ is read from stream_, so stream_ has to stay declared before it.
    HttpSession(tcp::socket&& socket, WebServer::Impl& server)
        : stream_(std::move(socket)), server_(server), peer_(peerName(stream_.socket())) {
        ++server_.httpSessions_;
    }
    ~HttpSession() {
        --server_.httpSessions_;
        // The list holds only weak references; what keeps the session alive is the handler of its
        // pending read or write. Its entry is therefore removed here, when the last handler is
        // gone.
        if (listed_) server_.handshaking_.erase(place_);
    }

    // Counts the session among those before their handshake, taking the
    // place of the oldest when they are as many as allowed.
    void list() {
        // Needs the session to be held by a shared_ptr already, because of weak_from_this(), so it
        // cannot be part of the constructor.
        if (server_.handshaking_.size() >= server_.handshakingBound()) {
            const std::shared_ptr<HttpSession> oldest = server_.handshaking_.front().lock();
            server_.handshaking_.pop_front();
            if (oldest) {
                // Its entry was removed just above, so the flag has to go down as well, or its
                // destructor would erase through an iterator that is no longer valid.
                oldest->listed_ = false;
                oldest->evict();
            }
        }
        place_ = server_.handshaking_.insert(server_.handshaking_.end(), weak_from_this());
        listed_ = true;
    }

    void read() {
        // A Beast parser takes a single message, so each request on a kept connection gets a new
        // one. buffer_ stays, since it may hold the start of the next request.
        parser_.emplace();
        parser_->header_limit(MAX_REQUEST_HEADER_BYTES);
        parser_->body_limit(MAX_REQUEST_BODY_BYTES);
        // Starts anew for each request and goes on through the answer, as send() sets no deadline
        // of its own. A kept connection that sends no further request ends by it too.
        stream_.expires_after(server_.options_.handshakeTimeout);
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onRead(ec); });
    }

  private:
    void onRead(beast::error_code ec) {
        // The client ended the connection between requests, or this side closed it, as evict()
        // does: nobody is left to answer.
        if (ec == http::error::end_of_stream || ec == net::error::operation_aborted) return close();
        if (ec == beast::error::timeout) {
            trace(TRACE_VIEWERS, "web client %s left: no complete request in time", peer_.c_str());
            return close();
        }
        if (ec) {
            trace(TRACE_VIEWERS, "web client %s refused: malformed request: %s", peer_.c_str(),
                  ec.message().c_str());
            // The connection is not kept, because after a malformed request it is unknown where
            // the next one would begin.
            return respond(http::status::bad_request, "malformed request\n", false);
        }
        http::request<http::empty_body> req = parser_->release();
        // Two Host headers leave it open which server is meant.
        if (req.count(http::field::host) > 1) {
            trace(TRACE_VIEWERS, "web client %s refused: more than one Host header", peer_.c_str());
            return respond(http::status::bad_request, "more than one Host header\n", false);
        }
        const std::string host(req[http::field::host]);
        // Compares with the port really bound, which differs from the one asked for when that was
        // 0. The test comes before the branch to upgrade(), so page requests and WebSocket
        // handshakes both pass through it.
        if (!web::hostAllowed(host, server_.options_.bindAddress, server_.port_.load())) {
            trace(TRACE_VIEWERS, "web client %s refused: Host \"%s\" does not name this server",
                  peer_.c_str(), web::printable(host).c_str());
            return respond(http::status::forbidden, "Host does not name this server\n", false);
        }
        if (websocket::is_upgrade(req)) return upgrade(std::move(req), host);
        if (req.method() != http::verb::get) {
            trace(TRACE_VIEWERS, "web client %s refused: method %s", peer_.c_str(),
                  web::printable(std::string(req.method_string())).c_str());
            return respond(http::status::method_not_allowed, "only GET is served\n", req.keep_alive());
        }
        const std::string target(req.target());
        const web::PageAsset* asset = web::findAsset(target);
        if (!asset) {
            trace(TRACE_VIEWERS, "web client %s refused: no file %s", peer_.c_str(),
                  web::printable(target).c_str());
            return respond(http::status::not_found, "not found\n", req.keep_alive());
        }
        trace(TRACE_REQUESTS, "web request from %s: %s", peer_.c_str(), web::printable(target).c_str());
        auto res = std::make_shared<http::response<http::string_body>>(http::status::ok, 11);
        res->set(http::field::content_type, asset->contentType);
        res->body().assign(reinterpret_cast<const char*>(asset->data), asset->size);
        send(std::move(res), req.keep_alive());
    }

    // Refusals here are still plain HTTP answers, since the WebSocket handshake begins only in
    // WsSession::run(). The client count is checked last and raised in the same handler, so no
    // other connection can take the place in between.
    void upgrade(http::request<http::empty_body> req, const std::string& host) {
        const std::string origin(req[http::field::origin]);
        if (!web::originAllowed(origin, host, server_.options_.allowedOrigins)) {
            trace(TRACE_VIEWERS, "web client %s refused: Origin \"%s\" is not allowed", peer_.c_str(),
                  web::printable(origin).c_str());
            return respond(http::status::forbidden, "Origin not allowed\n", false);
        }
        const std::string subprotocol =
            web::chooseSubprotocol(std::string(req[http::field::sec_websocket_protocol]));
        if (subprotocol.empty()) {
            trace(TRACE_VIEWERS, "web client %s refused: no subprotocol of ours offered", peer_.c_str());
            return respond(http::status::bad_request, "offer foxglove.sdk.v1 or foxglove.websocket.v1\n",
                           false);
        }
        // Handshakes under way count as clients: with 4 allowed, 3 connected and 1 in its
        // handshake, the next one is refused. Counting only sessions_ would let a burst go past
        // the limit.
        const int clients = static_cast<int>(server_.sessions_.size()) + server_.upgrading_;
        if (clients >= server_.options_.maxClients) {
            trace(TRACE_VIEWERS, "web client %s refused: %d web clients already", peer_.c_str(), clients);
            return respond(http::status::service_unavailable, "too many clients\n", false);
        }
        ++server_.upgrading_;
        // The connection now counts as a client, so a newer one must no longer be able to evict
        // it.
        unlist();
        auto session = std::make_shared<WsSession>(std::move(stream_), server_, peer_);
        session->run(std::move(req), subprotocol);
    }

    void respond(http::status status, const char* text, bool keepAlive) {
        auto res = std::make_shared<http::response<http::string_body>>(status, 11);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        res->body() = text;
        send(std::move(res), keepAlive);
    }

    void send(std::shared_ptr<http::response<http::string_body>> res, bool keepAlive) {
        res->set(http::field::server, SERVER_NAME);
        res->set(http::field::cache_control, "no-cache");
        res->set("X-Content-Type-Options", "nosniff");
        res->keep_alive(keepAlive);
        // Sets the Content-Length from the body, so it has to follow everything that fills it.
        res->prepare_payload();
        http::async_write(stream_, *res,
                          [self = shared_from_this(), res, keepAlive](beast::error_code ec, std::size_t) {
                              if (ec || !keepAlive) return self->close();
                              self->read();
                          });
    }

    void close() {
        beast::error_code ignored;
        // Ends the sending direction first, so that the peer sees the end of the stream after the
        // last answer. Errors are ignored: the peer may have closed before.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    // Closed for a newer connection: what it was reading or writing ends.
    void evict() {
        trace(TRACE_VIEWERS, "web client %s left: closed for a newer connection (%zu without a handshake)",
              peer_.c_str(), server_.handshakingBound());
        if (stream_.socket().is_open()) close();
    }

    // Leaves the sessions before their handshake, for the WebSocket session
    // it becomes.
    void unlist() {
        if (listed_) server_.handshaking_.erase(place_);
        listed_ = false;
    }

    bool listed_ = false;
    // Meaningful only while listed_ is true.
    std::list<std::weak_ptr<HttpSession>>::iterator place_;
    beast::tcp_stream stream_;
    WebServer::Impl& server_;
    std::string peer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> parser_;
};

}  // namespace

// Gets the socket, the control thread and the first handlers ready, then starts the network
// thread. A failure on the way is kept in error_ and ends the constructor early with listening_
// still false, so the caller learns of it from ok() and error() and not from an exception.
WebServer::Impl::Impl(std::shared_ptr<StateSource> source, unsigned short port,
                      const WebServerOptions& options)
    : source_(std::move(source)), options_(options), commands_(source_.get()) {
    if (!source_) {
        error_ = "the web endpoint has no source to serve";
        trace(TRACE_ERRORS, "%s", error_.c_str());
        return;
    }
    // Written as a negation so that NaN falls back to the default too; onTick() divides by this
    // value.
    if (!(options_.rate > 0)) options_.rate = DEFAULT_WEB_RATE;
    if (options_.maxClients < 1) options_.maxClients = 1;
    // The session id is the clock's count at the start, so a server started again gives another
    // one.
    serverInfo_ =
        web::serverInfo(SERVER_NAME, options_.control,
                        std::to_string(std::chrono::system_clock::now().time_since_epoch().count()));
    advertisement_ = web::advertise({
        {SCENE_CHANNEL, SCENE_TOPIC, scene_update::MESSAGE_ENCODING, scene_update::SCHEMA_NAME,
         scene_update::SCHEMA_ENCODING, &scene_update::jsonSchema()},
        {STATISTICS_CHANNEL, STATISTICS_TOPIC, "json", STATISTICS_SCHEMA_NAME, "jsonschema",
         &statisticsSchema()},
    });
    beast::error_code ec;
    // Takes a numeric IPv4 address only; a host name or an IPv6 address sets ec. Each step below
    // runs only if ec is still clear, so the message reports the first failure.
    const net::ip::address address = net::ip::make_address_v4(options_.bindAddress, ec);
    const tcp::endpoint endpoint(address, port);
    if (!ec) acceptor_.open(endpoint.protocol(), ec);
    // Has to precede the bind. It lets a restarted server take its port again while old
    // connections to it linger in the kernel.
    if (!ec) acceptor_.set_option(net::socket_base::reuse_address(true), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        error_ = formatted("cannot listen on %s web port %u: %s", options_.bindAddress.c_str(),
                           static_cast<unsigned>(port), ec.message().c_str());
        trace(TRACE_ERRORS, "%s", error_.c_str());
        return;
    }
    // Read back from the socket, because port 0 lets the kernel choose one.
    port_ = acceptor_.local_endpoint(ec).port();
    if (!commands_.start()) {
        error_ = "cannot make the web endpoint's control thread";
        return;
    }
    // The first calls run on the constructing thread, before the network thread exists, and leave
    // a pending accept and two timers behind. Without pending work ioc_.run() would return at
    // once.
    accept();
    nextTick_ = Clock::now();
    onTick();
    onProgressCheck();
    try {
        thread_ = std::thread([this] { ioc_.run(); });
    } catch (const std::system_error& e) {
        error_ = std::string("cannot make the web serving thread: ") + e.what();
        trace(TRACE_ERRORS, "%s", error_.c_str());
        return;
    }
    // Comes last, so that ok() and port() report a server only once its thread runs.
    listening_ = true;
    trace(TRACE_DETAILS, "serving the web endpoint on %s:%u", options_.bindAddress.c_str(),
          static_cast<unsigned>(port_.load()));
}

WebServer::Impl::~Impl() {
    if (thread_.joinable()) {
        // Posted, not done here, since the sockets, timers and sessions belong to the network
        // thread. If that thread was never made, there is nothing to post to.
        net::post(ioc_, [this] {
            beast::error_code ignored;
            acceptor_.close(ignored);
            tick_.cancel();
            progress_.cancel();
            // A copy, because closeNow() takes each session out of sessions_ while the loop runs.
            const auto open = sessions_;
            for (const auto& s : open) s->closeNow("the server stops");
            // Makes run() return without waiting for the handlers still pending; those are
            // destroyed with ioc_, and the sessions they hold with them.
            ioc_.stop();
        });
        thread_.join();
    }
    // Waits for a command that is being run, while source_ still exists.
    commands_.stop();
    sessions_.clear();
}

void WebServer::Impl::accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket socket) {
        // The acceptor was closed by the destructor, which ends the chain of accepts. After any
        // other error the next accept is still started, so one failed connection does not stop the
        // server.
        if (ec == net::error::operation_aborted) return;
        if (ec) {
            trace(TRACE_ERRORS, "cannot accept a web client: %s", ec.message().c_str());
        } else {
            const auto session = std::make_shared<HttpSession>(std::move(socket), *this);
            session->list();
            session->read();
        }
        accept();
    });
}

void WebServer::Impl::onTick() {
    const Clock::time_point now = Clock::now();
    // Runs with or without clients, so the update numbers and the latest frame are current when
    // one subscribes.
    if (feed_.step(source_->latest()))
        for (const auto& s : std::list<std::shared_ptr<WsSession>>(sessions_)) s->sceneAdvanced();
    // Looked at once per tick, so a slow rate spaces statistics further apart: at 4 ticks per
    // second they go out every 250 ms, not every 100. Without clients the time is not moved on,
    // and no JSON is made.
    if (now - lastStatistics_ >= STATISTICS_PERIOD && !sessions_.empty()) {
        lastStatistics_ = now;
        const auto json = std::make_shared<const std::string>(statisticsJson());
        const std::uint64_t timeNs = scene_update::nanoseconds(source_->latest().time());
        for (const auto& s : std::list<std::shared_ptr<WsSession>>(sessions_)) s->statistics(json, timeNs);
    }
    const auto period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / options_.rate));
    // Counted from the planned time, not from now, so small delays do not add up. At a rate of 50
    // the period is 20 ms; a tick planned for 100 ms that starts at 170 would get 120, already
    // past, and is set to 190.
    nextTick_ += period;
    if (nextTick_ < now) nextTick_ = now + period;  // fell behind: no burst to catch up
    tick_.expires_at(nextTick_);
    tick_.async_wait([this](beast::error_code ec) {
        if (!ec) onTick();
    });
}

void WebServer::Impl::onProgressCheck() {
    const Clock::time_point now = Clock::now();
    // Works on a copy, as a stalled client is removed from sessions_ during the loop. The copy
    // also keeps that session alive until checkProgress() has returned.
    for (const auto& s : std::list<std::shared_ptr<WsSession>>(sessions_)) s->checkProgress(now);
    progress_.expires_after(PROGRESS_CHECK_PERIOD);
    progress_.async_wait([this](beast::error_code ec) {
        if (!ec) onProgressCheck();
    });
}

void WebServer::Impl::sessionOpened(const std::shared_ptr<WsSession>& s) {
    sessions_.push_back(s);
    // Copies the list's length into the atomic, since clients() may be called from another thread,
    // where the list itself must not be touched.
    clients_ = static_cast<int>(sessions_.size());
    trace(TRACE_VIEWERS, "web client %s connected (%d web clients)", s->peer().c_str(), clients_.load());
}

void WebServer::Impl::sessionClosed(WsSession* s) {
    // Matched by address, and without effect if the session is not in the list.
    sessions_.remove_if([s](const std::shared_ptr<WsSession>& p) { return p.get() == s; });
    clients_ = static_cast<int>(sessions_.size());
}

std::string WebServer::Impl::statisticsJson() {
    const Frame latest = source_->latest();
    char text[256];
    std::snprintf(
        text, sizeof text,
        "{\"steps\":%llu,\"simulatedTime\":%.6f,\"realTimeFactor\":%.4f,\"viewers\":%d,\"webClients\":%d,"
        "\"paused\":%s,\"control\":%s}",
        static_cast<unsigned long long>(latest.step()), latest.time(), source_->realTimeFactor(),
        options_.viewersOf ? options_.viewersOf->viewers() : 0, static_cast<int>(sessions_.size()),
        source_->paused() ? "true" : "false", options_.control ? "true" : "false");
    std::string json = text;
    // A relayed source that lost its publisher says so, and since when.
    const std::string condition = source_->condition();
    if (!condition.empty()) {
        std::string member = ",\"source\":";
        web::appendJsonString(member, condition);
        // Goes in before the closing brace: an object ending in "control":true} then ends in
        // "control":true,"source":"..."}.
        json.insert(json.size() - 1, member);
    }
    return json;
}

WebServer::WebServer(World& world, const WebServerOptions& options) : WebServer(world.source(), options) {}

WebServer::WebServer(Replay& replay, const WebServerOptions& options) : WebServer(replay.source(), options) {}

WebServer::WebServer(std::shared_ptr<StateSource> source, const WebServerOptions& options)
    : impl_(std::make_unique<Impl>(std::move(source), options.port, options)) {}

WebServer::~WebServer() = default;

// Empty while the endpoint serves. The text does not change after the constructor, so the
// reference may be read from any thread as long as the server exists.
const std::string& WebServer::error() const {
    return impl_->error_;
}

bool WebServer::ok() const {
    return impl_->listening_.load();
}

unsigned short WebServer::port() const {
    // Gives 0 unless the endpoint serves, even where the port was bound and a later step, such as
    // making a thread, failed.
    return impl_->listening_ ? impl_->port_.load() : 0;
}

int WebServer::clients() const {
    return impl_->clients_.load();
}

// Adds up over all clients, those that have left included, how often one fell so far behind that
// its waiting updates were dropped.
std::uint64_t WebServer::droppedUpdates() const {
    return impl_->dropped_.load();
}

}  // namespace quorel
