// The swap interval of the current GLX drawable, through whichever of
// GLX_EXT_swap_control, GLX_MESA_swap_control and GLX_SGI_swap_control the
// display offers.
#pragma once

// True when the display of the current context offers one of the three.
bool swapIntervalAvailable();

// Sets the current drawable's swap interval (0: swaps never wait for the
// display's refresh; 1: each waits for the next). Returns false when no
// extension is offered or the one offered refuses the value
// (GLX_SGI_swap_control takes no 0).
bool setSwapInterval(int interval);
