#include <quorel/gd_objet.h>
#include <quorel/palette.h>
#include <quorel/univers.h>

#include <cmath>
#include <mutex>

#include "sim/ode_library.h"
#include "sim/step_control.h"

GD_Objet::GD_Objet(Univers& univers) : univers_(&univers) {}

void GD_Objet::create(const Shape& shape, const dMass& mass,
                      const std::function<dGeomID(dSpaceID)>& makeGeom) {
    auto guard = univers_->control_->lock();
    prepareOdeThread();
    shape_ = shape;
    body = dBodyCreate(univers_->world_);
    dBodySetMass(body, &mass);
    geom_ = makeGeom(univers_->space_);
    dGeomSetBody(geom_, body);
    const std::uint8_t* c = PALETTE[univers_->bodiesMade_++ % PALETTE_SIZE];
    for (int k = 0; k < 3; ++k) couleur_[k] = c[k];
    univers_->addBodyLocked(this);
}

GD_Objet::~GD_Objet() {
    if (!univers_) return;
    auto guard = univers_->control_->lock();
    prepareOdeThread();
    univers_->removeBodyLocked(this);
    if (geom_) dGeomDestroy(geom_);
    if (body) dBodyDestroy(body);
}

void GD_Objet::setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (!univers_) return;
    auto guard = univers_->control_->lock();
    couleur_[0] = r;
    couleur_[1] = g;
    couleur_[2] = b;
    dirty_ = true;
    univers_->changedLocked();
}

void GD_Objet::setPosition(double x, double y, double z) {
    if (!univers_ || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return;
    auto guard = univers_->control_->lock();
    prepareOdeThread();
    dBodySetPosition(body, x, y, z);
    dBodyEnable(body);
    dirty_ = true;
    univers_->changedLocked();
}

element_s GD_Objet::record() const {
    if (!univers_) return *detached_;
    auto guard = univers_->control_->lock();
    return recordLocked();
}

element_s GD_Objet::recordLocked() const {
    if (!body) return *detached_;
    element_s e{};
    const dReal* p = dBodyGetPosition(body);
    const dReal* r = dBodyGetRotation(body);
    for (int k = 0; k < 3; ++k) e.position[k] = p[k];
    for (int k = 0; k < 12; ++k) e.rotation[k] = r[k];
    e.type = shape_.type;
    for (int k = 0; k < 6; ++k) e.param[k] = shape_.param[k];
    for (int k = 0; k < 3; ++k) e.couleur[k] = couleur_[k];
    return e;
}
