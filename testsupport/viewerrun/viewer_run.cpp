/*
 * Runs the viewer as a child process, usually on an Xvfb of its own, and lets a test wait on what
 * it prints and shows. A factory makes the run, launch starts the process and waitForWindow
 * records the window id that the captures read. Text waits poll the child's collected output;
 * picture waits poll pixels over a new X connection each time. The calls go in that order: before
 * launch the output queries answer 0, -1 or an empty string, and before a window is found capture
 * gives an empty picture.
 */
#include "viewer_run.h"

#include <X11/Xlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "resources.h"

namespace testsupport {

namespace {

using namespace std::chrono_literals;

// The pixel waitForCentre looks at lies this far left of and below the
// window's centre, off the reference axes that start there.
constexpr int SAMPLE_OFFSET = 40;
constexpr int CENTRE_TOLERANCE = 8;
// The \xe9 is one Latin-1 byte, as in the client's own reconnect notice; a UTF-8 e-acute would be
// two bytes and never match.
constexpr char CONNECTED[] = "Connect\xe9\n";
constexpr char TRACE_MARK[] = "Debug : ";
constexpr char ELEMENTS_MARK[] = " \xe9l\xe9ments";

// Where the sample point of `window` lies on the root window, which is where
// it is read: the window may reach past the screen's edge (the window system
// puts it at -1, -1), and a window cannot be read beyond the screen.
bool sampleOnRoot(const std::string& display, unsigned long window, int* x, int* y) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    XWindowAttributes a;
    Window child;
    // For an 800 x 800 window at -1, -1 the point is (360, 440) in the window and (359, 439) on
    // the root.
    bool ok = XGetWindowAttributes(d, window, &a) != 0 && a.map_state == IsViewable &&
              XTranslateCoordinates(d, window, DefaultRootWindow(d), a.width / 2 - SAMPLE_OFFSET,
                                    a.height / 2 + SAMPLE_OFFSET, x, y, &child);
    XCloseDisplay(d);
    return ok;
}

}  // namespace

const std::string& viewerProgram() {
    static const std::string path = VIEWER_PROGRAM;
    return path;
}

bool nearColour(Rgb got, Rgb want, int tolerance) {
    // The channels are promoted to int before the subtraction, so 10 - 12 is -2 and does not wrap
    // round.
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

std::string viewerLeakCheckOff() {
    const char* options = std::getenv("ASAN_OPTIONS");
    // The leak option goes last because a later option overrides an earlier one of the same name.
    return std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") + ":detect_leaks=0";
}

std::unique_ptr<ViewerRun> ViewerRun::withDisplay(int width, int height) {
    std::unique_ptr<ViewerRun> run(new ViewerRun());
    run->xvfb_ = XvfbSession::start(width, height);
    if (!run->xvfb_) return nullptr;
    return run;
}

std::unique_ptr<ViewerRun> ViewerRun::withoutDisplay() {
    return std::unique_ptr<ViewerRun>(new ViewerRun());
}

std::unique_ptr<ViewerRun> ViewerRun::connected(std::uint16_t port, const std::vector<std::string>& prefix,
                                                const std::string& host, std::chrono::milliseconds deadline) {
    std::unique_ptr<ViewerRun> run = withDisplay();
    // When a step fails the run is destroyed on return; viewer_ is declared after xvfb_, so it
    // goes before the X server.
    if (!run || !run->launch({{host, std::to_string(port), "4"}, prefix, {}}) ||
        !run->waitForWindow(deadline))
        return nullptr;
    return run;
}

bool ViewerRun::launch(const ViewerLaunch& how) {
    std::vector<std::string> argv = how.prefix;
    argv.push_back(viewerProgram());
    argv.insert(argv.end(), how.args.begin(), how.args.end());
    std::vector<std::string> env;
    for (const std::string& e : {xvfb_ ? xvfb_->environmentEntry() : "DISPLAY=", viewerLeakCheckOff()}) {
        // The name keeps its '=', so "DISPLAY=:42" is replaced by a caller's "DISPLAY=:7" but not
        // by "DISPLAYS=1".
        const std::string name = e.substr(0, e.find('=') + 1);
        bool replaced = false;
        for (const std::string& o : how.environment)
            replaced = replaced || o.compare(0, name.size(), name) == 0;
        if (!replaced) env.push_back(e);
    }
    env.insert(env.end(), how.environment.begin(), how.environment.end());
    viewer_ = ChildProcess::start(argv, env);
    return viewer_ != nullptr;
}

bool ViewerRun::waitForWindow(std::chrono::milliseconds deadline) {
    if (!viewer_ || !xvfb_) return false;
    if (!viewer_->waitForOutput(CONNECTED, deadline)) return false;
    const std::string display = xvfb_->display();
    // Each lookup is stored in window_, so one that finds nothing leaves it 0.
    return waitUntil([&] { return (window_ = findWindowByName(display, viewerProgram())) != 0; }, deadline);
}

Image ViewerRun::capture() const {
    Image image;
    // The test for 0 is needed because captureWindow takes 0 as the root window and would return
    // the whole screen. A failed capture leaves image untouched, at 0 x 0.
    if (xvfb_ && window_ != 0) captureWindow(xvfb_->display(), window_, &image);
    return image;
}

Image ViewerRun::waitForPicture(const std::function<bool(const Image&)>& check, int width, int height,
                                std::chrono::milliseconds deadline) const {
    Image image;
    for (auto start = std::chrono::steady_clock::now();;) {
        image = capture();
        // The size is compared first, so check can index pixels knowing the dimensions. The
        // deadline is looked at after this, so even a zero deadline gets one capture, and a
        // picture returned at the deadline has failed the test.
        if (image.width == width && image.height == height && check(image)) return image;
        if (std::chrono::steady_clock::now() - start > deadline) return image;
        std::this_thread::sleep_for(50ms);
    }
}

Image ViewerRun::waitForSteadyPicture(int width, std::chrono::milliseconds deadline) const {
    Image last, image;
    for (auto start = std::chrono::steady_clock::now();;) {
        image = capture();
        // last starts empty, so a picture with pixels needs at least two captures to be taken as
        // steady.
        if (image.width == width && image.rgb == last.rgb) return image;
        if (std::chrono::steady_clock::now() - start > deadline) return image;
        last = image;
        std::this_thread::sleep_for(100ms);
    }
}

bool ViewerRun::centreIs(Rgb colour) const {
    int x = 0, y = 0;
    if (!xvfb_ || !sampleOnRoot(xvfb_->display(), window_, &x, &y)) return false;
    Image image;
    // Window 0 reads the whole root, so x and y index it directly; the range test covers a window
    // whose sample point lies off the screen.
    if (!captureWindow(xvfb_->display(), 0, &image) || x < 0 || y < 0 || x >= image.width ||
        y >= image.height)
        return false;
    return nearColour(image.at(x, y), colour, CENTRE_TOLERANCE);
}

bool ViewerRun::waitForCentre(Rgb colour, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return centreIs(colour); }, timeout);
}

int ViewerRun::printed(const std::string& text) const {
    if (!viewer_) return 0;
    const std::string out = viewer_->output();
    int n = 0;
    // The search resumes after the whole match, so "aa" is counted twice in "aaaa", not three
    // times. text must not be empty, or the search would not move on.
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
    return n;
}

bool ViewerRun::waitForPrinted(const std::string& text, int times, std::chrono::milliseconds timeout) const {
    return waitUntil([&] { return printed(text) >= times; }, timeout);
}

bool ViewerRun::waitForRedraws(int more, std::chrono::milliseconds timeout) const {
    // The count so far is taken once, before the wait starts: with 5 lines printed and more = 2,
    // it waits for 7.
    return waitForPrinted(TRACE_MARK, printed(TRACE_MARK) + more, timeout);
}

long ViewerRun::lastElementCount() const {
    if (!viewer_) return -1;
    const std::string out = viewer_->output();
    const std::size_t end = out.rfind(ELEMENTS_MARK);
    if (end == std::string::npos) return -1;
    // end is the space after the number, so the search starts one before it to find the space in
    // front. In "Debug : 12 \xe9l\xe9ments" end is 10 and begin is 7, and strtol reads from 8 and
    // stops at the next space with 12.
    const std::size_t begin = out.rfind(' ', end - 1);
    return std::strtol(out.c_str() + (begin == std::string::npos ? 0 : begin + 1), nullptr, 10);
}

int ViewerRun::exitStatus(std::chrono::milliseconds deadline) {
    int status = 0;
    if (!viewer_ || !viewer_->waitForExit(deadline, &status)) return -1;
    // A signal is reported as shells do: SIGSEGV, 11, gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string ViewerRun::output() const {
    return viewer_ ? viewer_->output() + viewer_->errorOutput() : std::string();
}

}  // namespace testsupport
