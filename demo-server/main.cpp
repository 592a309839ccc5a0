// The demonstration server: two hinged cubes above a ground plane, simulated
// and served to viewers on TCP port 1500.
#include <unistd.h>

#include "arguments.h"
#include "quorel.h"

UniversSimple univers(0.0, 0.0, -9.81);

// Builds the scene, starts it and serves it; never returns while serving.
// Ends with status 1 when port 1500 cannot be listened on.
int main(int argc, char** argv) {
    if (argc > 1) debug = lowBits8(parseDecimal(argv[1]));

    Boite premiere(univers, 0.4f, 0.4f, 0.4f, 1.0f);
    dBodySetPosition(premiere.body, 0.0f, 0.0f, 0.2f);
    Boite seconde(univers, 0.4f, 0.4f, 0.4f, 1.0f);
    dBodySetPosition(seconde.body, 0.0f, 0.4f, 0.6f);
    Charniere charniere(univers, premiere, seconde);
    charniere.setAnchor(0.0f, 0.2f, 0.4f);
    charniere.setAxe(1.0f, 0.0f, 0.0f);
    Plan sol(univers, 0.0f, 0.0f, 1.0f, 0.0f);

    univers.start();
    Serveur serveur(univers, 1500, 5);
    if (!serveur.ok()) return 1;

    for (;;) pause();
}
