#include <quorel/charniere.h>
#include <quorel/gd_objet.h>
#include <quorel/palette.h>
#include <quorel/univers.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "sim/ode_library.h"
#include "sim/step_control.h"
#include "trace/trace.h"

namespace {

bool finite3(float x, float y, float z) {
    return std::isfinite(x) && std::isfinite(y) && std::isfinite(z);
}

}  // namespace

Charniere::Charniere(Univers& univers, GD_Objet& a, GD_Objet& b) : univers_(&univers) {
    for (int k = 0; k < 3; ++k) couleur_[k] = HINGE_COLOUR[k];
    if (&a == &b || a.univers() != &univers || b.univers() != &univers) {
        trace(TRACE_ERRORS, "a hinge needs two different bodies of its universe; none is made");
        univers_ = nullptr;  // it takes no part in the universe
        return;
    }
    auto guard = univers_->control_->lock();
    prepareOdeThread();
    a_ = &a;
    b_ = &b;
    joint_ = dJointCreateHinge(univers_->world_, nullptr);
    dJointAttach(joint_, a.body, b.body);
    a.joints_.push_back(this);
    b.joints_.push_back(this);
    univers_->addJointLocked(this);
}

Charniere::~Charniere() {
    if (!univers_ || !joint_) return;
    auto guard = univers_->control_->lock();
    prepareOdeThread();
    univers_->removeJointLocked(this);
    for (GD_Objet* body : {a_, b_})
        if (body) body->joints_.erase(std::find(body->joints_.begin(), body->joints_.end(), this));
    dJointDestroy(joint_);
}

void Charniere::setAnchor(float x, float y, float z) {
    if (!univers_ || !joint_ || !finite3(x, y, z)) return;
    auto guard = univers_->control_->lock();
    prepareOdeThread();
    dJointSetHingeAnchor(joint_, x, y, z);
    dirty_ = true;
    univers_->changedLocked();
}

void Charniere::setAxe(float x, float y, float z) {
    if (!univers_ || !joint_ || !finite3(x, y, z)) return;
    if (x == 0 && y == 0 && z == 0) return;
    auto guard = univers_->control_->lock();
    prepareOdeThread();
    dJointSetHingeAxis(joint_, x, y, z);
    dirty_ = true;
    univers_->changedLocked();
}

void Charniere::setCouleur(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    if (!univers_ || !joint_) return;
    auto guard = univers_->control_->lock();
    couleur_[0] = r;
    couleur_[1] = g;
    couleur_[2] = b;
    dirty_ = true;
    univers_->changedLocked();
}

void Charniere::liveParams(double out[6]) const {
    dVector3 anchor, axis;
    dJointGetHingeAnchor(joint_, anchor);
    dJointGetHingeAxis(joint_, axis);
    const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double scale = length > 0 ? HINGE_DRAWN_LENGTH / length : 0.0;
    for (int k = 0; k < 3; ++k) {
        out[k] = anchor[k];
        out[3 + k] = axis[k] * scale;
    }
}

void Charniere::freezeLocked() {
    if (frozen_ || !joint_) return;
    liveParams(frozenParams_);
    frozen_ = true;
    dirty_ = true;
}

element_s Charniere::record() const {
    if (!univers_) return recordLocked();
    auto guard = univers_->control_->lock();
    return recordLocked();
}

element_s Charniere::recordLocked() const {
    element_s e{};
    e.rotation[0] = e.rotation[5] = e.rotation[10] = 1.0;
    e.type = TYPE_CHARNIERE;
    if (frozen_ || !joint_)
        for (int k = 0; k < 6; ++k) e.param[k] = frozenParams_[k];
    else
        liveParams(e.param);
    for (int k = 0; k < 3; ++k) e.couleur[k] = couleur_[k];
    return e;
}
