#include "xvfb.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

namespace testsupport {

std::string findOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

std::unique_ptr<XvfbSession> XvfbSession::start(int width, int height, std::chrono::milliseconds timeout) {
    const std::string xvfb = findOnPath("Xvfb");
    if (xvfb.empty()) return nullptr;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::unique_ptr<XvfbSession> s(new XvfbSession());
    s->server_ = ChildProcess::start(
        {xvfb, "-displayfd", "1", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
    if (!s->server_ || !s->server_->waitForOutput("\n", timeout)) return nullptr;
    const std::string number = s->server_->output().substr(0, s->server_->output().find('\n'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return nullptr;
    s->display_ = ":" + number;
    // The number is written once the server accepts clients; check it does.
    // (-noreset: the server must not reset when this last client leaves, or
    // a client connecting during the reset may never be answered.)
    Display* d = XOpenDisplay(s->display_.c_str());
    if (d == nullptr) return nullptr;
    XCloseDisplay(d);
    return s;
}

XvfbSession::~XvfbSession() {
    if (!server_) return;
    server_->signal(SIGTERM);
    if (!server_->waitForExit(std::chrono::seconds(10))) server_->signal(SIGKILL);
}

}  // namespace testsupport
