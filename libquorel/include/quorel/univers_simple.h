// A universe under a given gravity.
#pragma once

#include <quorel/univers.h>

// A Univers given its gravity when made.
class UniversSimple : public Univers {
  public:
    // A universe under gravity (gx, gy, gz), in metres per second squared
    // (0, 0, -9.81 for the Earth's with z up); without gravity when one of
    // them is not finite (traced at level 1). Safe to build before main
    // runs, as a global.
    UniversSimple(double gx, double gy, double gz);
};
