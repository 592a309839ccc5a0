// The real viewer program under a private Xvfb, for fault-injection tests:
// started against a server on 127.0.0.1 at trace level 4 (a line a second
// while frames are drawn), watched through its output and its window's
// pixels.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "screenshot.h"
#include "xvfb.h"

namespace testsupport {

// Colours the tests look for near the centre of the window (a little off
// it, clear of the reference axes).
enum class Centre { Background, Red, Green, Blue };

const char* centreName(Centre c);

class ViewerUnderTest {
  public:
    // Starts Xvfb and the viewer against host:port; null when either does not
    // come up (the viewer must print its connected line). A prefix is a
    // command that runs the viewer (prlimit, ip netns exec, ...).
    static std::unique_ptr<ViewerUnderTest> start(std::uint16_t port,
                                                  const std::vector<std::string>& prefix = {},
                                                  const std::string& host = "127.0.0.1");

    // Whether the viewer still runs, and its process.
    bool running() { return viewer_->running(); }
    pid_t pid() const { return viewer_->pid(); }

    // Waits until the centre of the window shows `colour`.
    bool waitForCentre(Centre colour, std::chrono::milliseconds timeout);

    // Waits until `more` frame-trace lines beyond those printed so far have
    // appeared: the window is still being redrawn.
    bool waitForRedraws(int more, std::chrono::milliseconds timeout);

    // Waits until the text has been printed `times` times in all.
    bool waitForPrinted(const std::string& text, int times, std::chrono::milliseconds timeout);

    // How often the text has been printed so far.
    int printed(const std::string& text) const;

    // The element count of the latest frame-trace line, -1 before any.
    long lastElementCount() const;

    // What the viewer printed on standard output, then on standard error.
    std::string output() const { return viewer_->output() + viewer_->errorOutput(); }

  private:
    ViewerUnderTest() = default;
    bool centreIs(Centre colour);

    std::unique_ptr<XvfbSession> xvfb_;
    std::unique_ptr<ChildProcess> viewer_;
    unsigned long window_ = 0;
};

}  // namespace testsupport
