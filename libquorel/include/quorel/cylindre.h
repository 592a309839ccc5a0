// A cylinder body.
#pragma once

#include <quorel/gd_objet.h>

// A solid cylinder body, drawn and collided as a cylinder. Its record is of
// type TYPE_CYLINDRE: the radius in param[0], the length in param[1].
class Cylindre : public GD_Objet {
  public:
    // A cylinder of radius rayon and length longueur (metres) along the
    // body's own z axis, centred on the origin, of total mass masse
    // (kilograms). A size or a mass that is not finite and positive is taken
    // as 1 (traced at level 1).
    Cylindre(Univers& univers, double rayon, double longueur, double masse);
};
