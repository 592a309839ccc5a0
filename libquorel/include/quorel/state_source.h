// The read-only view of what a scene publishes, and the hooks that pause,
// resume and step it: what Server, WebServer and Recorder serve or record,
// provided alike by a World and by a Replay.
#pragma once

#include <quorel/export.h>
#include <quorel/frame.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace quorel {

// Where published states come from. A World (World::source()) publishes one
// after each step; a Replay (Replay::source()) one for each frame it plays.
// Shared by ownership: a server or a recorder holding it may outlive its
// world or replay, and then serves or records the last state published,
// while the control hooks do nothing. Every method may be called from any
// thread; none waits on a disk or a socket.
class QUOREL_API StateSource {
  public:
    // Stops telling the observers still added.
    ~StateSource();

    StateSource(const StateSource&) = delete;
    StateSource& operator=(const StateSource&) = delete;

    // The latest published state; an empty Frame before the first.
    Frame latest() const;

    // What observe() takes: given each state published from then on.
    using Observer = std::function<void(const Frame& frame)>;

    // Tells `observer` of every state published from now on, in the
    // publishing thread (the simulation's or the replay's), right after it
    // is published, so that the observer can hand it on to a thread of its
    // own: it must return quickly, never wait on a disk, a socket or a lock
    // that a stepping thread may hold, never throw, and never publish.
    // Returns the number that unobserve() takes (never 0).
    std::uint64_t observe(Observer observer);

    // Stops telling the observer numbered `id`; when it returns, no call to
    // it is in progress or will be made. An unknown number is ignored.
    // Must not be called from inside the observer.
    void unobserve(std::uint64_t id);

    // Whether the control hooks below act: while the world or the replay
    // that publishes here exists.
    bool controllable() const;

    // Whether the publisher is paused: a world paused (World::pause()), a
    // replay not playing. False once it is gone.
    bool paused() const;

    // Pauses the publisher: World::pause(), or a replay's stop(). Does
    // nothing once it is gone.
    void pause();
    // Lets it go on: World::resume(), or a replay's start() when it is not
    // playing. Does nothing once it is gone.
    void resume();

    // Publishes one more state while paused: World::stepOnce(), or one
    // frame of a replay (Replay::advance(1)); may wait for that step.
    // Returns false, doing nothing, when not paused, when the publisher is
    // gone or when the step could not be done.
    bool stepOnce();

    // Simulated seconds published per wall-clock second lately (0 while
    // paused, and once the publisher is gone).
    double realTimeFactor() const;

    // What the source says of its publisher beyond its states: empty
    // normally; a source relayed from another machine (quorel-relay) that
    // no longer hears its publisher says "lost since TIME" (UTC, ISO 8601),
    // its states being the last ones it had.
    std::string condition() const;

    // What a source is, inside the library.
    class Impl;

  private:
    friend struct StateSourceAccess;
    explicit StateSource(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace quorel
