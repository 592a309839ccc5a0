// Worlds with the other joints, loaded from their files, simulated and
// served by the library to the real viewer: their records reach it and it
// draws each joint where it lies, as pixels of the joint colour.
#include <quorel/palette.h>

#include "build.h"
#include "load.h"
#include "viewer_fixture.h"

using namespace quorel;

namespace viewertest {
namespace {

using testsupport::Image;
using testsupport::Rgb;

constexpr float kTheta = 0, kPhi = -30, kDistance = 8;  // the start-up camera
const Rgb kJoint = {HINGE_COLOR[0], HINGE_COLOR[1], HINGE_COLOR[2]};

Pixel at(float x, float y, float z) {
    return project(kTheta, kPhi, kDistance, x, y, z);
}

bool colourNear(const Image& image, Pixel p, Rgb c, int radius = 2) {
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int x = p.x + dx, y = p.y + dy;
            if (x >= 0 && y >= 0 && x < image.width && y < image.height &&
                testsupport::nearColour(image.at(x, y), c, 8))
                return true;
        }
    return false;
}

std::string reportAt(const Image& image, Pixel p) {
    return "pixel (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") is " +
           testsupport::describe(image.at(p.x, p.y));
}

// The gripper's fingers hang from the palm (z 0.95 to 1.05) on prismatic
// joints at x = -0.15 and 0.15 and slide to their stops 0.1 below: each
// joint's anchor then sits on its finger's top at z 0.85, its cube reaching
// up to 0.9, and its axis goes 0.5 up from there, through the palm, showing
// above it.
TEST(ViewerJoints, PrismaticFingersOfALoadedGripperAreDrawnWhereTheySlide) {
    const scene::LoadResult loaded = scene::loadScene(std::string(JOINT_FIXTURES) + "/gripper.urdf");
    ASSERT_TRUE(loaded.ok) << scene::describe(loaded.error);
    World world(0, 0, 0);
    std::string error;
    auto built = scene::build(loaded.scene, world, error);
    ASSERT_TRUE(built) << error;
    ASSERT_TRUE(world.step(2000));
    ServerOptions options;
    options.port = 0;
    options.bindAddress = "127.0.0.1";
    Server server(world, options);
    ASSERT_TRUE(server.ok()) << server.error();
    ASSERT_TRUE(world.start());
    auto run = testsupport::ViewerRun::connected(server.port());
    ASSERT_TRUE(run) << "the viewer did not come up";
    struct Probe {
        const char* what;
        Pixel p;
    } probes[] = {
        {"left axis above the palm", at(-0.15f, 0, 1.2f)},
        {"right axis above the palm", at(0.15f, 0, 1.2f)},
        {"left anchor cube over the finger", at(-0.15f, 0, 0.88f)},
        {"right anchor cube over the finger", at(0.15f, 0, 0.88f)},
    };
    const Image image = run->waitForPicture(
        [&](const Image& i) {
            for (const Probe& p : probes)
                if (!colourNear(i, p.p, kJoint)) return false;
            return true;
        },
        kWindowSize, kWindowSize, kDeadline);
    ASSERT_EQ(image.width, kWindowSize);
    for (const Probe& p : probes)
        EXPECT_TRUE(colourNear(image, p.p, kJoint)) << p.what << ": " << reportAt(image, p.p);
    // Beside the axes, and above their ends, no joint is drawn.
    for (Pixel p : {at(0, 0, 1.2f), at(0.15f, 0, 1.45f)})
        EXPECT_FALSE(colourNear(image, p, kJoint, 0)) << reportAt(image, p);
}

// Records of each joint code, served as they are: a cube on the anchor (the
// record's position) and a line along each axis that is not zero.
TEST(ViewerJoints, EachJointCodeIsACubeOnItsAnchorAndALineAlongEachAxis) {
    const Rgb colour = {255, 0, 255};
    auto server = testsupport::ScriptedServer::start();
    ASSERT_TRUE(server);
    const double ball[3] = {-1.5, 0, 0.5}, slider[3] = {-0.5, 0, 0.5}, cardan[3] = {0.5, 0, 0.5},
                 wheel[3] = {1.5, 0, 0.5};
    using testsupport::makeElement;
    testsupport::ScriptedServer::Reply reply;
    reply.bytes = testsupport::replyBytes({
        makeElement(TYPE_ROTULE, ball, {0, 0, 0, 0, 0, 0}, colour.r, colour.g, colour.b),
        makeElement(TYPE_GLISSIERE, slider, {0, 0, 0.5, 0, 0, 0}, colour.r, colour.g, colour.b),
        makeElement(TYPE_CARDAN, cardan, {0, 0, 0.5, 0.4, 0, 0}, colour.r, colour.g, colour.b),
        makeElement(TYPE_CHARNIERE2, wheel, {0, 0, 0.5, 0, -0.4, 0}, colour.r, colour.g, colour.b),
    });
    server->setDefaultReply(reply);
    auto run = testsupport::ViewerRun::connected(server->port());
    ASSERT_TRUE(run) << "the viewer did not come up";
    struct Probe {
        const char* what;
        Pixel p;
        bool drawn;
    } probes[] = {
        {"ball's cube", at(-1.5f, 0, 0.5f), true},
        {"above the ball: it has no axis", at(-1.5f, 0, 0.8f), false},
        {"slider's cube", at(-0.5f, 0, 0.5f), true},
        {"slider's axis", at(-0.5f, 0, 0.85f), true},
        {"universal's first axis", at(0.5f, 0, 0.85f), true},
        {"universal's second axis", at(0.8f, 0, 0.5f), true},
        {"revolute2's first axis", at(1.5f, 0, 0.85f), true},
        {"past the revolute2's first axis", at(1.5f, 0, 1.15f), false},
    };
    const Image image =
        run->waitForPicture([&](const Image& i) { return colourNear(i, at(-0.5f, 0, 0.85f), colour); },
                            kWindowSize, kWindowSize, kDeadline);
    ASSERT_EQ(image.width, kWindowSize);
    for (const Probe& p : probes)
        EXPECT_EQ(colourNear(image, p.p, colour), p.drawn) << p.what << ": " << reportAt(image, p.p);
}

}  // namespace
}  // namespace viewertest
