// The demo scene written as a world file (examples/scenes/demo.sdf) gives,
// step by step, the very records of the scene demo-server builds: the file
// carries demo-server's own numbers, and the mapping adds nothing.
#include <gtest/gtest.h>
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <functional>

#include "build.h"
#include "load.h"
#include "scenes.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"

using namespace quorel;

namespace {

constexpr int STEPS = 300;  // three seconds: the upper cube falls, swings and settles

// Every record of each of the first STEPS steps of a universe that `make`
// fills. Universes are run one after the other: ODE's random generator,
// which each new universe seeds, is shared by the process.
std::vector<std::vector<std::uint8_t>> run(const std::function<std::shared_ptr<void>(World&)>& make) {
    World univers(0.0, 0.0, -9.81);
    const std::shared_ptr<void> objects = make(univers);
    std::vector<std::vector<std::uint8_t>> steps;
    if (!objects) return steps;
    steps.push_back(allRecords(*snapshotOf(univers)));
    for (int i = 0; i < STEPS && univers.step(1); ++i) steps.push_back(allRecords(*snapshotOf(univers)));
    return steps;
}

TEST(DemoScene, TheWorldFileGivesDemoServersRecordsStepByStep) {
    const scene::LoadResult loaded = scene::loadScene(EXAMPLE_SCENES "/demo.sdf");
    ASSERT_TRUE(loaded.ok) << scene::describe(loaded.error);
    std::string error;
    const auto fromFile =
        run([&](World& u) -> std::shared_ptr<void> { return scene::build(loaded.scene, u, error); });
    ASSERT_EQ(error, "");
    const auto demo =
        run([](World& u) { return std::make_shared<testsupport::Scene>(testsupport::buildDemoScene(u)); });
    ASSERT_EQ(fromFile.size(), static_cast<std::size_t>(STEPS + 1));
    ASSERT_EQ(demo.size(), fromFile.size());
    for (int step = 0; step <= STEPS; ++step) {
        SCOPED_TRACE(step);
        ASSERT_EQ(fromFile[step].size(), 4 * ELEMENT_WIRE_SIZE);  // plane, two cubes, hinge
        ASSERT_EQ(fromFile[step], demo[step]);
    }
    // And the cubes did move: the comparison is not of two still scenes.
    EXPECT_NE(fromFile.front(), fromFile.back());
}

}  // namespace
