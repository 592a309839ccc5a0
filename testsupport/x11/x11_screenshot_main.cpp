// x11-screenshot FILE [WINDOW_NAME]: writes what $DISPLAY shows as a PNG
// file: the whole root window, or the window named WINDOW_NAME (the first
// one found, depth first from the root) at its own size. A named window that
// is not there or not viewable yet is looked for again for up to 10 s. Exits
// 1 with a message on standard error when it cannot.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "png.h"
#include "screenshot.h"

namespace {

constexpr auto kPatience = std::chrono::seconds(10);
constexpr auto kRetry = std::chrono::milliseconds(50);

// The window named `name` on display, captured into *image, retried until
// kPatience has passed.
bool captureNamed(const std::string& display, const std::string& name, testsupport::Image* image) {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const unsigned long window = testsupport::findWindowByName(display, name);
        if (window != 0 && testsupport::captureWindow(display, window, image)) return true;
        if (std::chrono::steady_clock::now() - start > kPatience) return false;
        std::this_thread::sleep_for(kRetry);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FILE.png [WINDOW_NAME]\n", argv[0]);
        return 1;
    }
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) {
        std::fprintf(stderr, "%s: DISPLAY is not set\n", argv[0]);
        return 1;
    }
    testsupport::Image image;
    if (argc == 3) {
        if (!captureNamed(display, argv[2], &image)) {
            std::fprintf(stderr, "%s: no viewable window named %s on %s\n", argv[0], argv[2], display);
            return 1;
        }
    } else if (!testsupport::captureWindow(display, 0, &image)) {
        std::fprintf(stderr, "%s: cannot read the display\n", argv[0]);
        return 1;
    }
    if (!testsupport::writePng(argv[1], image)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
