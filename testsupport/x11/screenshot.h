// Reading what an X server shows, as RGB pixels, and finding and closing
// top-level windows the way a window manager would.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct Rgb {
    std::uint8_t r, g, b;
};

// A picture, rows from the top, 3 bytes per pixel.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    Rgb at(int x, int y) const {
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

// What the screen shows of window (0 for the root window) on display, read
// from the root window with XGetImage, at the window's own size; parts of the
// window off the screen come out black. Returns false when the display
// cannot be opened or the window is not viewable.
bool captureWindow(const std::string& display, unsigned long window, Image* out);

// The first window, searched depth first from the root, whose name is name.
// Returns 0 when there is none.
unsigned long findWindowByName(const std::string& display, const std::string& name);

// Asks window to close, as a window manager does: a WM_PROTOCOLS client
// message carrying WM_DELETE_WINDOW. Returns false when it cannot be sent.
bool sendDeleteWindow(const std::string& display, unsigned long window);

}  // namespace testsupport
