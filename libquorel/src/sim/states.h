// What a universe keeps of each of its objects, and the one function that
// encodes each kind's record. The objects the user holds are handles to
// these states; the universe owns them and changes them under its lock.
#pragma once

#include <ode/ode.h>
#include <quorel/records.h>

#include <cstddef>
#include <cstdint>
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

    // Kept by the snapshot builder: where its record was in the last
    // snapshot built, whether it was changed through the library since, and
    // whether it was awake then.
    std::size_t encodedAt = NOT_ENCODED;
    bool dirty = true;
    bool encodedAwake = true;

    // Its record as it was when the universe went away; empty until then.
    std::vector<std::uint8_t> detached;
};

// A hinge that could be made: its ODE joint, the slots of its bodies
// (NO_SLOT once a body is gone) and its look.
struct JointState {
    dJointID joint = nullptr;
    std::uint32_t a = NO_SLOT;
    std::uint32_t b = NO_SLOT;
    std::uint8_t couleur[3] = {0, 0, 0};
    std::size_t order = 0;
    bool dirty = true;  // changed through the library since the last snapshot
    // Once a body or the world is gone ODE no longer knows where the joint
    // is: the anchor and axis it had then are kept for good.
    bool frozen = false;
    double frozenParams[6] = {0, 0, 0, 0, 0, 0};
};

// A fixed joint: its ODE joint, null once the universe is gone. It has no
// record: nothing of it is drawn.
struct FixationState {
    dJointID joint = nullptr;
    std::size_t order = 0;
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

// Writes the hinge's record at `out`: position zero, rotation the identity,
// the world anchor in param[0..2] and the world axis scaled to
// HINGE_DRAWN_LENGTH in param[3..5], as ODE has them now unless frozen.
void encodeJoint(const JointState& joint, std::uint8_t* out);

// The hinge's params: the anchor and the scaled axis, as ODE has them now
// unless frozen.
void jointParams(const JointState& joint, double out[6]);

// Writes the record of a hinge that could not be made: no anchor, no axis.
void encodeUnmadeJoint(std::uint8_t* out);

// Writes the plane's record at `out`: its coefficients as given.
void encodePlane(const PlaneState& plane, std::uint8_t* out);

// The anchor and the scaled axis of a live hinge, as ODE tells them now.
void hingeParams(dJointID joint, double out[6]);

}  // namespace quorel
