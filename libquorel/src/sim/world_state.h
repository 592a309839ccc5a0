// Everything a universe is: the ODE world and its collision space, the
// states of its bodies, hinges and planes, the simulation thread, the
// snapshot builder and the channel the snapshots go out on. World and the
// objects the user holds are handles to it; it lives while any of them does,
// so an object that outlives its universe still finds its last record here.
#pragma once

#include <ode/ode.h>
#include <quorel/contact.h>
#include <quorel/saved_state.h>
#include <quorel/shape.h>
#include <quorel/status.h>
#include <quorel/vec3.h>
#include <quorel/world.h>

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/contacts.h"
#include "sim/slot_table.h"
#include "sim/states.h"
#include "sim/step_control.h"

namespace quorel {

class World;
class Body;
class SnapshotBuilder;
struct Snapshot;
class SnapshotChannel;
class MeshProvider;

class WorldState {
  public:
    // A world without gravity and without objects, owned by `owner`. Takes a
    // share of ODE and seeds ODE's random generator.
    explicit WorldState(World* owner);

    // Closes the universe if that was not done.
    ~WorldState();

    WorldState(const WorldState&) = delete;
    WorldState& operator=(const WorldState&) = delete;

    // The universe's lock, taken, with the calling thread made ready to call
    // ODE; from inside the universe's step callback, which holds it already,
    // a lock that owns nothing (see StepControl::lock()). Every method below
    // whose name ends in Locked wants it held.
    std::unique_lock<std::mutex> lock();

    // Stops the simulation thread, keeps the last record of every object,
    // clears the bodies' `body` handles and frees the world and ODE's share:
    // the objects' methods then do nothing. Called once, by ~World.
    void close();

    // Whether the universe is still there (close() not called).
    bool openLocked() const { return world_ != nullptr; }

    // The universe, or null once closed.
    World* universLocked() const { return owner_; }

    // World' own methods, taking the lock themselves.
    Status start();
    // Stops and joins the thread; with `rethrow`, throws again what the step
    // callback threw there.
    void stop(bool rethrow);
    bool started();
    Status step(int steps);
    Status setGravity(double x, double y, double z);
    Vec3 gravity();
    Status setTimeStep(double seconds);
    double timeStep();
    double timeStepLocked() const { return step_; }
    std::uint64_t steps();
    std::shared_ptr<const Snapshot> snapshot();
    const std::shared_ptr<SnapshotChannel>& channel() const { return channel_; }
    // The meshes a server of this world answers mesh requests from; null
    // (every id unknown) until one is set. Any thread.
    std::shared_ptr<const MeshProvider> meshProvider() const { return std::atomic_load(&meshProvider_); }
    void setMeshProvider(std::shared_ptr<const MeshProvider> provider) {
        std::atomic_store(&meshProvider_, std::move(provider));
    }
    void onStep(StepControl::Callback callback);
    void pause();
    void resume();
    bool paused();
    bool stepOnce();
    Status setRealTimeFactor(double factor);
    double realTimeFactor();
    WorldStatistics statistics();
    Status setSolver(Solver solver, int iterations);
    Solver solver();
    int iterations();
    Status setJointSoftness(double errorReduction, double constraintMixing);
    Status setSleep(const SleepSettings& settings);
    SleepSettings sleep();
    SavedState saveState();
    Status restoreState(const SavedState& state);
    Status reset();
    void setContactForces(bool measured);
    std::vector<Contact> contacts(const Body* body);
    RayHit castRay(const Vec3& origin, const Vec3& direction, double length);

    // Makes the ODE body with `mass` and the geometry `makeGeom` builds in
    // the space, takes the next palette colour and enters the body, the
    // handle `handle`, with its record's type and params and its bounding
    // radius. Returns its slot.
    std::uint32_t addBodyLocked(Body* handle, std::uint8_t type, const double param[6], double radius,
                                const dMass& mass, const std::function<dGeomID(dSpaceID)>& makeGeom);
    // Removes the body with its geometry, and its other shapes; the bodies
    // resting on it and the other bodies of its hinges are woken, its hinges
    // keep the anchor and axis they had.
    void removeBodyLocked(std::uint32_t slot);
    // Enters one more shape of the body whose first shape is in slot
    // `first`: the geometry `makeGeom` builds, on that body at `position`
    // and `rotation` (a unit quaternion w, x, y, z) in the body's frame, with
    // its record's type and params and its bounding radius (about the
    // shape's centre), in the body's colour. Returns its slot.
    std::uint32_t addShapeLocked(std::uint32_t first, std::uint8_t type, const double param[6], double radius,
                                 const std::function<dGeomID(dSpaceID)>& makeGeom, const double position[3],
                                 const double rotation[4]);
    // Puts the geometry of the shape in `slot` at `position` and `rotation`
    // in its body's frame.
    void offsetShapeLocked(std::uint32_t slot, const double position[3], const double rotation[4]);
    // Enters a fixed shape: the geometry `makeGeom` builds, with no body, at
    // `position` and `rotation` in the world, in the ground's colour.
    // Returns its slot; removeBodyLocked() removes it.
    std::uint32_t addFixedShapeLocked(std::uint8_t type, const double param[6], double radius,
                                      const std::function<dGeomID(dSpaceID)>& makeGeom,
                                      const double position[3], const double rotation[4]);
    // Adds to the body or fixed shape in `slot` a geometry that collides
    // and has no record: the one `makeGeom` builds, at `position` and
    // `rotation` in the body's frame (in the world for a fixed shape).
    void addHiddenGeomLocked(std::uint32_t slot, const std::function<dGeomID(dSpaceID)>& makeGeom,
                             const double position[3], const double rotation[4]);
    // Keeps `data` (what a geometry of the slot points into) until the
    // slot's geometries are destroyed.
    void keepLocked(std::uint32_t slot, std::shared_ptr<const void> data) {
        if (data) bodies_[slot].keep.push_back(std::move(data));
    }
    // The meshes the world serves, by their content id: entered when a
    // shape uses one, kept for the world's life (so an id stays valid).
    // Both take their own lock, never the world's: the server reads the
    // registry while the simulation runs.
    void registerMesh(const std::shared_ptr<const meshes::Mesh>& mesh);
    std::shared_ptr<const meshes::Mesh> meshById(std::uint64_t id) const;

    // Joins two bodies of the universe by a new joint whose record has
    // `type` (TYPE_CHARNIERE, TYPE_ROTULE, TYPE_GLISSIERE, TYPE_CARDAN or
    // TYPE_CHARNIERE2), or body a to the fixed world when b is NO_SLOT;
    // returns its slot.
    std::uint32_t addJointLocked(std::uint32_t a, std::uint32_t b, std::uint8_t type = TYPE_CHARNIERE);
    // Makes the angular motor that holds a ball joint's cone, once.
    dJointID coneRowLocked(JointState& joint);
    // Removes the joint and the rows made beside it; its bodies are woken.
    void removeJointLocked(std::uint32_t slot);
    // Holds the body in slot b fixed to the body in slot a as they are now,
    // or to the world when a is NO_SLOT; returns the joint's slot.
    std::uint32_t addFixationLocked(std::uint32_t a, std::uint32_t b);
    // Removes the fixed joint; the bodies it held are woken.
    void removeFixationLocked(std::uint32_t slot);
    // Enters a plane, colliding when `geom` is not null.
    std::uint32_t addPlaneLocked(const double coefficients[4], bool usable);
    // Removes the plane; every body is woken.
    void removePlaneLocked(std::uint32_t slot);

    BodyState& bodyLocked(std::uint32_t slot) { return bodies_[slot]; }
    JointState& jointLocked(std::uint32_t slot) { return joints_[slot]; }
    FixationState& fixationLocked(std::uint32_t slot) { return fixations_[slot]; }
    PlaneState& planeLocked(std::uint32_t slot) { return planes_[slot]; }

    // Something changed that the next snapshot must show: a body's or a
    // hinge's pose or look (marked dirty by the caller) or the gravity.
    void changedLocked() { changed_ = true; }
    // Planes or hinges changed: the next snapshot is encoded anew.
    void structureChangedLocked();
    // Every body is woken before the next step (a plane changed under them).
    void wakeAllLocked() {
        wakeAll_ = true;
        changed_ = true;
    }

  private:
    void freezeJointLocked(JointState& joint);
    // Groups the awake bodies into islands, wakes the sleeping ones that
    // the step reaches, and runs the solver(s) on them.
    void solveLocked();
    // Copies the forces ODE measured into the step's contacts.
    void collectFeedbackLocked();
    // Puts to sleep the islands whose bodies all stayed still long enough.
    void sleepLocked();
    std::uint32_t islandOf(std::uint32_t slot);
    void joinIslands(std::uint32_t a, std::uint32_t b);
    // The state as it is now, written back through ODE's setters.
    std::shared_ptr<SavedStateData> saveLocked();
    Status restoreLocked(const SavedStateData& data);
    Body* handleOf(dBodyID body) const;
    void wakeAroundLocked(dGeomID geom);
    void wakeLocked();
    // Runs the callback, then the step; false, without the step, when the
    // callback threw.
    bool stepLocked();
    void publishLocked();
    void compactLocked();
    void traceStatistics(std::uint64_t stepsInSecond, double seconds);
    void run();
    static void nearCallback(void* data, dGeomID a, dGeomID b);

    World* owner_;
    dWorldID world_ = nullptr;
    dSpaceID space_ = nullptr;
    dJointGroupID contacts_ = nullptr;
    dThreadingImplementationID threading_ = nullptr;
    std::mutex lock_;
    StepControl control_{lock_};
    std::condition_variable wake_;
    std::mutex threadLock_;  // taken by start() and stop() before lock_
    std::thread thread_;
    bool stopping_ = false;
    bool started_ = false;
    double step_;
    std::uint64_t steps_ = 0;
    std::size_t bodiesMade_ = 0;
    SlotTable<BodyState> bodies_;
    SlotTable<JointState> joints_;
    SlotTable<PlaneState> planes_;
    SlotTable<FixationState> fixations_;
    bool changed_ = true;     // something changed since the last snapshot was built
    bool asleep_ = false;     // no body was awake at the last snapshot built
    std::string odeFailure_;  // why ODE failed in a step: never stepped again
    // Where bodies were removed since the last step (boxes as ODE's AABBs:
    // x low, x high, y low, ...), and whether a plane was: the bodies asleep
    // there are woken before the next step, since what held them is gone.
    std::vector<std::array<double, 6>> wakeRegions_;
    bool wakeAll_ = false;
    std::unique_ptr<SnapshotBuilder> builder_;
    std::shared_ptr<SnapshotChannel> channel_;
    std::shared_ptr<const MeshProvider> meshProvider_;

    Solver solver_ = Solver::Automatic;
    int iterations_ = DEFAULT_SOLVER_ITERATIONS;
    SleepSettings sleep_;
    // The world's share of ODE's random generator, between its steps.
    unsigned long randomSeed_ = 0;
    // The contacts of the step being run, or of the last one, and their
    // feedback.
    std::vector<MadeContact> stepContacts_;
    KeptContacts kept_;  // the contacts of hulls, kept across steps
    std::vector<dJointFeedback> feedback_;
    bool contactForces_ = false;
    // Scratch of solveLocked(): awake bodies, and which islands hold a joint.
    std::vector<std::uint32_t> awake_;
    std::vector<std::uint32_t> parkedBodies_;
    // The state before the first step, for reset().
    std::shared_ptr<const SavedStateData> loaded_;
    // A ray for castRay(), in no space; made the first time.
    dGeomID ray_ = nullptr;
    mutable std::mutex meshLock_;
    std::map<std::uint64_t, std::shared_ptr<const meshes::Mesh>> meshes_;
    // Identifies the world's saved states: a number no other world of the
    // process has.
    const std::uint64_t identity_;
};

}  // namespace quorel
