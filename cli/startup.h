// Start-up and shutdown of a serving program: the stop signals taken by the
// main thread, the "port N" line once listening, and the wait for a stop.
#pragma once

#include <signal.h>

#include <chrono>
#include <string>

namespace cli {

// Blocks SIGINT and SIGTERM in the calling thread, so that the threads it
// starts afterwards inherit the mask and only waitForStop() (or a signalfd)
// takes them, and ignores SIGPIPE and SIGXFSZ. Call before starting any thread. Returns
// the two signals.
sigset_t blockStopSignals();

// What a program says about a listener it made: when `listening` is false,
// "PROGRAM: cannot listen on ADDRESS port ASKED" on standard error (without
// "ADDRESS " when address is empty), returning false; otherwise, when
// `always` or port 0 was asked, "LABEL PORT" on its own line on standard
// output, flushed, returning true.
struct Listener {
    std::string program;
    std::string label = "port";
    std::string address;
    unsigned asked = 0;
    bool always = false;
};
bool announceListening(const Listener& listener, bool listening, unsigned port);

// The failure half of announceListening(), with the system's reason taken
// from `error` (a listener's error(): "cannot listen on ...: REASON")
// appended as ": REASON". Returns `listening`.
bool checkListening(const Listener& listener, bool listening, const std::string& error = "");

// The other half: the "LABEL PORT" line, when it is due.
void printListening(const Listener& listener, unsigned port);

// Waits for one of `signals` (blocked) for at most `timeout` (max(): no
// bound). Returns whether one arrived.
bool waitForStop(const sigset_t& signals, std::chrono::nanoseconds timeout = std::chrono::nanoseconds::max());

}  // namespace cli
