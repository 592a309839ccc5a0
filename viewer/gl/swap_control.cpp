/*
 * Finds a swap interval extension in the display's GLX list and calls it through a pointer looked
 * up by name. Both public functions need a current context, since the display is taken from it.
 * setSwapInterval() tries EXT, then MESA, then SGI, moving on when one is not listed or its
 * function is not found.
 */
#include "gl/swap_control.h"

#include <GL/glx.h>

#include <cstring>

namespace {

using SwapIntervalExt = void (*)(Display*, GLXDrawable, int);
using SwapIntervalMesa = int (*)(unsigned int);
using SwapIntervalSgi = int (*)(int);

// True when the space-separated list names `name` whole.
bool listed(const char* list, const char* name) {
    const std::size_t n = std::strlen(name);
    for (const char* at = list; at != nullptr && (at = std::strstr(at, name)) != nullptr; at += n) {
        // The start is tested first so that at[-1] is not read before the string.
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[n] == '\0' || at[n] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

// The GLX extensions of the current context's display, or null.
const char* extensions(Display** display) {
    *display = glXGetCurrentDisplay();
    // There is no current display without a current context; callers see this as a null list.
    if (*display == nullptr) return nullptr;
    return glXQueryExtensionsString(*display, DefaultScreen(*display));
}

// The cast is unchecked: F must be the function's real signature.
template <typename F>
F entry(const char* name) {
    return reinterpret_cast<F>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
}

}  // namespace

bool swapIntervalAvailable() {
    Display* display;
    const char* list = extensions(&display);
    return list != nullptr && (listed(list, "GLX_EXT_swap_control") ||
                               listed(list, "GLX_MESA_swap_control") || listed(list, "GLX_SGI_swap_control"));
}

bool setSwapInterval(int interval) {
    Display* display;
    const char* list = extensions(&display);
    // Negative values stop here, before the cast to unsigned below could turn them into huge ones.
    if (list == nullptr || interval < 0) return false;
    const GLXDrawable drawable = glXGetCurrentDrawable();
    if (listed(list, "GLX_EXT_swap_control") && drawable != 0) {
        if (auto f = entry<SwapIntervalExt>("glXSwapIntervalEXT")) {
            // The EXT call returns nothing, so true means only that the request was made.
            f(display, drawable, interval);
            return true;
        }
    }
    if (listed(list, "GLX_MESA_swap_control")) {
        // MESA returns 0 on success; its answer is final, and SGI is not tried after a refusal.
        if (auto f = entry<SwapIntervalMesa>("glXSwapIntervalMESA"))
            return f(static_cast<unsigned int>(interval)) == 0;
    }
    // With an interval of 0 this branch is skipped and the function returns false.
    if (listed(list, "GLX_SGI_swap_control") && interval > 0) {
        if (auto f = entry<SwapIntervalSgi>("glXSwapIntervalSGI")) return f(interval) == 0;
    }
    return false;
}
