/*
 * Makes a universe with its gravity set at construction.
 */
#include <quorel/univers_simple.h>

UniversSimple::UniversSimple(double gx, double gy, double gz) {
    setGravity(gx, gy, gz);
}
