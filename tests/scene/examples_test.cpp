// Every world file of examples/scenes loads, builds and runs for a few
// simulated seconds without exploding: no record leaves a bound around the
// scene, none holds a number that is not finite.
#include <gtest/gtest.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <cmath>

#include "build.h"
#include "load.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"

using namespace quorel;

namespace {

constexpr double SECONDS = 4;
constexpr double BOUND = 20;  // metres from the origin

struct Example {
    const char* file;
    std::size_t bodies;
    std::size_t joints;
};

// GoogleTest finds this by argument type and prints the file's name for a failing case, where it
// would otherwise print the struct's raw bytes.
void PrintTo(const Example& e, std::ostream* out) {
    *out << e.file;
}

class ExampleScene : public testing::TestWithParam<Example> {};

TEST_P(ExampleScene, LoadsAndRunsWithoutExploding) {
    const Example& e = GetParam();
    const scene::LoadResult loaded = scene::loadScene(std::string(EXAMPLE_SCENES "/") + e.file);
    ASSERT_TRUE(loaded.ok) << scene::describe(loaded.error);
    EXPECT_EQ(loaded.scene.bodies.size(), e.bodies);
    EXPECT_EQ(loaded.scene.joints.size(), e.joints);
    World univers(0, 0, 0);
    std::string error;
    const auto built = scene::build(loaded.scene, univers, error);
    ASSERT_TRUE(built) << error;
    // The step is asked for after the build, which takes it from the file: at 0.01 s, 4 / 0.01
    // gives 400 steps. Rounding keeps a quotient just under a whole number from losing a step.
    const int steps = static_cast<int>(std::lround(SECONDS / univers.timeStep()));
    const std::vector<std::uint8_t> first = allRecords(*snapshotOf(univers));
    // Records are checked after each run of 50 steps; std::min shortens the last run when the
    // total is not a multiple of 50. The failure messages give the count before the run, so the
    // fault lies within the 50 steps that follow it.
    for (int done = 0; done < steps; done += 50) {
        ASSERT_TRUE(univers.step(std::min(50, steps - done)));
        const std::vector<std::uint8_t> records = allRecords(*snapshotOf(univers));
        for (std::size_t at = 0; at < records.size(); at += ELEMENT_WIRE_SIZE) {
            const element_s r = decodeElement(&records[at]);
            if (r.type == TYPE_PLAN) continue;
            // A hinge's record is placed by the first three numbers of param, the other kinds by
            // position.
            const double* p = r.type == TYPE_CHARNIERE ? r.param : r.position;
            const double distance = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
            // One coordinate that is NaN or infinite makes the distance so too, hence one test for
            // three numbers.
            ASSERT_TRUE(std::isfinite(distance))
                << "record " << at / ELEMENT_WIRE_SIZE << " after step " << done;
            ASSERT_LT(distance, BOUND) << "record " << at / ELEMENT_WIRE_SIZE << " after step " << done;
            for (double v : r.rotation) ASSERT_TRUE(std::isfinite(v));
        }
    }
    // The bytes are compared whole, so a change in one record is enough.
    EXPECT_NE(allRecords(*snapshotOf(univers)), first) << "nothing moved";
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleScene,
                         testing::Values(Example{"demo.sdf", 2, 1}, Example{"double_pendulum.sdf", 2, 2},
                                         Example{"pile.sdf", 16, 0}, Example{"dominoes.sdf", 12, 0},
                                         Example{"newtons_cradle.sdf", 5, 5}, Example{"cart.sdf", 5, 4},
                                         Example{"arm.urdf", 4, 4}, Example{"crates.sdf", 3, 0}),
                         [](const testing::TestParamInfo<Example>& info) {
                             std::string name = info.param.file;
                             // GoogleTest takes letters, digits and underscores in a case's name:
                             // demo.sdf becomes demo_sdf. The cast matters because isalnum is
                             // undefined for negative values.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
