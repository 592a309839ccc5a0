// quorel.UniversalJoint.
#include "two_axes.h"

namespace pyquorel {

// Binds the universal joint through the bindTwoAxes template, given the handle type and the
// library type. What is particular to this joint here is its Python name, its class doc and the
// sentence on its axes.
void bindUniversalJoint(py::module_& m) {
    bindTwoAxes<UniversalJointHandle, quorel::UniversalJoint>(
        m, "UniversalJoint", R"doc(
A universal joint (a cardan): the bodies keep one point in common and turn
about two axes through it at right angles, the first fixed in the first
body, the second in the second (or the world); twist about the third is
held. Axis 0 is the first, axis 1 the second. Stops hold within pi/2 of
where the axes were set. It belongs to its world; once the world is
closed, using it raises quorel.ClosedError.)doc",
        "axis1 is fixed in a, axis2 in b (or the world).");
}

}  // namespace pyquorel
