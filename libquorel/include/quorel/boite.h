// A box body.
#pragma once

#include <quorel/gd_objet.h>

// A rectangular box body, drawn and collided as a box.
class Boite : public GD_Objet {
  public:
    // A box of full edges lx, ly, lz and total mass masse, centred on the
    // origin. An edge or a mass that is not finite and positive is taken as 1
    // (traced at level 1).
    Boite(Univers& univers, float lx, float ly, float lz, float masse);
};
