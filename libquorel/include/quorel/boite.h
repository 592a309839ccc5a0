// A box body.
#pragma once

#include <quorel/gd_objet.h>

// A rectangular box body, drawn and collided as a box.
class Boite : public GD_Objet {
  public:
    // A box of full edges lx, ly, lz (metres) along the body's own axes and
    // of total mass masse (kilograms), centred on the world's origin until
    // moved (setPosition()), at rest. An edge or a mass that is not finite
    // and positive is taken as 1 (traced at level 1). May be made at any
    // time from any thread, also while the simulation runs (under the
    // universe's lock); made after the universe is gone, it takes part in
    // nothing.
    Boite(Univers& univers, float lx, float ly, float lz, float masse);
};
