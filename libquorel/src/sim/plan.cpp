#include <quorel/palette.h>
#include <quorel/plan.h>
#include <quorel/univers.h>

#include <cmath>
#include <mutex>

#include "sim/ode_library.h"
#include "sim/step_control.h"
#include "trace/trace.h"

namespace {

bool usablePlane(const double* c) {
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(c[k])) return false;
    return c[0] != 0 || c[1] != 0 || c[2] != 0;
}

}  // namespace

Plan::Plan(Univers& univers, float a, float b, float c, float d) : univers_(&univers) {
    coefficients_[0] = a;
    coefficients_[1] = b;
    coefficients_[2] = c;
    coefficients_[3] = d;
    for (int k = 0; k < 3; ++k) couleur_[k] = GROUND_COLOUR[k];
    auto guard = univers_->control_->lock();
    prepareOdeThread();
    if (usablePlane(coefficients_))
        geom_ = dCreatePlane(univers_->space_, a, b, c, d);
    else
        trace(TRACE_ERRORS, "plane %g %g %g %g has no usable normal; it is ignored", a, b, c, d);
    if (valid() && c == 0)
        trace(TRACE_ERRORS, "plane %g %g %g %g is vertical; it collides but is not served", a, b, c, d);
    univers_->addPlaneLocked(this);
}

Plan::~Plan() {
    if (!univers_) return;
    auto guard = univers_->control_->lock();
    prepareOdeThread();
    univers_->removePlaneLocked(this);
    if (geom_) dGeomDestroy(geom_);
}

void Plan::setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (!univers_) return;
    auto guard = univers_->control_->lock();
    couleur_[0] = r;
    couleur_[1] = g;
    couleur_[2] = b;
    univers_->structureChangedLocked();
}

element_s Plan::record() const {
    if (!univers_) return recordLocked();
    auto guard = univers_->control_->lock();
    return recordLocked();
}

element_s Plan::recordLocked() const {
    element_s e{};
    e.rotation[0] = e.rotation[5] = e.rotation[10] = 1.0;
    e.type = TYPE_PLAN;
    for (int k = 0; k < 4; ++k) e.param[k] = coefficients_[k];
    for (int k = 0; k < 3; ++k) e.couleur[k] = couleur_[k];
    return e;
}
