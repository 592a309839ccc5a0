// World files written for tests and benchmarks.
#pragma once

#include <string>

namespace testsupport {

// An SDF world of `models` models on the ground plane, laid row by row on a
// square grid of pitch 1 centred on the origin, each one link of mass 1
// made of two shapes: a box of edge 0.4 resting on the ground and a sphere
// of radius 0.1 on top of it. Step 0.01 s.
std::string gridWorld(int models);

}  // namespace testsupport
