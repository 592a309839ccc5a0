// A pile of boxes stepped by plain ODE calls, without libquorel: the
// reference for the library's stepping overhead. It makes the same world as
// a World with testsupport::buildPile (same creation order, world settings,
// collision space, solver, step and contact parameters), so that both run the
// same steps to the same state.
#pragma once

#include <ode/ode.h>

#include <vector>

namespace bench {

class BarePile {
  public:
    // Initialises ODE, seeds its random generator as a universe does, and
    // builds the ground plane and `count` boxes of edge `edge`; with
    // `autoDisable`, ODE's own sleeping is on (its defaults), else bodies
    // never sleep.
    BarePile(int count, float edge, bool autoDisable = false);

    // Frees the world and closes ODE.
    ~BarePile();

    BarePile(const BarePile&) = delete;
    BarePile& operator=(const BarePile&) = delete;

    // Runs `steps` steps of `seconds` each: collide, quick step, empty the
    // contacts.
    void step(int steps, double seconds);

    // The bodies, in creation order.
    const std::vector<dBodyID>& bodies() const { return bodies_; }

  private:
    static void nearCallback(void* data, dGeomID a, dGeomID b);

    dWorldID world_ = nullptr;
    dSpaceID space_ = nullptr;
    dJointGroupID contacts_ = nullptr;
    std::vector<dBodyID> bodies_;
    double step_ = 0;  // of the steps being run, for the contacts' softness
};

}  // namespace bench
