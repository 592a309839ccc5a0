// A universe under a given gravity.
#pragma once

#include <quorel/univers.h>

// A Univers given its gravity when made.
class UniversSimple : public Univers {
  public:
    // A universe under gravity (gx, gy, gz); safe to build before main runs.
    UniversSimple(double gx, double gy, double gz);
};
