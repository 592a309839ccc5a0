// The real viewer program under test: a private Xvfb, the process with its
// output captured, its window found by title, pictures read back as pixels.
// Every test that runs the viewer program starts it through this.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "process.h"
#include "screenshot.h"
#include "xvfb.h"

namespace testsupport {

// The viewer program's path, which is also its window's title.
const std::string& viewerProgram();

// The sky the viewer clears its window to.
constexpr Rgb SKY = {153, 191, 255};

// Whether each channel of got lies within tolerance of want.
bool nearColour(Rgb got, Rgb want, int tolerance = 4);

// "(r, g, b)", for messages.
std::string describe(Rgb colour);

// In an address-sanitizer build the viewer's leak check at exit is turned
// off: Mesa's software driver is unloaded before the check runs, so its
// allocations show as leaks of an unknown module that no suppression can
// name. The Client's own memory is checked in-process by client_test. This
// is the environment entry that does so, kept with the caller's other
// options.
std::string viewerLeakCheckOff();

struct ViewerLaunch {
    // The arguments after the program name.
    std::vector<std::string> args;
    // A command that runs the viewer (prlimit, ip netns exec, valgrind,
    // bash -c ...): its words come before the program.
    std::vector<std::string> prefix;
    // Entries added to the viewer's environment; they replace the run's
    // DISPLAY and ASAN_OPTIONS when they name them.
    std::vector<std::string> environment;
};

class ViewerRun {
  public:
    // A run with an X server of its own whose screen is width x height; null
    // when Xvfb does not start.
    static std::unique_ptr<ViewerRun> withDisplay(int width = 800, int height = 800);

    // A run without any display: DISPLAY is empty for the viewer.
    static std::unique_ptr<ViewerRun> withoutDisplay();

    // The common case: an X server of its own (800 x 800) and the viewer
    // against host:port at trace level 4 (a line a second while frames are
    // drawn), run through `prefix`, its window found; null when any of it
    // does not come up by the deadline.
    static std::unique_ptr<ViewerRun> connected(
        std::uint16_t port, const std::vector<std::string>& prefix = {},
        const std::string& host = "127.0.0.1", std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // Starts the viewer; false when the process cannot be started.
    bool launch(const ViewerLaunch& how);

    // Waits for the viewer's connected line, then for its window, each for
    // up to the deadline; false when either does not come.
    bool waitForWindow(std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // The X server (null without one), the viewer (null before launch) and
    // its window (0 before waitForWindow succeeds).
    XvfbSession* xvfb() const { return xvfb_.get(); }
    bool running() const { return viewer_ && viewer_->running(); }
    pid_t pid() const { return viewer_ ? viewer_->pid() : -1; }
    ChildProcess* viewer() const { return viewer_.get(); }
    unsigned long window() const { return window_; }

    // What the viewer's window shows now; empty when it cannot be read.
    Image capture() const;

    // Captures the window until the picture has the size and satisfies check,
    // or the deadline passes; returns the last picture.
    Image waitForPicture(const std::function<bool(const Image&)>& check, int width, int height,
                         std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;

    // Waits until the picture stops changing between two captures 100 ms
    // apart at the given width; returns it.
    Image waitForSteadyPicture(int width,
                               std::chrono::milliseconds deadline = std::chrono::seconds(60)) const;

    // Waits until a point a little left of and below the window's centre
    // (clear of the reference axes that start there) shows colour, within
    // 8 on each channel.
    bool waitForCentre(Rgb colour, std::chrono::milliseconds timeout) const;

    // How often the text has been printed on standard output so far, and a
    // wait until it has been printed `times` times in all.
    int printed(const std::string& text) const;
    bool waitForPrinted(const std::string& text, int times, std::chrono::milliseconds timeout) const;

    // Waits until `more` frame-trace lines beyond those printed so far have
    // appeared (trace level 4): the window is still being redrawn.
    bool waitForRedraws(int more, std::chrono::milliseconds timeout) const;

    // The element count of the latest frame-trace line, -1 before any.
    long lastElementCount() const;

    // Waits for the viewer to end; its exit status, 128 + the signal that
    // ended it, or -1 at the deadline.
    int exitStatus(std::chrono::milliseconds deadline = std::chrono::seconds(60));

    // Standard output then standard error.
    std::string output() const;

  private:
    ViewerRun() = default;
    bool centreIs(Rgb colour) const;

    std::unique_ptr<XvfbSession> xvfb_;
    std::unique_ptr<ChildProcess> viewer_;
    unsigned long window_ = 0;
};

}  // namespace testsupport
