#include "web_log.h"

#include <cstdarg>
#include <cstdio>

namespace quorel::web {

namespace {
// As long as a line of libquorel's traces, which cuts longer ones.
constexpr std::size_t LINE_MAX_BYTES = 512;
}  // namespace

void trace(unsigned level, const char* format, ...) {
    if (static_cast<int>(level) > logLevel()) return;
    char text[LINE_MAX_BYTES];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n >= 0) logMessage(static_cast<int>(level), text);
}

std::string formatted(const char* format, ...) {
    char text[LINE_MAX_BYTES];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(text);
}

}  // namespace quorel::web
