// A private X server for tests: Xvfb on a display number of its own choosing
// (-displayfd), so that test runs never collide, stopped by the destructor.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "process.h"

namespace testsupport {

class XvfbSession {
  public:
    // Starts Xvfb with one screen of width x height at 24 bits and waits until
    // it accepts clients. Null when it cannot be started in time.
    static std::unique_ptr<XvfbSession> start(int width = 800, int height = 800,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(60));

    // Stops the server.
    ~XvfbSession();

    // The display name to put in DISPLAY, such as ":42".
    const std::string& display() const { return display_; }

    // "DISPLAY=<display>", for a child's environment.
    std::string environmentEntry() const { return "DISPLAY=" + display_; }

  private:
    XvfbSession() = default;
    std::unique_ptr<ChildProcess> server_;
    std::string display_;
};

// The full path of a program found on PATH, or "" when there is none.
std::string findOnPath(const std::string& program);

}  // namespace testsupport
