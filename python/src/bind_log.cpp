// quorel.set_log_level.
#include "holder.h"

namespace pyquorel {

// Exposes the library's message level and its default port, friction and bounce to Python. The
// defaults are copied once, when the module is set up.
void bindLog(py::module_& m) {
    m.def(
        "set_log_level",
        [](int level) {
            // The bound is LOG_REQUESTS, while the message and the docstring spell out 5: change
            // them together.
            if (level < 0 || level > quorel::LOG_REQUESTS)
                throw py::value_error("set_log_level(" + std::to_string(level) + "): from 0 to 5");
            quorel::setLogHandler(level);
        },
        py::arg("level"),
        "Sets the level of the library's messages written to standard output ('Debug : ' lines): 0 none, 1 "
        "errors, 2 viewers connecting, 3 statistics each second, 4 details, 5 each request. Set it before "
        "starting worlds or servers.");
    m.attr("DEFAULT_PORT") = quorel::DEFAULT_PORT;
    m.attr("DEFAULT_FRICTION") = quorel::DEFAULT_FRICTION;
    m.attr("DEFAULT_BOUNCE") = quorel::DEFAULT_BOUNCE;
}

}  // namespace pyquorel
