// The endpoint's messages, through libquorel's log hook (<quorel/log.h>), at
// its levels.
#pragma once

#include <quorel/log.h>

#include <string>

namespace quorel::web {

constexpr unsigned TRACE_ERRORS = LOG_ERRORS;
constexpr unsigned TRACE_VIEWERS = LOG_VIEWERS;
constexpr unsigned TRACE_DETAILS = LOG_DETAILS;
constexpr unsigned TRACE_REQUESTS = LOG_REQUESTS;

// Hands the printf-formatted message on when level <= logLevel(); formats
// nothing otherwise.
void trace(unsigned level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// The printf-formatted message as a string.
std::string formatted(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quorel::web
