// x11-screenshot FILE: writes what the root window of $DISPLAY shows as a PNG
// file. Exits 1 with a message on standard error when it cannot.
#include <cstdio>
#include <cstdlib>

#include "png.h"
#include "screenshot.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE.png\n", argv[0]);
        return 1;
    }
    const char* display = std::getenv("DISPLAY");
    testsupport::Image image;
    if (display == nullptr || !testsupport::captureWindow(display, 0, &image)) {
        std::fprintf(stderr, "%s: cannot read the display\n", argv[0]);
        return 1;
    }
    if (!testsupport::writePng(argv[1], image)) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
        return 1;
    }
    return 0;
}
