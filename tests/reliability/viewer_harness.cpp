/*
 * Runs the viewer on a private X display and judges it from outside, by the text it has printed
 * and by one pixel of its window. start() has to succeed first, because the other methods use the
 * processes and the window id it stores. A pixel check finds where the sample point lies on the
 * root window, captures the root and compares that pixel. The waiting methods repeat their check
 * until it holds or the time runs out.
 */
#include "viewer_harness.h"

#include <X11/Xlib.h>

#include <cstdlib>

#include "resources.h"

namespace testsupport {

namespace {

constexpr auto START_DEADLINE = std::chrono::seconds(60);
// The pixel looked at lies this far left of and below the window's centre,
// off the reference axes that start there.
constexpr int SAMPLE_OFFSET = 40;
constexpr char TRACE_MARK[] = "Debug : ";
// Latin-1 bytes, as the viewer prints them: \xe9 is one é, so the same word in UTF-8 would not
// match.
constexpr char ELEMENTS_MARK[] = " \xe9l\xe9ments";

// Up to 8 off either way passes: for 153 that is 145 to 161, for 255 it is 247 and up.
bool near(std::uint8_t a, int b) {
    return std::abs(static_cast<int>(a) - b) <= 8;
}

bool matches(const Rgb& p, Centre c) {
    switch (c) {
        case Centre::Background:
            return near(p.r, 153) && near(p.g, 191) && near(p.b, 255);
        case Centre::Red:
            return near(p.r, 255) && near(p.g, 0) && near(p.b, 0);
        case Centre::Green:
            return near(p.r, 0) && near(p.g, 255) && near(p.b, 0);
        case Centre::Blue:
            return near(p.r, 0) && near(p.g, 0) && near(p.b, 255);
    }
    return false;
}

// Where the centre of `window` lies on the root window, which is where it is
// read: the window may reach past the screen's edge (the window system puts
// it at -1, -1), and a window cannot be read beyond the screen.
bool centreOnRoot(const std::string& display, unsigned long window, int* x, int* y) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    XWindowAttributes a;
    Window child;
    // The size in `a` is read only once the attributes were fetched and the window is viewable. A
    // 400 by 300 window is sampled at its own (160, 190), as y grows downwards.
    bool ok = XGetWindowAttributes(d, window, &a) != 0 && a.map_state == IsViewable &&
              XTranslateCoordinates(d, window, DefaultRootWindow(d), a.width / 2 - SAMPLE_OFFSET,
                                    a.height / 2 + SAMPLE_OFFSET, x, y, &child);
    XCloseDisplay(d);
    return ok;
}

}  // namespace

const char* centreName(Centre c) {
    switch (c) {
        case Centre::Background:
            return "background";
        case Centre::Red:
            return "red";
        case Centre::Green:
            return "green";
        case Centre::Blue:
            return "blue";
    }
    return "?";
}

std::unique_ptr<ViewerUnderTest> ViewerUnderTest::start(std::uint16_t port,
                                                        const std::vector<std::string>& prefix,
                                                        const std::string& host) {
    std::unique_ptr<ViewerUnderTest> v(new ViewerUnderTest());
    v->xvfb_ = XvfbSession::start();
    // On this and the later null returns `v` is destroyed, which drops the viewer before the
    // display it draws on.
    if (!v->xvfb_) return nullptr;
    std::vector<std::string> command = prefix;
    for (const std::string& a : {std::string(VIEWER_PROGRAM), host, std::to_string(port), std::string("4")})
        command.push_back(a);
    v->viewer_ = ChildProcess::start(command, {v->xvfb_->environmentEntry()});
    if (!v->viewer_ || !v->viewer_->waitForOutput("Connect\xe9\n", START_DEADLINE)) return nullptr;
    const std::string display = v->xvfb_->display();
    // The predicate stores the id it finds, so window_ is set once the wait succeeds; 0 means not
    // found yet.
    if (!waitUntil([&] { return (v->window_ = findWindowByName(display, VIEWER_PROGRAM)) != 0; },
                   START_DEADLINE))
        return nullptr;
    return v;
}

bool ViewerUnderTest::centreIs(Centre colour) {
    int x = 0, y = 0;
    if (!centreOnRoot(xvfb_->display(), window_, &x, &y)) return false;
    Image image;
    // A sample point off the screen counts as no match, so a waiting caller simply tries again.
    if (!captureWindow(xvfb_->display(), 0, &image) || x < 0 || y < 0 || x >= image.width ||
        y >= image.height)
        return false;
    return matches(image.at(x, y), colour);
}

bool ViewerUnderTest::waitForCentre(Centre colour, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return centreIs(colour); }, timeout);
}

int ViewerUnderTest::printed(const std::string& text) const {
    const std::string out = viewer_->output();
    int n = 0;
    // Matches do not overlap, and `text` must not be empty, since the search advances by its
    // length.
    for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size())) ++n;
    return n;
}

bool ViewerUnderTest::waitForPrinted(const std::string& text, int times, std::chrono::milliseconds timeout) {
    return waitUntil([&] { return printed(text) >= times; }, timeout);
}

bool ViewerUnderTest::waitForRedraws(int more, std::chrono::milliseconds timeout) {
    // The lines so far are counted once, before the wait: with 7 printed and `more` 2, it waits
    // for 9.
    return waitForPrinted(TRACE_MARK, printed(TRACE_MARK) + more, timeout);
}

long ViewerUnderTest::lastElementCount() const {
    const std::string out = viewer_->output();
    const std::size_t end = out.rfind(ELEMENTS_MARK);
    if (end == std::string::npos) return -1;
    // In "Debug : 12 éléments" `end` is 10, the space before it is at 7, and strtol reads 12 from
    // 8.
    const std::size_t begin = out.rfind(' ', end - 1);
    return std::strtol(out.c_str() + (begin == std::string::npos ? 0 : begin + 1), nullptr, 10);
}

}  // namespace testsupport
