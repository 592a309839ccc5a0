// quorel.Revolute2Joint.
#include "two_axes.h"

namespace pyquorel {

// Binds the two-axis joint of a steered wheel by instantiating the shared bindTwoAxes() template
// with its handle type, its library class and its texts. Behaviour is changed in that template,
// and only the wording here.
void bindRevolute2Joint(py::module_& m) {
    bindTwoAxes<Revolute2JointHandle, quorel::Revolute2Joint>(
        m, "Revolute2Joint", R"doc(
A revolute2 joint (ODE's hinge2): a steered wheel's two axes. The first
axis is fixed in the first body (the steering axis, in the chassis), the
second in the second body (the axle), which turns about both. Axis 0 is
the first, axis 1 the second; only axis 0 has stops. It belongs to its
world; once the world is closed, using it raises quorel.ClosedError.)doc",
        "axis1 is fixed in a (the steering axis), axis2 in b "
        "(the axle).");
}

}  // namespace pyquorel
