// The quorel module: the library's classes in Python.
#include "holder.h"

// Runs once, when Python first imports the extension: it registers ClosedError, lets each bind
// function add its classes to the same module object, and last hands closeAll() to Python's exit
// hooks.
PYBIND11_MODULE(_quorel, m) {
    using namespace pyquorel;
    m.doc() = "Rigid-body worlds on ODE, served to viewers and browsers, recorded and replayed.";
    py::register_exception<ClosedError>(m, "ClosedError", PyExc_RuntimeError).attr("__doc__") =
        "Raised when a closed world, or one of its objects, servers or recorders, is used.";
    bindStatistics(m);
    bindWorld(m);
    bindShape(m);
    bindBody(m);
    bindBox(m);
    bindSphere(m);
    bindCylinder(m);
    bindCapsule(m);
    bindCompoundBody(m);
    bindStaticShape(m);
    bindPlane(m);
    bindHinge(m);
    bindFixedJoint(m);
    bindJointControl(m);
    bindBallJoint(m);
    bindPrismaticJoint(m);
    bindUniversalJoint(m);
    bindRevolute2Joint(m);
    bindServer(m);
    bindWebServer(m);
    bindRecorder(m);
    bindReplay(m);
    bindLoad(m);
    bindLog(m);
    // Handlers of atexit run before the interpreter is torn down, so closeAll() can still release
    // and retake the GIL.
    py::module_::import("atexit").attr("register")(py::cpp_function([] { closeAll(); }));
}
