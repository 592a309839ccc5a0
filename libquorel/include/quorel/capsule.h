// A capsule body.
#pragma once

#include <quorel/gd_objet.h>

// A capsule body: a cylinder closed by a half sphere on each end, drawn and
// collided as such. Its record is of type TYPE_CAPSULE: the radius in
// param[0], the length of the cylindrical part in param[1].
class Capsule : public GD_Objet {
  public:
    // A capsule of radius rayon whose cylindrical part is longueur long
    // (metres) along the body's own z axis (so its whole length is longueur
    // + 2 rayon), centred on the origin, of total mass masse (kilograms). A
    // size or a mass that is not finite and positive is taken as 1 (traced at
    // level 1).
    Capsule(Univers& univers, double rayon, double longueur, double masse);
};
