// A program of release 0.2, written with its names: it must still build,
// each name it uses saying what it became.
#include "quorel.h"

int main() {
    UniversSimple univers(0.0, 0.0, -9.81);
    Boite boite(univers, 0.4f, 0.4f, 0.4f, 1.0f);
    boite.setCouleur(200, 10, 10);
    Sphere boule(univers, 0.1f, 1.0f);
    Cylindre cylindre(univers, 0.1, 0.3, 1.0);
    Plan sol(univers, 0.0f, 0.0f, 1.0f, 0.0f);
    sol.setCouleur(10, 200, 10);
    Charniere charniere(univers, boite, boule);
    charniere.setCouleur(1, 2, 3);
    Fixation fixe(univers, cylindre);
    univers.advance(2);
    univers.setStep(0.005);
    univers.setStepCallback([](Univers&) {});
    Inertie inertie{1, 1, 1, 0, 0, 0};
    boule.setMasse(1.0, inertie);
    return fixe.valid() && sol.valid() ? 0 : 1;
}
