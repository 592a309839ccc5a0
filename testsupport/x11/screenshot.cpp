/*
 * Captures, finds and closes X windows, with a connection opened and closed in each call.
 * captureWindow reads the root window over the area the target occupies, so anything covering the
 * target shows too, and turns pixels into bytes through channel. findWindowByName walks the window
 * tree with search. All go through openDisplay, which sets the error handler before any request,
 * since a window can vanish between two of them.
 */
#include "screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>

namespace testsupport {

namespace {

// Position of the lowest set bit of a colour mask and its width.
void maskShape(unsigned long mask, int* shift, int* bits) {
    *shift = 0;
    *bits = 0;
    // Without this the loop below would never find a set bit and never end.
    if (mask == 0) return;
    while ((mask & 1ul) == 0) {
        mask >>= 1;
        ++*shift;
    }
    while ((mask & 1ul) != 0) {
        mask >>= 1;
        ++*bits;
    }
}

// One channel of a pixel scaled to 0..255.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
    int shift, bits;
    maskShape(mask, &shift, &bits);
    if (bits == 0) return 0;
    const unsigned long value = (pixel & mask) >> shift;
    // The largest value the mask can hold, so full intensity gives 255 at any depth: with 5 bits
    // max is 31, and 16 becomes 16 * 255 / 31 = 131.
    const unsigned long max = (1ul << bits) - 1;
    return static_cast<std::uint8_t>(value * 255 / max);
}

// X errors (a window that vanished or is not viewable yet) become failed
// calls instead of ending the process, as Xlib's default handler would.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

// The handler is set for the whole process, not for one connection, so it stays in force after the
// display is closed.
Display* openDisplay(const std::string& display) {
    XSetErrorHandler(ignoreError);
    return XOpenDisplay(display.c_str());
}

// A window is tested before its children, and the title must match name in full. The title and the
// child list belong to the caller of Xlib, so both are freed on the way.
Window search(Display* d, Window w, const std::string& name) {
    char* title = nullptr;
    if (XFetchName(d, w, &title) != 0 && title != nullptr) {
        const bool match = name == title;
        XFree(title);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    // A window that has gone since its parent was listed counts as no match, and the search goes
    // on with its siblings.
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) found = search(d, children[i], name);
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

bool captureWindow(const std::string& display, unsigned long window, Image* out) {
    Display* d = openDisplay(display);
    if (d == nullptr) return false;
    const Window root = DefaultRootWindow(d);
    const Window w = window != 0 ? window : root;
    XWindowAttributes attributes, rootAttributes;
    int originX = 0, originY = 0;
    Window child;
    bool ok = XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable &&
              XGetWindowAttributes(d, root, &rootAttributes) != 0 &&
              XTranslateCoordinates(d, w, root, 0, 0, &originX, &originY, &child) != 0;
    // The part of the window that lies on the screen, in root coordinates.
    const int x0 = std::max(originX, 0), y0 = std::max(originY, 0);
    // An 800 x 800 window at -1, -1 on a screen of that size gives x0 = 0 and x1 = 799, so 799
    // columns are read and column 0 of the picture stays black.
    const int x1 = std::min(originX + attributes.width, rootAttributes.width);
    const int y1 = std::min(originY + attributes.height, rootAttributes.height);
    XImage* image = nullptr;
    // XGetImage fails on an area reaching past the root, hence the clipping; a window wholly off
    // the screen leaves image null and the call fails.
    if (ok && x1 > x0 && y1 > y0)
        image = XGetImage(d, root, x0, y0, static_cast<unsigned>(x1 - x0), static_cast<unsigned>(y1 - y0),
                          AllPlanes, ZPixmap);
    ok = image != nullptr;
    if (ok) {
        out->width = attributes.width;
        out->height = attributes.height;
        out->rgb.assign(3 * static_cast<std::size_t>(out->width) * out->height, 0);
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const unsigned long pixel = XGetPixel(image, x - x0, y - y0);
                // Root coordinates are turned back into window ones: with the origin at -1, -1,
                // root pixel (0, 0) goes to column 1 of row 1, at 3 * (800 + 1) = 2403.
                const std::size_t i =
                    3 * (static_cast<std::size_t>(y - originY) * out->width + (x - originX));
                out->rgb[i] = channel(pixel, image->red_mask);
                out->rgb[i + 1] = channel(pixel, image->green_mask);
                out->rgb[i + 2] = channel(pixel, image->blue_mask);
            }
        XDestroyImage(image);
    }
    XCloseDisplay(d);
    return ok;
}

unsigned long findWindowByName(const std::string& display, const std::string& name) {
    Display* d = openDisplay(display);
    if (d == nullptr) return 0;
    const Window found = search(d, DefaultRootWindow(d), name);
    XCloseDisplay(d);
    return found;
}

bool sendDeleteWindow(const std::string& display, unsigned long window) {
    Display* d = openDisplay(display);
    if (d == nullptr) return false;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. Success means
    // that it was sent, not that the window has closed.
    const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
}

}  // namespace testsupport
