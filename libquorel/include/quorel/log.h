// Where the library's messages go: one log hook for every class, as a level
// and a function.
#pragma once

#include <quorel/export.h>

#include <functional>

namespace quorel {

// Message levels: a message of level L is handed on when L <= the level set.
constexpr int LOG_ERRORS = 1;      // a failure the library reports otherwise too
constexpr int LOG_VIEWERS = 2;     // viewers and clients connecting and leaving
constexpr int LOG_STATISTICS = 3;  // a line of statistics once a second
constexpr int LOG_DETAILS = 4;     // start-up details
constexpr int LOG_REQUESTS = 5;    // each request served

// What setLogHandler() takes: given a message's level and its text (one
// line, without its newline), called from whichever library thread wrote
// it, possibly from several at once. It must return quickly and must not
// call back into the library.
using LogHandler = std::function<void(int level, const char* message)>;

// Sets the level of messages handed on (0: none, the level at load) and the
// function they go to; an empty function restores the default, which writes
// "Debug : " + message + a newline to standard output through a bounded
// buffer of its own, never waiting on it. Set it before the library's
// threads start (World::start(), making a Server): they read it without a
// lock.
QUOREL_API void setLogHandler(int level, LogHandler handler = LogHandler());

// The level of messages handed on now.
QUOREL_API int logLevel();

// Hands `message` (one line, without its newline; cut to the length of a
// trace line) on as the library's own messages go, when level <=
// logLevel(): for the libraries built on this one (the web endpoint).
QUOREL_API void logMessage(int level, const char* message);

}  // namespace quorel
