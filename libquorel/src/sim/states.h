// What a universe keeps of each of its objects, and the one function that
// encodes each kind's record. The objects the user holds are handles to
// these states; the universe owns them and changes them under its lock.
#pragma once

#include <ode/ode.h>
#include <quorel/joint_control.h>
#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "sim/contacts.h"
#include "sim/slot_table.h"

namespace quorel {

class Body;

// A body: its ODE body and geometry, what its record says of its shape and
// colour, and what the snapshot builder remembers of it.
struct BodyState {
    // Where a body not encoded in the last snapshot has its encodedAt.
    static constexpr std::size_t NOT_ENCODED = static_cast<std::size_t>(-1);

    Body* handle = nullptr;  // whose `body` is cleared when the universe goes
    dBodyID body = nullptr;
    dGeomID geom = nullptr;
    std::uint8_t type = 0;
    double param[6] = {0, 0, 0, 0, 0, 0};
    double radius = 0;  // of a sphere around the body's centre that holds all of it
    std::uint8_t couleur[3] = {0, 0, 0};
    std::vector<std::uint32_t> joints;  // slots of the hinges attached to it
    std::size_t order = 0;              // place in the creation order: its record's index
    // Its friction and bounce once set (its geometry's data points there);
    // null: the default surface.
    std::unique_ptr<Surface> surface;
    // A body of several shapes (CompoundBody) has a state, and a record, for each
    // shape, all on the one ODE body: the first, whose slot its handle
    // holds, lists the others in `shapes`; each other one keeps the first
    // one's slot in `first`. A fixed shape (StaticShape) has a geometry placed
    // in the world and no body (nor handle).
    std::uint32_t first = NO_SLOT;
    std::vector<std::uint32_t> shapes;
    // Geometries that collide as part of it and have no record (a body's
    // or a fixed shape's collision shapes when it is drawn from visual
    // shapes), destroyed with it; what its geometries point into (hulls,
    // triangle-mesh data), released once they are destroyed; and whether it
    // keeps a colour of its own when its body's colour is set.
    std::vector<dGeomID> hidden;
    std::vector<std::shared_ptr<const void>> keep;
    bool ownColor = false;
    // For a body's first shape: its collision group (Body::setCollisionGroup()).
    std::uint32_t group = 0;

    // Kept by the snapshot builder: where its record was in the last
    // snapshot built, whether it was changed through the library since, and
    // whether it was awake then.
    std::size_t encodedAt = NOT_ENCODED;
    bool dirty = true;
    bool encodedAwake = true;

    // Its record as it was when the universe went away; empty until then.
    std::vector<std::uint8_t> detached;

    // Sleep, for a body's first shape (see SleepSettings): whether it may
    // sleep, whether the library put it to sleep, how long it has been
    // still (seconds) and the pose and velocities it has been still about
    // (position, quaternion w x y z, linear and angular velocity).
    bool sleepAllowed = true;
    bool sleeping = false;
    double stillFor = 0;
    double stillAt[13] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // Scratch of the step: the island it is in (a union-find parent slot)
    // and, for the island's root, whether the island holds a joint, holds an
    // awake body, is still throughout and holds a contact.
    std::uint32_t island = NO_SLOT;
    bool islandJointed = false;
    bool islandAwake = false;
    bool islandStill = true;
    bool islandTouching = false;  // holds a contact
};

// What a moving joint keeps of one axis: its control, its stops on the
// unwrapped position, and the turns counted so far.
struct JointAxisState {
    JointControl control;
    bool controlled = false;  // a control other than the default was set
    bool limited = false;
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    // The position counted through every turn, as it was after the last
    // step, and ODE's wrapped angle then (for a slider, both its travel).
    double unwrapped = 0;
    double wrapped = 0;
};

// A joint that could be made (hinge, ball, prismatic, universal,
// revolute2): its ODE joint, its record's type, the slots of its bodies
// (NO_SLOT once a body is gone) and its look.
struct JointState {
    dJointID joint = nullptr;
    std::uint8_t type = TYPE_CHARNIERE;
    std::uint32_t a = NO_SLOT;
    std::uint32_t b = NO_SLOT;
    std::uint8_t couleur[3] = {0, 0, 0};
    std::size_t order = 0;
    bool dirty = true;  // changed through the library since the last snapshot
    // Once a body or the world is gone ODE no longer knows where the joint
    // is: the look it had then is kept for good.
    bool frozen = false;
    double frozenPosition[3] = {0, 0, 0};
    double frozenParams[6] = {0, 0, 0, 0, 0, 0};

    JointAxisState axes[2];
    // The rows made beside the joint when its control asks for them: one
    // aiming at rest with at most the friction, one for the spring and
    // damping (angular or linear motor joints, one axis each of ours).
    dJointID frictionRows = nullptr;
    dJointID springRows = nullptr;
    // A slider's drawn anchor, in its first body's frame.
    double localAnchor[3] = {0, 0, 0};
    // A ball joint's cone: the axis in the first body's frame and in the
    // second's (or the world's), the half angle, and the angular motor
    // that holds it.
    bool coned = false;
    double coneAxisA[3] = {0, 0, 1};
    double coneAxisB[3] = {0, 0, 1};
    double coneAngle = 0;
    dJointID coneRow = nullptr;
    // What ODE wrote of the forces of the joint and of its three kinds of
    // rows (in the order joint, friction, spring, cone) in the last step:
    // attached before each step (see driveJointLocked()).
    std::unique_ptr<dJointFeedback[]> feedback;
};

// A fixed joint: its ODE joint, null once the universe is gone. It has no
// record: nothing of it is drawn.
struct FixationState {
    dJointID joint = nullptr;
    std::size_t order = 0;
    // Whether the user's first body is ODE's second (a fixed joint between
    // two bodies is attached second body first), and what ODE wrote of the
    // joint's force in the last step.
    bool swapped = false;
    std::unique_ptr<dJointFeedback> feedback;
};

// A plane: its ODE geometry (null when its coefficients are unusable), the
// coefficients as given and its colour.
struct PlaneState {
    dGeomID geom = nullptr;
    double coefficients[4] = {0, 0, 0, 0};
    std::uint8_t couleur[3] = {0, 0, 0};
    std::size_t order = 0;
    // As a body's: its friction and bounce once set, null for the default.
    std::unique_ptr<Surface> surface;

    // Whether the plane is sent to viewers: viewers draw a plane by solving
    // it for z, so a vertical one is not.
    bool served() const { return geom != nullptr && coefficients[2] != 0; }
};

// Doubles kept a body record beside it, what its record and sphere are
// computed from beyond the record itself: the quaternion (w, x, y, z) of its
// geometry and the radius of its sphere.
constexpr std::size_t BODY_SOURCE_DOUBLES = 5;

// Writes the first ELEMENT_ROTATION_OFFSET + 96 bytes of a record at `out`:
// `position` and the rotation of the unit quaternion `q` (w, x, y, z) as ODE
// computes it, which is the very matrix ODE holds for a body after a step.
void encodePoseOfQuaternion(const double position[3], const double q[4], std::uint8_t* out);

// The bounding sphere (x, y, z, radius, as floats) of a body whose record is
// at `position` and whose sphere has `radius`, as snapshots hold it.
void bodySphere(const double position[3], double radius, float out[4]);

// The bounding sphere of what viewers draw for a hinge of params p (anchor,
// then axis scaled to the drawn length).
void hingeSphere(const double p[6], float out[4]);

// Writes the record of a hinge of params p and colour `couleur` at `out`.
void encodeHingeRecord(const double p[6], const std::uint8_t couleur[3], std::uint8_t* out);

// Writes the body's record (ELEMENT_WIRE_SIZE bytes) at `out`: the pose of
// its geometry as ODE has it now (the body's own, or a shape's at its offset
// on the body), or the record kept when the universe went away.
void encodeBody(const BodyState& body, std::uint8_t* out);

// Writes the joint's record at `out`. A hinge's: position zero, rotation
// the identity, the world anchor in param[0..2] and the world axis scaled
// to HINGE_DRAWN_LENGTH in param[3..5]. Every other joint's: the world
// anchor as its position, rotation the identity, its first axis scaled to
// HINGE_DRAWN_LENGTH in param[0..2] and its second in param[3..5] (zero
// where it has none: a ball joint shows its cone's axis when it has one).
// As ODE has them now unless frozen.
void encodeJoint(const JointState& joint, std::uint8_t* out);

// The joint's record position and params, as ODE has them now unless
// frozen.
void jointLook(const JointState& joint, double position[3], double params[6]);

// Centre and radius of a sphere around what viewers draw of the joint.
void jointBounds(const JointState& joint, double centre[3], double* radius);

// Writes the record of a joint of `type` that could not be made: no
// anchor, no axis.
void encodeUnmadeJoint(std::uint8_t* out, std::uint8_t type = TYPE_CHARNIERE);

// Writes the plane's record at `out`: its coefficients as given.
void encodePlane(const PlaneState& plane, std::uint8_t* out);

// The look of a live joint, as ODE tells it now (see encodeJoint()).
void liveJointLook(const JointState& joint, double position[3], double params[6]);

}  // namespace quorel
