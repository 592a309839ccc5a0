/*
 * Drives pointer and keyboard by running the xdotool program, one process for each gesture, with
 * the steps of a gesture chained in its arguments.
 */
#include "xdotool.h"

#include <sys/wait.h>

#include <chrono>

#include "process.h"
#include "xvfb.h"

namespace testsupport {

bool xdotool(const std::string& display, const std::vector<std::string>& args) {
    const std::string program = findOnPath("xdotool");
    if (program.empty()) return false;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    auto p = ChildProcess::start(argv, {"DISPLAY=" + display});
    int status = 0;
    if (!p || !p->waitForExit(std::chrono::seconds(60), &status)) return false;
    // A run ended by a signal counts as a failure, like a non-zero status.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool dragInWindow(const std::string& display, unsigned long window, int button, int x0, int y0, int x1,
                  int y1) {
    const std::string w = std::to_string(window), b = std::to_string(button);
    // xdotool carries out the chain from left to right, so the button goes down at the start point
    // and comes up at the end point.
    return xdotool(display,
                   {"mousemove", "--window", w, std::to_string(x0), std::to_string(y0), "mousedown", b,
                    "mousemove", "--window", w, std::to_string(x1), std::to_string(y1), "mouseup", b});
}

bool keyInWindow(const std::string& display, unsigned long window, const std::string& key, int x, int y) {
    // The key step names no window, so the pointer has to be moved there first.
    return xdotool(display, {"mousemove", "--window", std::to_string(window), std::to_string(x),
                             std::to_string(y), "key", key});
}

}  // namespace testsupport
