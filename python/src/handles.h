// The Python classes of bodies and joints: a handle each, which keeps its
// world alive and raises ClosedError once the world is closed.
#pragma once

#include "holder.h"

namespace pyquorel {

struct BodyHandle : Handle<quorel::Body> {};
struct BoxHandle : BodyHandle {};
struct SphereHandle : BodyHandle {};
struct CylinderHandle : BodyHandle {};
struct CapsuleHandle : BodyHandle {};
struct CompoundBodyHandle : BodyHandle {};
struct HingeHandle : Handle<quorel::Hinge> {};
struct FixedJointHandle : Handle<quorel::FixedJoint> {};
struct BallJointHandle : Handle<quorel::BallJoint> {};
struct PrismaticJointHandle : Handle<quorel::PrismaticJoint> {};
struct UniversalJointHandle : Handle<quorel::UniversalJoint> {};
struct Revolute2JointHandle : Handle<quorel::Revolute2Joint> {};

// The Python object of a joint: of its own class (Hinge, PrismaticJoint...).
py::object jointObject(const std::shared_ptr<Holder>& holder, const JointRef& joint, const std::string& name);

// The body b of a joint's constructor (None: the world), checked to be of
// `world` and not `a`; `what` names the constructor in the errors.
quorel::Body* otherBody(const std::shared_ptr<Holder>& world, const BodyHandle& a, py::handle b,
                        const char* what);

// The Python object of a body of the world: of its own class (Box,
// Sphere...).
py::object bodyObject(const std::shared_ptr<Holder>& holder, quorel::Body* body, const std::string& name);

// Makes a body of type B (its constructor's arguments after the world) in
// the world without the GIL, registers it under `name` and returns its
// handle; raises ValueError naming what the library refused.
template <typename HandleType, typename B, typename... Args>
HandleType makeBody(const std::shared_ptr<Holder>& holder, const std::string& name,
                    const quorel::Vec3* position, Args&&... args) {
    holder->checkOpen("making a body");
    holder->checkBodyName(name);
    std::unique_ptr<quorel::Body> body = holder->use("making a body", [&]() -> std::unique_ptr<quorel::Body> {
        auto b = std::make_unique<B>(holder->world(), std::forward<Args>(args)...);
        if (position && b->ok()) (void)b->setPosition(position->x, position->y, position->z);
        if (!b->ok()) {
            std::string error = b->error();
            b.reset();
            throw py::value_error(error);
        }
        return b;
    });
    HandleType h;
    h.holder = holder;
    h.object = body.get();
    h.name = holder->addBody(std::move(body), name);
    return h;
}

}  // namespace pyquorel
