// The scenarios on Bullet (Debian's libbullet-dev, in double precision),
// with its defaults: the sequential impulse solver at 10 iterations, its
// sleeping, restitution and friction combined as products.
#include "engines.h"

#ifdef FIDELITY_BULLET

#include <btBulletDynamicsCommon.h>

#include <cmath>
#include <memory>
#include <vector>

namespace fidelity {

namespace {

int stepsFor(double seconds, double step) {
    return static_cast<int>(std::lround(seconds / step));
}

// Owns all that one scenario needs, as Bullet's world keeps only plain pointers. Member order
// matters: the world is built after the parts it is given, and destruction runs backwards, so
// bodies go before their motion states and shapes.
struct World {
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    std::vector<std::unique_ptr<btCollisionShape>> shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> motions;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::unique_ptr<btTypedConstraint> constraint;
    World() { world.setGravity(btVector3(0, 0, -G)); }
    ~World() {
        // The members declared after the world are freed before it, so it must let go of them
        // here. The constraint comes out first because it refers to a body.
        if (constraint) world.removeConstraint(constraint.get());
        for (auto& b : bodies) world.removeRigidBody(b.get());
    }
    // Takes ownership of the shape. A mass of 0 makes a static body, whose inertia stays zero; the
    // ground planes are added this way. The returned pointer is valid as long as this World.
    btRigidBody* add(btCollisionShape* shape, double mass, const btVector3& at) {
        shapes.emplace_back(shape);
        btVector3 inertia(0, 0, 0);
        if (mass > 0) shape->calculateLocalInertia(mass, inertia);
        btTransform t;
        t.setIdentity();
        t.setOrigin(at);
        motions.emplace_back(new btDefaultMotionState(t));
        bodies.emplace_back(new btRigidBody(mass, motions.back().get(), shape, inertia));
        world.addRigidBody(bodies.back().get());
        return bodies.back().get();
    }
    // Passing h as the fixed step as well makes each call advance one whole step. With Bullet's
    // default of 1/60 s, a call with 0.01 s could run no step at all and only interpolate.
    void step(double h) { world.stepSimulation(h, 1, h); }
};

struct Bullet : Engine {
    std::string name() const override { return "Bullet"; }
    double stopLargest(double step, double stop, double seconds) override {
        World w;
        btRigidBody* ball = w.add(new btSphereShape(BALL_RADIUS), 1, btVector3(1, 0, 0));
        // The pivot is in the ball's own frame: 1 m to the left of a ball at x = 1, so at the
        // origin. Angle 0 is the starting pose, the horizontal arm, and the limits count from
        // there.
        auto* hinge = new btHingeConstraint(*ball, btVector3(-1, 0, 0), btVector3(0, 1, 0));
        hinge->setLimit(-stop, stop);
        w.constraint.reset(hinge);
        w.world.addConstraint(hinge);
        double largest = 0;
        for (int i = 0; i < stepsFor(seconds, step); ++i) {
            w.step(step);
            largest = std::max(largest, std::fabs(static_cast<double>(hinge->getHingeAngle())));
        }
        return largest;
    }
    Swing swing(double step, double angle, double seconds) override {
        World w;
        btRigidBody* ball =
            w.add(new btSphereShape(BALL_RADIUS), 1, btVector3(std::sin(angle), 0, -std::cos(angle)));
        // The pivot is the release position negated, which puts the hinge at the origin; the ball
        // starts unrotated, so its axes match the world's.
        auto* hinge =
            new btHingeConstraint(*ball, btVector3(-std::sin(angle), 0, std::cos(angle)), btVector3(0, 1, 0));
        w.constraint.reset(hinge);
        w.world.addConstraint(hinge);
        std::vector<double> angles;
        for (int i = 0; i < stepsFor(seconds, step); ++i) {
            w.step(step);
            const btVector3 p = ball->getCenterOfMassPosition();
            // The angle from hanging, taken from the position because the hinge counts from the
            // release pose. Bullet's sleeping stays on, so a slow swing may freeze, and the angle
            // then repeats to the end of the series.
            angles.push_back(std::atan2(p.x(), -p.z()));
        }
        return swingOf(angles.data(), static_cast<int>(angles.size()), step, angle);
    }
    double bounce(double step, double mass, double e, double height) override {
        World w;
        btRigidBody* ground = w.add(new btStaticPlaneShape(btVector3(0, 0, 1), 0), 0, btVector3(0, 0, 0));
        // Restitutions are multiplied, so a ground of 1 leaves the ball's e as the combined value.
        ground->setRestitution(1);
        btRigidBody* ball =
            w.add(new btSphereShape(DROP_RADIUS), mass, btVector3(0, 0, DROP_RADIUS + height));
        ball->setRestitution(e);
        bool bounced = false;
        double top = 0;
        for (int i = 0; i < stepsFor(4 * std::sqrt(2 * height / G) + 1, step); ++i) {
            w.step(step);
            const double vz = ball->getLinearVelocity().z(),
                         z = ball->getCenterOfMassPosition().z() - DROP_RADIUS;
            // Heights count only once the ball has moved upwards; otherwise the drop height itself
            // would be taken as the top. If it never does, the result is 0.
            if (vz > 0) bounced = true;
            if (bounced) {
                top = std::max(top, z);
                if (vz < 0) break;
            }
        }
        return top / height;
    }
    double slide(double step, double mu, double speed) override {
        World w;
        btRigidBody* ground = w.add(new btStaticPlaneShape(btVector3(0, 0, 1), 0), 0, btVector3(0, 0, 0));
        // For a mu of 0.5 each body gets 0.707, and the product is 0.5 again.
        const double each = std::sqrt(mu);  // Bullet multiplies the two
        ground->setFriction(each);
        btRigidBody* box = w.add(new btBoxShape(btVector3(BOX_EDGE / 2, BOX_EDGE / 2, BOX_EDGE / 2)), 1,
                                 btVector3(0, 0, BOX_EDGE / 2));
        box->setFriction(each);
        for (int i = 0; i < stepsFor(0.2, step); ++i) w.step(step);
        const double start = box->getCenterOfMassPosition().x();
        // Setting a velocity does not wake a sleeping body, so the box is activated first in case
        // it fell asleep while settling.
        box->activate(true);
        box->setLinearVelocity(btVector3(speed, 0, 0));
        // At 2 m/s and friction 0.5 the ideal slide lasts 0.41 s over 0.41 m, so 10 s is only an
        // upper limit.
        for (int i = 0; i < stepsFor(10, step); ++i) {
            w.step(step);
            if (std::fabs(box->getLinearVelocity().x()) < 1e-6) break;
        }
        return box->getCenterOfMassPosition().x() - start;
    }
};

}  // namespace

Engine* makeBullet() {
    return new Bullet;
}

}  // namespace fidelity

#else

namespace fidelity {
// main() leaves a null engine out of its list, so Bullet then appears neither among the names nor
// in the errors.
Engine* makeBullet() {
    return nullptr;
}
}  // namespace fidelity

#endif
