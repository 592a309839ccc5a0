// How two colliding geometries touch: contact joints with friction and a
// little softness.
#pragma once

#include <ode/ode.h>

// Friction coefficient of every contact.
constexpr double CONTACT_FRICTION = 0.8;

// Most contact points kept between two geometries in one step.
constexpr int MAX_CONTACTS_PER_PAIR = 8;

// Adds to `group` the contact joints between geometries a and b for the next
// step of `world`. Adds none when neither has an awake body, or when their
// bodies are joined by a joint other than a contact.
void addContacts(dWorldID world, dJointGroupID group, dGeomID a, dGeomID b);
