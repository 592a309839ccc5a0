/*
 * Builds an SDF world as one string: a fixed head with a static ground plane, a model for each
 * grid cell, then the closing tags.
 */
#include "worlds.h"

#include <cmath>
#include <cstdio>

namespace testsupport {

std::string gridWorld(int models) {
    std::string out =
        "<?xml version=\"1.0\"?>\n<sdf version=\"1.9\">\n<world name=\"grid\">\n"
        "<physics name=\"p\" type=\"ode\"><max_step_size>0.01</max_step_size></physics>\n"
        "<model name=\"ground\"><static>true</static><link name=\"l\"><collision name=\"c\"><geometry><plane>"
        "<normal>0 0 1</normal></plane></geometry></collision></link></model>\n";
    // Rounded up so that the square holds them: 10 models give 4 columns. With 0 models this is 0,
    // but the loop that divides by it does not run.
    const int columns = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(models))));
    char model[640];
    for (int i = 0; i < models; ++i) {
        // With 4 columns, model 5 is in column 1 of row 1, so x and y are both 1 - 1.5 = -0.5.
        const double x = (i % columns) - 0.5 * (columns - 1), y = (i / columns) - 0.5 * (columns - 1);
        std::snprintf(
            model, sizeof model,
            "<model name=\"m%d\"><pose>%g %g 0.2 0 0 0</pose><link name=\"l\"><inertial><mass>1</mass>"
            "</inertial><collision name=\"box\"><geometry><box><size>0.4 0.4 0.4</size></box></geometry>"
            "</collision><collision name=\"ball\"><pose>0 0 0.3 0 0 0</pose><geometry><sphere><radius>0.1"
            "</radius></sphere></geometry></collision></link></model>\n",
            i, x, y);
        out += model;
    }
    return out + "</world>\n</sdf>\n";
}

}  // namespace testsupport
