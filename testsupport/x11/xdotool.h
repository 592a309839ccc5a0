// Driving a display as a user would, through xdotool (pointer and keys).
#pragma once

#include <string>
#include <vector>

namespace testsupport {

// Runs xdotool with args on display and waits for it to end. Returns true
// when it ran and exited with status 0.
bool xdotool(const std::string& display, const std::vector<std::string>& args);

// Presses button (1 left, 2 middle, 3 right) at (x0, y0) of window, moves the
// pointer to (x1, y1) and releases it there.
bool dragInWindow(const std::string& display, unsigned long window, int button, int x0, int y0, int x1,
                  int y1);

// Puts the pointer over (x, y) of window, so it has the keyboard, and types
// key (an X key name such as "Escape" or "a").
bool keyInWindow(const std::string& display, unsigned long window, const std::string& key, int x = 10,
                 int y = 10);

}  // namespace testsupport
