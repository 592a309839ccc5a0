// A sphere body.
#pragma once

#include <quorel/gd_objet.h>

// A sphere body, drawn and collided as a sphere.
class Sphere : public GD_Objet {
  public:
    // A sphere of radius rayon (metres) and total mass masse (kilograms),
    // centred on the world's origin until moved (setPosition()), at rest. A
    // radius or a mass that is not finite and positive is taken as 1 (traced
    // at level 1). May be made at any time from any thread, as a Boite.
    Sphere(Univers& univers, float rayon, float masse);
};
