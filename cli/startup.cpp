#include "startup.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

namespace cli {

sigset_t blockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // A file that reaches the process's limit of a file's size (ulimit -f)
    // then fails to grow with EFBIG, which the writer reports, instead of
    // ending the process.
    signal(SIGXFSZ, SIG_IGN);
    return set;
}

bool announceListening(const Listener& l, bool listening, unsigned port) {
    if (!checkListening(l, listening)) return false;
    printListening(l, port);
    return true;
}

bool checkListening(const Listener& l, bool listening, const std::string& error) {
    if (listening) return true;
    const std::string where = l.address.empty() ? "" : l.address + " ";
    // The system's reason follows the listener's "port N: ".
    std::string reason;
    const std::size_t port = error.find("port ");
    const std::size_t colon = port == std::string::npos ? std::string::npos : error.find(": ", port);
    if (colon != std::string::npos) reason = ": " + error.substr(colon + 2);
    std::fprintf(stderr, "%s: cannot listen on %sport %u%s\n", l.program.c_str(), where.c_str(), l.asked,
                 reason.c_str());
    return false;
}

void printListening(const Listener& l, unsigned port) {
    if (l.always || l.asked == 0) {
        std::printf("%s %u\n", l.label.c_str(), port);
        std::fflush(stdout);
    }
}

bool waitForStop(const sigset_t& signals, std::chrono::nanoseconds timeout) {
    if (timeout == std::chrono::nanoseconds::max()) {
        int sig = 0;
        while (sigwait(&signals, &sig) != 0) {
        }
        return true;
    }
    const auto ns = timeout.count() > 0 ? timeout.count() : 0;
    // A negative timeout has become 0, which only polls; 1.5 s splits into 1 s and 500000000 ns.
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    return sigtimedwait(&signals, nullptr, &wait) > 0;
}

}  // namespace cli
