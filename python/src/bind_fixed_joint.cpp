// quorel.FixedJoint.
#include "handles.h"

namespace pyquorel {

// Makes the joint in three stages: refuse bad arguments, build the joint inside use(), then hand
// it over to the holder, which keeps it.
void bindFixedJoint(py::module_& m) {
    py::class_<FixedJointHandle> c(
        m, "FixedJoint", "Holds a body to another as they are when it is made, or in place in the world.");
    c.def(py::init([](std::shared_ptr<Holder> world, BodyHandle& a, py::object b, const std::string& name) {
              // The world and the name are checked first, so a closed world or a refused name
              // stops the call before a joint is built.
              world->checkOpen("FixedJoint()");
              world->checkJointName(name);
              if (a.holder != world) throw py::value_error("FixedJoint(a=...): the body is of another world");
              BodyHandle* other = nullptr;
              if (!b.is_none()) {
                  if (!py::isinstance<BodyHandle>(b))
                      throw py::type_error("FixedJoint(b=" + py::repr(b).cast<std::string>() +
                                           "): a quorel.Body or None");
                  other = &b.cast<BodyHandle&>();
                  if (other->holder != world)
                      throw py::value_error("FixedJoint(b=...): the body is of another world");
                  // Compares the bodies, not the handles, because two Python handles can stand for
                  // one body.
                  if (other->object == a.object)
                      throw py::value_error("FixedJoint(a, b): a and b are the same body");
              }
              auto joint = world->use("FixedJoint()", [&] {
                  auto made =
                      other ? std::make_unique<quorel::FixedJoint>(world->world(), *a.object, *other->object)
                            : std::make_unique<quorel::FixedJoint>(world->world(), *a.object);
                  // A constructor cannot return a status, so the joint is asked afterwards.
                  // Throwing here destroys it through its unique_ptr while still inside use(), and
                  // nothing is registered.
                  if (!made->ok()) throw py::value_error(made->error());
                  return made;
              });
              std::string given;
              // Ownership passes to the holder; the handle keeps only the raw pointer, and `given`
              // receives the name to store in it.
              quorel::FixedJoint* raw = world->addJoint(std::move(joint), name, given);
              return FixedJointHandle{{world, raw, given}};
          }),
          py::arg("world"), py::arg("a"), py::arg("b") = py::none(), py::arg("name") = "",
          "Holds body b fixed to body a (or a fixed in the world when b is None) as they are now.");
    c.def_property_readonly(
        "name", [](const FixedJointHandle& f) { return f.name; }, "The joint's name in world.joints.");
    c.def("__repr__", [](const FixedJointHandle& f) { return "<quorel.FixedJoint '" + f.name + "'>"; });
}

}  // namespace pyquorel
