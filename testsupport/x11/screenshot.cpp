#include "screenshot.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace testsupport {

namespace {

// Position of the lowest set bit of a colour mask and its width.
void maskShape(unsigned long mask, int* shift, int* bits) {
    *shift = 0;
    *bits = 0;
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
    const unsigned long max = (1ul << bits) - 1;
    return static_cast<std::uint8_t>(value * 255 / max);
}

Window search(Display* d, Window w, const std::string& name) {
    char* title = nullptr;
    if (XFetchName(d, w, &title) != 0 && title != nullptr) {
        const bool match = name == title;
        XFree(title);
        if (match) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < n && found == 0; ++i) found = search(d, children[i], name);
    if (children != nullptr) XFree(children);
    return found;
}

}  // namespace

bool captureWindow(const std::string& display, unsigned long window, Image* out) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    const Window w = window != 0 ? window : DefaultRootWindow(d);
    XWindowAttributes attributes;
    bool ok = false;
    // XGetImage on a window that is not viewable (not mapped yet) is an X
    // error, and Xlib's default handler ends the process: report it instead.
    if (XGetWindowAttributes(d, w, &attributes) != 0 && attributes.map_state == IsViewable) {
        XImage* image = XGetImage(d, w, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
        if (image != nullptr) {
            out->width = attributes.width;
            out->height = attributes.height;
            out->rgb.resize(3 * static_cast<std::size_t>(out->width) * out->height);
            std::size_t i = 0;
            for (int y = 0; y < out->height; ++y)
                for (int x = 0; x < out->width; ++x) {
                    const unsigned long pixel = XGetPixel(image, x, y);
                    out->rgb[i++] = channel(pixel, image->red_mask);
                    out->rgb[i++] = channel(pixel, image->green_mask);
                    out->rgb[i++] = channel(pixel, image->blue_mask);
                }
            XDestroyImage(image);
            ok = true;
        }
    }
    XCloseDisplay(d);
    return ok;
}

unsigned long findWindowByName(const std::string& display, const std::string& name) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return 0;
    const Window found = search(d, DefaultRootWindow(d), name);
    XCloseDisplay(d);
    return found;
}

bool sendDeleteWindow(const std::string& display, unsigned long window) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, window, False, NoEventMask, &event) != 0;
    XSync(d, False);
    XCloseDisplay(d);
    return sent;
}

}  // namespace testsupport
