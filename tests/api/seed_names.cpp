// The seed's program's calls, as it makes them: they build without a single
// warning (the target is built with the project's warnings as errors).
#include "quorel.h"

UniversSimple univers(0.0, 0.0, -9.81);

int main(int argc, char**) {
    if (argc > 1) debug = 3;
    Boite premiere(univers, 0.4f, 0.4f, 0.4f, 1.0f);
    dBodySetPosition(premiere.body, 0.0f, 0.0f, 0.2f);
    Boite seconde(univers, 0.4f, 0.4f, 0.4f, 1.0f);
    dBodySetPosition(seconde.body, 0.0f, 0.4f, 0.6f);
    Charniere charniere(univers, premiere, seconde);
    charniere.setAnchor(0.0f, 0.2f, 0.4f);
    charniere.setAxe(1.0f, 0.0f, 0.0f);
    Plan sol(univers, 0.0f, 0.0f, 1.0f, 0.0f);
    univers.start();
    Serveur serveur(univers, 0, 5);
    return serveur.ok() ? 0 : 1;
}
