// The step's solving and sleeping, saved states and the queries of a world.
#include <quorel/body.h>

#include <algorithm>
#include <cmath>

#include "sim/saved_joint.h"
#include "sim/saved_state.h"
#include "sim/world_state.h"
#include "trace/trace.h"

namespace quorel {

namespace {

constexpr int MAX_ITERATIONS = 100000;

// The slot a body of the world was entered in (its data is the slot plus
// one), or NO_SLOT for none.
std::uint32_t slotOf(dBodyID body) {
    if (!body) return NO_SLOT;
    // Slot 0 is stored as 1, so a body whose data is null cannot be mistaken for the one in slot
    // 0.
    const auto data = reinterpret_cast<std::uintptr_t>(dBodyGetData(body));
    return data == 0 ? NO_SLOT : static_cast<std::uint32_t>(data - 1);
}

Vec3 vec3(const double* v) {
    return Vec3{v[0], v[1], v[2]};
}

// How far, at most, a point of a body of bounding radius `radius` is from
// where it was when the body was at `at` (position, quaternion): the
// centre's distance plus the radius times twice the sine of half the turn.
double displacement(const double at[13], dBodyID body, double radius) {
    const dReal* p = dBodyGetPosition(body);
    const dReal* q = dBodyGetQuaternion(body);
    const double dx = p[0] - at[0], dy = p[1] - at[1], dz = p[2] - at[2];
    // A quaternion and its negative are the same rotation, hence the absolute value. The dot
    // product is then the cosine of half the turn between the two poses.
    double dot = std::fabs(q[0] * at[3] + q[1] * at[4] + q[2] * at[5] + q[3] * at[6]);
    // Rounding can lift the product just above 1, and the square root below would then give NaN.
    dot = std::min(dot, 1.0);
    // For a turn of 60 degrees at radius 1 the dot product is 0.866, its sine 0.5, and the second
    // term 1 * 2 * 0.5 = 1, the chord of that turn.
    return std::sqrt(dx * dx + dy * dy + dz * dz) + radius * 2 * std::sqrt(1 - dot * dot);
}

// The largest speed of a point of the body: its centre's plus the radius
// times its angular speed.
double pointSpeed(dBodyID body, double radius) {
    const dReal* v = dBodyGetLinearVel(body);
    const dReal* w = dBodyGetAngularVel(body);
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) +
           radius * std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
}

// Lays out position at 0, quaternion at 3, linear velocity at 7 and angular velocity at 10.
// displacement() reads the first seven numbers by these same offsets, so the two must change
// together.
void remember(double at[13], dBodyID body) {
    std::copy_n(dBodyGetPosition(body), 3, at);
    std::copy_n(dBodyGetQuaternion(body), 4, at + 3);
    std::copy_n(dBodyGetLinearVel(body), 3, at + 7);
    std::copy_n(dBodyGetAngularVel(body), 3, at + 10);
}

}  // namespace

// Finds the root of a body's island, the slot that points to itself. With 5 -> 3 -> 1, a call for
// 5 points 5 straight at 1 and returns 1, so later calls are shorter. Valid only for slots whose
// island was set at the start of the current solve.
std::uint32_t WorldState::islandOf(std::uint32_t slot) {
    while (bodies_[slot].island != slot) {
        const std::uint32_t up = bodies_[slot].island;
        bodies_[slot].island = bodies_[up].island;  // halves the path
        slot = up;
    }
    return slot;
}

void WorldState::joinIslands(std::uint32_t a, std::uint32_t b) {
    // A side without a slot, such as the fixed world, joins nothing; otherwise everything resting
    // on one floor would become a single island.
    if (a == NO_SLOT || b == NO_SLOT) return;
    a = islandOf(a);
    b = islandOf(b);
    if (a == b) return;
    // The root keeps what is known of both islands.
    bodies_[b].island = a;
    // Flags are read at the root only, so the absorbed root's must be carried over. islandAwake
    // and islandStill are not merged here: they are changed only once all joins of the step are
    // done.
    bodies_[a].islandJointed = bodies_[a].islandJointed || bodies_[b].islandJointed;
    bodies_[a].islandTouching = bodies_[a].islandTouching || bodies_[b].islandTouching;
}

// Advances the world by one step, choosing the solver by island. The step's contacts must already
// be in stepContacts_ with their joints attached. Leaves in awake_, and in the island roots, what
// sleepLocked() needs afterwards.
void WorldState::solveLocked() {
    if (contactForces_) {
        // Sized before any address is taken: ODE keeps the pointers until the step, and growing
        // the vector later would leave them dangling.
        feedback_.resize(stepContacts_.size());
        for (std::size_t i = 0; i < stepContacts_.size(); ++i)
            dJointSetFeedback(stepContacts_[i].joint, &feedback_[i]);
    }
    awake_.clear();
    // Without sleep and without joints, islands decide nothing: ODE steps
    // everything by the iterative solver (or the one asked for).
    if (!sleep_.enabled &&
        (solver_ != Solver::Automatic || (joints_.order().empty() && fixations_.order().empty()))) {
        // ODE's random generator is shared by the whole process, and the iterative solver draws
        // from it. Loading this world's seed before the step and storing it after keeps its
        // results independent of other worlds.
        dRandSetSeed(randomSeed_);
        if (solver_ == Solver::Exact)
            dWorldStep(world_, step_);
        else
            dWorldQuickStep(world_, step_);
        randomSeed_ = dRandGetSeed();
        collectFeedbackLocked();
        // awake_ stays empty and the islands are not computed on this path; sleepLocked() does not
        // need them, as sleep is off.
        return;
    }
    // Every body starts an island of its own; contacts and joints join them.
    for (std::uint32_t slot : bodies_.order()) {
        if (slot == NO_SLOT) continue;
        BodyState& b = bodies_[slot];
        // Slots without an ODE body, or with `first` set, take no part in islands. The loops below
        // skip the same ones, because their island fields are not set for this step.
        if (!b.body || b.first != NO_SLOT) continue;
        b.island = slot;
        b.islandJointed = false;
        b.islandAwake = false;
        b.islandStill = true;
        b.islandTouching = false;
    }
    for (const MadeContact& c : stepContacts_) {
        const std::uint32_t a = slotOf(c.a), b = slotOf(c.b);
        joinIslands(a, b);
        // After the join both sides share a root, so marking one is enough. When a has no slot, b
        // must have one.
        bodies_[islandOf(a != NO_SLOT ? a : b)].islandTouching = true;
    }
    for (std::uint32_t slot : joints_.order()) {
        if (slot == NO_SLOT) continue;
        const JointState& j = joints_[slot];
        if (!j.joint) continue;
        joinIslands(j.a, j.b);
        // Either side may be the fixed world, so each is marked by itself; with two bodies both
        // lines reach the same root.
        if (j.a != NO_SLOT) bodies_[islandOf(j.a)].islandJointed = true;
        if (j.b != NO_SLOT) bodies_[islandOf(j.b)].islandJointed = true;
    }
    for (std::uint32_t slot : fixations_.order()) {
        if (slot == NO_SLOT || !fixations_[slot].joint) continue;
        // Fixations are asked for their bodies through ODE, which gives null for a side fixed to
        // the world; slotOf() turns that into NO_SLOT.
        const std::uint32_t a = slotOf(dJointGetBody(fixations_[slot].joint, 0));
        const std::uint32_t b = slotOf(dJointGetBody(fixations_[slot].joint, 1));
        joinIslands(a, b);
        if (a != NO_SLOT) bodies_[islandOf(a)].islandJointed = true;
        if (b != NO_SLOT) bodies_[islandOf(b)].islandJointed = true;
    }
    // Has to follow all the joins: a root marked awake earlier could be absorbed by another, and
    // its mark lost.
    for (std::uint32_t slot : bodies_.order()) {
        if (slot == NO_SLOT) continue;
        BodyState& b = bodies_[slot];
        if (b.body && b.first == NO_SLOT && dBodyIsEnabled(b.body))
            bodies_[islandOf(slot)].islandAwake = true;
    }
    // A sleeping body that an awake one touches or is joined to wakes, and
    // a body woken since the last step (by a setter or raw ODE) starts its
    // stillness again.
    bool jointed = false, loose = false;
    for (std::uint32_t slot : bodies_.order()) {
        if (slot == NO_SLOT) continue;
        BodyState& b = bodies_[slot];
        if (!b.body || b.first != NO_SLOT) continue;
        const BodyState& root = bodies_[islandOf(slot)];
        // An island with no enabled body is left disabled and out of awake_, so it costs no
        // solving.
        if (!root.islandAwake) continue;
        if (!dBodyIsEnabled(b.body)) dBodyEnable(b.body);
        if (b.sleeping) {
            b.sleeping = false;
            // Without this restart the body would still have its full stillness time and could be
            // put back to sleep right after this step.
            b.stillFor = 0;
            remember(b.stillAt, b.body);
        }
        awake_.push_back(slot);
        (root.islandJointed ? jointed : loose) = true;
    }

    dRandSetSeed(randomSeed_);
    // Automatic picks by what is awake: only jointed islands take the exact solver, only loose
    // ones (or nothing at all) the iterative one. A hinged arm beside a pile of boxes gives both,
    // and the value stays Automatic for the two passes below.
    const Solver solver = solver_ != Solver::Automatic ? solver_
                          : !jointed                   ? Solver::Iterative
                          : !loose                     ? Solver::Exact
                                                       : Solver::Automatic;
    switch (solver) {
        case Solver::Exact:
            dWorldStep(world_, step_);
            break;
        case Solver::Iterative:
            dWorldQuickStep(world_, step_);
            break;
        case Solver::Automatic:
            // Both kinds of islands: each solver steps its own, the others'
            // bodies disabled meanwhile (no joint links two islands).
            for (int pass = 0; pass < 2; ++pass) {
                // Pass 0 parks the jointed islands and steps the loose ones iteratively; pass 1
                // parks the loose ones and steps the jointed ones exactly. Each awake body thus
                // advances by one step_, not two. ODE wakes a disabled body joined to an enabled
                // one, so parking works only on whole islands.
                parkedBodies_.clear();
                for (std::uint32_t slot : awake_)
                    if (bodies_[islandOf(slot)].islandJointed == (pass == 0)) {
                        dBodyDisable(bodies_[slot].body);
                        parkedBodies_.push_back(slot);
                    }
                if (pass == 0)
                    dWorldQuickStep(world_, step_);
                else
                    dWorldStep(world_, step_);
                // Every body in awake_ was enabled before the passes, so enabling the parked ones
                // puts back what was there. It must happen before the next pass, which steps
                // exactly these.
                for (std::uint32_t slot : parkedBodies_) dBodyEnable(bodies_[slot].body);
            }
            break;
    }
    randomSeed_ = dRandGetSeed();
    collectFeedbackLocked();
}

void WorldState::setContactForces(bool measured) {
    std::unique_lock<std::mutex> guard = lock();
    // Takes effect from the next solve; contacts already listed keep the forces they have.
    contactForces_ = measured;
}

// Copies the measured forces into the contacts. Entry i of feedback_ belongs to contact i, so
// stepContacts_ must not be reordered or changed in length between attaching the feedback and this
// call.
void WorldState::collectFeedbackLocked() {
    if (!contactForces_) return;
    for (std::size_t i = 0; i < stepContacts_.size(); ++i) {
        MadeContact& c = stepContacts_[i];
        const dJointFeedback& f = feedback_[i];
        // ODE's f1 is the force on the joint's first body: a, or b when a
        // is none (ODE then swaps them), which contacts() then calls a.
        std::copy_n(f.f1, 3, c.force);
        c.hasForce = true;
        c.joint = nullptr;  // emptied with the group after the step
    }
}

// Counts how long each awake body has been still and puts whole islands to sleep. Runs after
// solveLocked() of the same step, whose awake_ and islands it uses.
void WorldState::sleepLocked() {
    if (!sleep_.enabled) return;
    for (std::uint32_t slot : awake_) {
        BodyState& b = bodies_[slot];
        // Bodies only touching others (a pile) rattle, the iterative solver
        // not converging: they may also be still by their speed. One that
        // touches nothing drifts: only its displacement counts.
        // Rolling or sliding on, it moves further than pileDisplacement.
        const BodyState& root = bodies_[islandOf(slot)];
        // Measured from where the stillness began, not from the last step, so a slow drift adds up
        // and is noticed in the end.
        const double moved = displacement(b.stillAt, b.body, b.radius);
        const bool slow = root.islandTouching && !root.islandJointed &&
                          pointSpeed(b.body, b.radius) < sleep_.pileSpeed && moved <= sleep_.pileDisplacement;
        // Say displacement is 0.01, pileDisplacement 0.05 and the body has moved 0.03. In a slow
        // unjointed pile it still counts as still; alone or jointed, its count restarts from its
        // present pose.
        if (!slow && moved > sleep_.displacement) {
            b.stillFor = 0;
            remember(b.stillAt, b.body);
        } else {
            b.stillFor += step_;
        }
        // One body not ready keeps its whole island up. With a window of 0.5 and steps of 0.25,
        // the first still step gives 0.25 and blocks sleep, the second gives 0.5 and no longer
        // does.
        if (!b.sleepAllowed || b.stillFor < sleep_.window) bodies_[islandOf(slot)].islandStill = false;
    }
    // A second loop, because an island's stillness is settled only when all its bodies have been
    // looked at.
    for (std::uint32_t slot : awake_) {
        BodyState& b = bodies_[slot];
        if (!bodies_[islandOf(slot)].islandStill) continue;
        // The leftover rattle is removed, so that a body woken later starts from rest instead of
        // resuming it.
        dBodySetLinearVel(b.body, 0, 0, 0);
        dBodySetAngularVel(b.body, 0, 0, 0);
        dBodyDisable(b.body);
        // Tells sleep apart from a body disabled for other reasons; solveLocked() restarts the
        // stillness of bodies carrying this mark.
        b.sleeping = true;
    }
}

// Gives null for no body and for a body not entered in the world, which is how contacts and ray
// hits show a fixed side.
Body* WorldState::handleOf(dBodyID body) const {
    const std::uint32_t slot = slotOf(body);
    return slot == NO_SLOT ? nullptr : bodies_[slot].handle;
}

// Saving also touches the world: it ends by restoring the state just taken, which clears the
// step's contacts and kept pairs and marks bodies and joints dirty. Setting a quaternion makes ODE
// normalise it, so without this the running world could differ in its last bits from one restored
// later.
std::shared_ptr<SavedStateData> WorldState::saveLocked() {
    auto data = std::make_shared<SavedStateData>();
    data->world = identity_;
    data->steps = steps_;
    data->randomSeed = randomSeed_;
    for (std::uint32_t slot : bodies_.order()) {
        if (slot == NO_SLOT) continue;
        BodyState& b = bodies_[slot];
        if (!b.body || b.first != NO_SLOT) continue;
        SavedStateData::BodyEntry e;
        e.slot = slot;
        // The ODE body is kept beside the slot so that a restore can tell whether the slot has
        // been given to another body since.
        e.body = b.body;
        std::copy_n(dBodyGetPosition(b.body), 3, e.position);
        std::copy_n(dBodyGetQuaternion(b.body), 4, e.quaternion);
        std::copy_n(dBodyGetLinearVel(b.body), 3, e.linear);
        std::copy_n(dBodyGetAngularVel(b.body), 3, e.angular);
        // Forces added since the last step are still waiting to be applied and would be missing
        // from the next step after a restore.
        std::copy_n(dBodyGetForce(b.body), 3, e.force);
        std::copy_n(dBodyGetTorque(b.body), 3, e.torque);
        e.enabled = dBodyIsEnabled(b.body) != 0;
        e.sleeping = b.sleeping;
        e.stillFor = b.stillFor;
        std::copy_n(b.stillAt, 13, e.stillAt);
        data->bodies.push_back(e);
    }
    for (std::uint32_t slot : joints_.order()) {
        if (slot == NO_SLOT || !joints_[slot].joint) continue;
        SavedStateData::JointEntry e;
        e.slot = slot;
        e.joint = joints_[slot].joint;
        saveJointState(joints_[slot], e.values);
        data->joints.push_back(std::move(e));
    }
    for (std::uint32_t slot : fixations_.order()) {
        const FixationState& f = fixations_[slot];
        if (slot == NO_SLOT || !f.joint || !f.feedback) continue;
        data->fixations.push_back(SavedStateData::FixationEntry{slot, f.joint, *f.feedback});
    }
    // The world steps on from exactly what a restore of it would give.
    (void)restoreLocked(*data);
    return data;
}

// Puts a saved state back, all or nothing: every check comes before the first write, so a failure
// leaves the world as it was.
Status WorldState::restoreLocked(const SavedStateData& data) {
    if (data.world != identity_)
        return Status::failure("restoreState: the state was saved from another world");
    // Equal counts, together with the entry checks below, mean the same set of bodies and joints.
    // One body added gives 4 against 3 and fails here; one removed and another added passes here
    // but fails on the missing entry.
    std::size_t bodies = 0, joints = 0;
    for (std::uint32_t slot : bodies_.order())
        if (slot != NO_SLOT && bodies_[slot].body && bodies_[slot].first == NO_SLOT) ++bodies;
    for (std::uint32_t slot : joints_.order())
        if (slot != NO_SLOT && joints_[slot].joint) ++joints;
    if (bodies != data.bodies.size() || joints != data.joints.size())
        return Status::failure(
            formatted("restoreState: the state holds %zu bodies and %zu joints, the world %zu and %zu",
                      data.bodies.size(), data.joints.size(), bodies, joints));
    for (const auto& e : data.bodies)
        if (!bodies_.live(e.slot) || bodies_[e.slot].body != e.body)
            return Status::failure("restoreState: a body of the state is gone");
    for (const auto& e : data.joints)
        if (!joints_.live(e.slot) || joints_[e.slot].joint != e.joint)
            return Status::failure("restoreState: a joint of the state is gone");
    for (const auto& e : data.bodies) {
        BodyState& b = bodies_[e.slot];
        dBodySetPosition(b.body, e.position[0], e.position[1], e.position[2]);
        dBodySetQuaternion(b.body, e.quaternion);
        dBodySetLinearVel(b.body, e.linear[0], e.linear[1], e.linear[2]);
        dBodySetAngularVel(b.body, e.angular[0], e.angular[1], e.angular[2]);
        dBodySetForce(b.body, e.force[0], e.force[1], e.force[2]);
        dBodySetTorque(b.body, e.torque[0], e.torque[1], e.torque[2]);
        // ODE's enabled flag and the library's sleeping mark are restored separately, as a body
        // can be disabled without being asleep.
        if (e.enabled)
            dBodyEnable(b.body);
        else
            dBodyDisable(b.body);
        b.sleeping = e.sleeping;
        b.stillFor = e.stillFor;
        std::copy_n(e.stillAt, 13, b.stillAt);
        // A restored body may be asleep, and the snapshot builder would then reuse its old record
        // unless told it changed. The slots listed in its shapes need the same.
        b.dirty = true;
        for (std::uint32_t shape : b.shapes) bodies_[shape].dirty = true;
    }
    for (const auto& e : data.joints) {
        restoreJointState(joints_[e.slot], e.values);
        joints_[e.slot].dirty = true;
    }
    // Fixed joints made or removed since are no part of what must fit.
    for (const auto& e : data.fixations)
        if (fixations_.live(e.slot) && fixations_[e.slot].joint == e.joint && fixations_[e.slot].feedback)
            *fixations_[e.slot].feedback = e.feedback;
    steps_ = data.steps;
    randomSeed_ = data.randomSeed;
    // These contacts belong to the poses before the restore; contacts() returns none until the
    // next step finds new ones.
    stepContacts_.clear();
    kept_.pairs.clear();
    structureChangedLocked();
    return Status();
}

SavedState WorldState::saveState() {
    std::unique_lock<std::mutex> guard = lock();
    // A closed world gives an empty state, which restoreState() refuses.
    if (!world_) return SavedState();
    return SavedStateAccess::make(saveLocked());
}

Status WorldState::restoreState(const SavedState& state) {
    const SavedStateData* data = SavedStateAccess::data(state);
    if (!data) return Status::failure("restoreState: the state is empty");
    std::unique_lock<std::mutex> guard = lock();
    if (!world_) return Status::failure("restoreState: the world is closed");
    return restoreLocked(*data);
}

Status WorldState::reset() {
    std::unique_lock<std::mutex> guard = lock();
    if (!world_) return Status::failure("reset: the world is closed");
    // With no loaded state to return to, reset succeeds and changes nothing.
    if (!loaded_) return Status();
    Status s = restoreLocked(*loaded_);
    // Swaps the prefix: in "restoreState: a body of the state is gone" the colon is at 12, so the
    // text from 14 on follows "reset: ". Every failure of restoreLocked() must therefore contain a
    // colon and a space.
    if (!s.ok()) return Status::failure("reset: " + s.message().substr(s.message().find(": ") + 2));
    return s;
}

Status WorldState::setSolver(Solver solver, int iterations) {
    if (iterations < 1 || iterations > MAX_ITERATIONS)
        return Status::failure(
            formatted("setSolver: %d iterations is not from 1 to %d", iterations, MAX_ITERATIONS));
    // An enum can hold a number cast from outside its named values, so the solver is checked as
    // well.
    if (solver != Solver::Automatic && solver != Solver::Exact && solver != Solver::Iterative)
        return Status::failure(formatted("setSolver: %d is not a solver", static_cast<int>(solver)));
    std::unique_lock<std::mutex> guard = lock();
    if (!world_) return Status::failure("setSolver: the world is closed");
    solver_ = solver;
    iterations_ = iterations;
    // Only the iterative solver uses this count; the exact one ignores it.
    dWorldSetQuickStepNumIterations(world_, iterations);
    return Status();
}

Solver WorldState::solver() {
    std::unique_lock<std::mutex> guard = lock();
    return solver_;
}

int WorldState::iterations() {
    std::unique_lock<std::mutex> guard = lock();
    return iterations_;
}

Status WorldState::setJointSoftness(double errorReduction, double constraintMixing) {
    // The comparisons are written negated so that NaN, for which every comparison is false, is
    // refused too.
    if (!(errorReduction >= 0 && errorReduction <= 1) || !(constraintMixing >= 0) ||
        !std::isfinite(constraintMixing))
        return Status::failure(
            formatted("setJointSoftness: error reduction %g (0 to 1) and mixing %g (0 or more)",
                      errorReduction, constraintMixing));
    std::unique_lock<std::mutex> guard = lock();
    if (!world_) return Status::failure("setJointSoftness: the world is closed");
    dWorldSetERP(world_, errorReduction);
    dWorldSetCFM(world_, constraintMixing);
    return Status();
}

Status WorldState::setSleep(const SleepSettings& settings) {
    const auto positive = [](double v) { return v > 0 && std::isfinite(v); };
    // All four are checked even when sleep is being turned off, since the whole settings object is
    // stored.
    if (!positive(settings.window) || !positive(settings.displacement) || !positive(settings.pileSpeed) ||
        !positive(settings.pileDisplacement))
        return Status::failure(
            formatted("setSleep: window %g s, displacements %g and %g m and speed %g m/s are not all finite "
                      "and positive",
                      settings.window, settings.displacement, settings.pileDisplacement, settings.pileSpeed));
    std::unique_lock<std::mutex> guard = lock();
    if (!world_) return Status::failure("setSleep: the world is closed");
    sleep_ = settings;
    // Bodies already asleep would otherwise stay disabled, as sleepLocked() and the short path of
    // solveLocked() do nothing for them.
    if (!settings.enabled) wakeAllLocked();
    return Status();
}

SleepSettings WorldState::sleep() {
    std::unique_lock<std::mutex> guard = lock();
    return sleep_;
}

// Lists the last step's contacts, those of `body` only, or all of them when it is null.
std::vector<Contact> WorldState::contacts(const Body* body) {
    std::unique_lock<std::mutex> guard = lock();
    std::vector<Contact> out;
    if (!world_) return out;
    for (const MadeContact& m : stepContacts_) {
        Contact c;
        const bool swap = m.a == nullptr;  // a fixed side is always b
        c.a = handleOf(swap ? m.b : m.a);
        c.b = handleOf(swap ? m.a : m.b);
        if (body && c.a != body && c.b != body) continue;
        const double sign = swap ? -1 : 1;
        c.position = vec3(m.geom.pos);
        // The normal turns round with the sides. The force does not: it was measured on the
        // joint's first body, which is already the one called a here.
        c.normal = Vec3{sign * m.geom.normal[0], sign * m.geom.normal[1], sign * m.geom.normal[2]};
        c.depth = m.geom.depth;
        c.force = vec3(m.force);
        c.hasForce = m.hasForce;
        out.push_back(c);
    }
    return out;
}

namespace {

// What a ray query carries through ODE's callbacks; `best` means something only once `hit` is
// true.
struct RaySearch {
    dGeomID ray;
    bool hit = false;
    dContactGeom best{};
};

void rayCallback(void* data, dGeomID ray, dGeomID other) {
    RaySearch* search = static_cast<RaySearch*>(data);
    // A space inside the space is searched in turn with the same callback and the same best hit.
    if (dGeomIsSpace(other)) {
        dSpaceCollide2(ray, other, data, &rayCallback);
        return;
    }
    dContactGeom c;
    // For a ray, ODE gives as depth the distance from its start to the hit, so the smallest depth
    // is the nearest geom.
    if (dCollide(ray, other, 1, &c, sizeof c) == 1 && (!search->hit || c.depth < search->best.depth)) {
        search->hit = true;
        search->best = c;
        search->best.g2 = other;
    }
}

}  // namespace

// Finds the nearest geom along a ray. Unusable input (zero or non-finite direction, length not
// above 0) gives a miss, not an error.
RayHit WorldState::castRay(const Vec3& origin, const Vec3& direction, double length) {
    RayHit hit;
    const double norm =
        std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
    if (!std::isfinite(origin.x) || !std::isfinite(origin.y) || !std::isfinite(origin.z) ||
        !std::isfinite(norm) || norm == 0 || !(length > 0) || !std::isfinite(length))
        return hit;
    std::unique_lock<std::mutex> guard = lock();
    if (!world_) return hit;
    if (!ray_) {
        // Made at the first query and reused. It is put in no space, so the collisions of a step
        // never meet it.
        ray_ = dCreateRay(nullptr, length);
        dGeomRaySetClosestHit(ray_, 1);
    }
    const Vec3 d{direction.x / norm, direction.y / norm, direction.z / norm};
    dGeomRaySetLength(ray_, length);
    dGeomRaySet(ray_, origin.x, origin.y, origin.z, d.x, d.y, d.z);
    RaySearch search;
    search.ray = ray_;
    dSpaceCollide2(ray_, reinterpret_cast<dGeomID>(space_), &search, &rayCallback);
    if (!search.hit) return hit;
    hit.hit = true;
    // The body is null when the geom hit has none, as with a plane; `hit` is what tells it from a
    // miss.
    hit.body = handleOf(dGeomGetBody(search.best.g2));
    hit.position = vec3(search.best.pos);
    hit.distance = search.best.depth;
    Vec3 n = vec3(search.best.normal);
    // Makes the normal face the ray's start. A ray going down (0, 0, -1) that meets a normal (0,
    // 0, -1) has a product of 1, so the result is (0, 0, 1).
    if (n.x * d.x + n.y * d.y + n.z * d.z > 0) n = Vec3{-n.x, -n.y, -n.z};
    hit.normal = n;
    return hit;
}

}  // namespace quorel
