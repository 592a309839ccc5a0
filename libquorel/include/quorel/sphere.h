// A sphere body.
#pragma once

#include <quorel/gd_objet.h>

// A sphere body, drawn and collided as a sphere.
class Sphere : public GD_Objet {
  public:
    // A sphere of radius rayon and total mass masse, centred on the origin.
    // A radius or a mass that is not finite and positive is taken as 1
    // (traced at level 1).
    Sphere(Univers& univers, float rayon, float masse);
};
