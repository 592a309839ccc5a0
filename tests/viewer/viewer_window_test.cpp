// The viewer's window as a user sees it: pictures read back as pixels, the
// mouse and keys driven through the X server.
#include "viewer_fixture.h"

using namespace quorel;

namespace viewertest {
namespace {

using testsupport::Image;
using testsupport::Rgb;

// These three values must match the camera the viewer starts with, because at() computes every
// expected pixel from them. LeftDragOrbitsAndRightDragMovesAway checks that match against the
// first request the server receives.
constexpr float kTheta = 0, kPhi = -30, kDistance = 8;  // the start-up camera

// The solid colours differ clearly from each other and from black, so that a probe can tell a
// solid from its neighbour and from its outline.
const Rgb kGround = {80, 160, 80}, kBox = {220, 30, 30}, kBall = {240, 220, 0}, kHinge = {255, 0, 255};
// Black is the outline colour looked for by outlinedAlong; red, green and blue are the world's x,
// y and z axes.
const Rgb kBlack = {0, 0, 0}, kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255};

// Each centre height is half the solid's size, so both stand on the ground plane at z 0: the box
// is 0.4 high with its centre at 0.2, the ball has radius 0.4 and its centre at 0.4.
const double kBoxAt[3] = {-1.2, 0, 0.2};
const double kBallAt[3] = {1.2, 0, 0.4};
const double kOrigin[3] = {0, 0, 0};
constexpr double kBallRadius = 0.4;
// The hinge's anchor, away from the box and the ball. The axis runs 0.8 along x from here, so the
// probe at x 0.4 lies halfway along it.
const double kAnchor[3] = {0, 1.2, 0.4};
const double kAxis[3] = {0.8, 0, 0};

// The hinge record keeps its position at the origin and carries the anchor and the axis in its six
// values, unlike the solids, which are placed by their position. Moving a solid or changing its
// size here also moves the probe points written out in the tests below.
std::vector<element_s> demoScene() {
    using testsupport::makeElement;
    return {
        makeElement(TYPE_PLAN, kOrigin, {0, 0, 1, 0}, kGround.r, kGround.g, kGround.b),
        makeElement(TYPE_BOITE, kBoxAt, {0.4, 0.4, 0.4}, kBox.r, kBox.g, kBox.b),
        makeElement(TYPE_SPHERE, kBallAt, {kBallRadius}, kBall.r, kBall.g, kBall.b),
        makeElement(TYPE_CHARNIERE, kOrigin,
                    {kAnchor[0], kAnchor[1], kAnchor[2], kAxis[0], kAxis[1], kAxis[2]}, kHinge.r, kHinge.g,
                    kHinge.b),
        makeElement(99, kOrigin, {5, 5, 5, 5, 5, 5}, 0, 0, 0),  // an unknown type draws nothing
    };
}

// Valid only for the start-up camera and a 600 x 600 window; after a drag, call project() with the
// new camera instead. One world unit across the view covers 600 / depth pixels: at eye depth 8, x
// = 0.4 gives ndc 0.1 and column 330, which is 30 pixels right of the middle.
Pixel at(float x, float y, float z) {
    return project(kTheta, kPhi, kDistance, x, y, z);
}

// True when some pixel within radius of p has colour c.
bool colourNear(const Image& image, Pixel p, Rgb c, int radius = 1) {
    // The default radius of 1 searches a 3 x 3 square. Thin lines need this, since rounding can
    // put them one pixel away from the projected point.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            const int x = p.x + dx, y = p.y + dy;
            // Neighbours outside the picture are skipped, so a point at the border is judged by
            // the pixels that exist.
            if (x >= 0 && y >= 0 && x < image.width && y < image.height &&
                testsupport::nearColour(image.at(x, y), c))
                return true;
        }
    return false;
}

// Tests a single pixel, for points well inside a filled area. There is no bounds check, so p must
// lie within the picture.
bool colourAt(const Image& image, Pixel p, Rgb c) {
    return testsupport::nearColour(image.at(p.x, p.y), c);
}

// Walking from p in steps of (dx, dy) across the edge of a region of colour
// inside: true when the first pixels that are not inside hold black before
// any other colour (the outline on the silhouette).
bool outlinedAlong(const Image& image, Pixel p, int dx, int dy, Rgb inside) {
    // First leave the region: from the centre of a box 0.4 wide at eye depth 8 that takes about 15
    // steps sideways. The starting pixel should already have the inside colour, otherwise the walk
    // ends at once and the outline is sought around p itself.
    int x = p.x, y = p.y;
    while (x > 0 && y > 0 && x < image.width - 1 && y < image.height - 1 &&
           testsupport::nearColour(image.at(x, y), inside)) {
        x += dx;
        y += dy;
    }
    // The outline must show within three pixels of the edge. Black is tested first; a pixel within
    // the wider tolerance of 40 of the inside colour is taken as a shaded or blended edge and the
    // walk goes on; anything else means that the background came before an outline.
    for (int step = 0; step < 3; ++step, x += dx, y += dy) {
        const Rgb c = image.at(x, y);
        if (testsupport::nearColour(c, kBlack, 40)) return true;
        if (!testsupport::nearColour(c, inside, 40)) return false;  // neither the solid nor its outline
    }
    return false;
}

std::string reportAt(const Image& image, Pixel p) {
    return "pixel (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") is " +
           testsupport::describe(image.at(p.x, p.y));
}

// Adds a fixed scene to the shared fixture. Tests call serveScene before startConnected, so that
// the scene is in place before the viewer's first request.
class ViewerWindowTest : public ViewerTest {
  protected:
    void serveScene(const std::vector<element_s>& elements) {
        testsupport::ScriptedServer::Reply r;
        r.bytes = testsupport::replyBytes(elements);
        server->setDefaultReply(r);
    }
};

// No scene is served here, so whatever is not sky comes from the viewer itself.
TEST_F(ViewerWindowTest, EmptySceneShowsSkyAndAxes) {
    startConnected();
    // The points lie 0.2 along each axis, short of its end at 0.3, and are probed with colourNear
    // because the axes are thin lines.
    const Pixel x = at(0.2f, 0, 0), y = at(0, 0.2f, 0), z = at(0, 0, 0.2f);
    const Image image = waitForPicture([&](const Image& i) {
        return colourAt(i, {5, 5}, testsupport::SKY) && colourNear(i, x, kRed) && colourNear(i, y, kGreen) &&
               colourNear(i, z, kBlue);
    });
    // waitForPicture also returns when its deadline passes, with whatever picture it has last.
    // Checking the size here stops the test before pixels are read from a picture of another size.
    ASSERT_EQ(image.width, kWindowSize);
    EXPECT_TRUE(colourAt(image, {5, 5}, testsupport::SKY)) << reportAt(image, {5, 5});
    EXPECT_TRUE(colourAt(image, {594, 594}, testsupport::SKY)) << reportAt(image, {594, 594});
    EXPECT_TRUE(colourAt(image, {300, 150}, testsupport::SKY)) << reportAt(image, {300, 150});
    EXPECT_TRUE(colourNear(image, x, kRed)) << reportAt(image, x);
    EXPECT_TRUE(colourNear(image, y, kGreen)) << reportAt(image, y);
    EXPECT_TRUE(colourNear(image, z, kBlue)) << reportAt(image, z);
    // The axes stop at 0.3.
    const Pixel beyond = at(0.45f, 0, 0);
    EXPECT_TRUE(colourAt(image, beyond, testsupport::SKY)) << reportAt(image, beyond);
}

TEST_F(ViewerWindowTest, SceneElementsAppearWhereTheyLie) {
    serveScene(demoScene());
    startConnected();
    const Pixel box = at(-1.2f, 0, 0.2f), ball = at(1.2f, 0, 0.4f);
    const Pixel hingeLine = at(0.4f, 1.2f, 0.4f), hingeCube = at(0, 1.2f, 0.4f);
    const Pixel ground = at(2.5f, -2.5f, 0), farGround = at(0, 3.5f, 0);
    // Seeing the box is enough to stop waiting, since all the elements come in the same reply.
    const Image image = waitForPicture([&](const Image& i) { return colourAt(i, box, kBox); });
    ASSERT_EQ(image.width, kWindowSize);

    EXPECT_TRUE(colourAt(image, {300, 5}, testsupport::SKY)) << reportAt(image, {300, 5});
    EXPECT_TRUE(colourAt(image, ground, kGround)) << reportAt(image, ground);
    EXPECT_TRUE(colourAt(image, farGround, kGround)) << reportAt(image, farGround);
    EXPECT_TRUE(colourAt(image, box, kBox)) << reportAt(image, box);
    EXPECT_TRUE(colourAt(image, ball, kBall)) << reportAt(image, ball);
    // The axis is a thin line and gets a pixel of slack; the cube on the anchor is wide enough to
    // be tested at its exact centre.
    EXPECT_TRUE(colourNear(image, hingeLine, kHinge)) << reportAt(image, hingeLine);
    EXPECT_TRUE(colourAt(image, hingeCube, kHinge)) << reportAt(image, hingeCube);
    // Only the vertical axis rises above the ground.
    const Pixel zAxis = at(0, 0, 0.2f);
    EXPECT_TRUE(colourNear(image, zAxis, kBlue)) << reportAt(image, zAxis);

    // The box is 0.4 wide: inside at 0.15 from its centre, ground at 0.3.
    const Pixel boxInside = at(-1.2f + 0.15f, 0, 0.2f), boxOutside = at(-1.2f + 0.3f, 0, 0.2f);
    EXPECT_TRUE(colourAt(image, boxInside, kBox)) << reportAt(image, boxInside);
    EXPECT_TRUE(colourAt(image, boxOutside, kGround)) << reportAt(image, boxOutside);
    // The ball's radius, across the line of sight.
    const Pixel ballInside = at(1.2f + 0.3f, 0, 0.4f), ballOutside = at(1.2f + 0.5f, 0, 0.4f);
    // Offsets 0.3 and 0.5 bracket the radius of 0.4. At eye depth 8 each is 7.5 pixels from the
    // edge, which keeps both probes clear of the black outline.
    EXPECT_TRUE(colourAt(image, ballInside, kBall)) << reportAt(image, ballInside);
    EXPECT_TRUE(colourAt(image, ballOutside, kGround)) << reportAt(image, ballOutside);

    // Black outlines on the box's silhouette: left, right and top edges.
    EXPECT_TRUE(outlinedAlong(image, box, -1, 0, kBox)) << "left edge of the box";
    EXPECT_TRUE(outlinedAlong(image, box, 1, 0, kBox)) << "right edge of the box";
    EXPECT_TRUE(outlinedAlong(image, box, 0, -1, kBox)) << "top edge of the box";
}

// A cylinder lying along x (its own z turned onto the world's x) and a
// capsule standing along z, with the records' radius and length.
TEST_F(ViewerWindowTest, CylindersAndCapsulesAreOutlinedSolidsOfTheirRadiusAndLength) {
    const Rgb kCylinder = {30, 120, 220}, kCapsule = {250, 140, 20};
    // The cylinder's centre is one radius above the ground, so it lies on it. The capsule's length
    // of 0.8 leaves out its half spheres: it spans z 0.8 ± (0.4 + 0.3), from 0.1 to 1.5.
    const double cylinderAt[3] = {-1.2, 0, 0.3}, capsuleAt[3] = {1.2, 0, 0.8};
    element_s cylinder = testsupport::makeElement(TYPE_CYLINDRE, cylinderAt, {0.3, 1.2}, kCylinder.r,
                                                  kCylinder.g, kCylinder.b);
    // Three rows of four, the fourth entry of each being padding. The columns show where the local
    // axes go: x to -z, y to itself, z to +x. It is copied in afterwards because makeElement is
    // given no rotation.
    const double ontoX[12] = {0, 0, 1, 0, 0, 1, 0, 0, -1, 0, 0, 0};
    std::copy(ontoX, ontoX + 12, cylinder.rotation);
    serveScene({
        testsupport::makeElement(TYPE_PLAN, kOrigin, {0, 0, 1, 0}, kGround.r, kGround.g, kGround.b),
        cylinder,
        testsupport::makeElement(TYPE_CAPSULE, capsuleAt, {0.3, 0.8}, kCapsule.r, kCapsule.g, kCapsule.b),
    });
    startConnected();
    const Pixel cylinderCentre = at(-1.2f, 0, 0.3f), capsuleCentre = at(1.2f, 0, 0.8f);
    const Image image = waitForPicture([&](const Image& i) {
        return colourAt(i, cylinderCentre, kCylinder) && colourAt(i, capsuleCentre, kCapsule);
    });
    ASSERT_EQ(image.width, kWindowSize);
    // With inside false, only the absence of the solid's own colour is required; what lies behind
    // it does not matter.
    struct Probe {
        const char* what;
        Pixel p;
        bool inside;
        Rgb colour;
    } probes[] = {
        {"cylinder centre", cylinderCentre, true, kCylinder},
        {"cylinder, near its +x end", at(-1.2f + 0.5f, 0, 0.3f), true, kCylinder},
        {"cylinder, near its -x end", at(-1.2f - 0.5f, 0, 0.3f), true, kCylinder},
        {"past the cylinder's flat end", at(-1.2f + 0.75f, 0, 0.3f), false, kCylinder},
        {"capsule centre", capsuleCentre, true, kCapsule},
        {"capsule's upper half sphere, past its cylinder", at(1.2f, 0, 0.8f + 0.4f + 0.2f), true, kCapsule},
        {"above the capsule", at(1.2f, 0, 0.8f + 0.4f + 0.6f), false, kCapsule},
        {"beside the capsule", at(1.2f + 0.45f, 0, 0.8f), false, kCapsule},
    };
    // The cylinder's half length is 0.6, so 0.5 is inside and 0.75 is outside; round ends of
    // radius 0.3 would reach 0.9 and fail the latter. On the capsule, z 1.4 is beyond the straight
    // part, which ends at 1.2, but below the top at 1.5, so it is coloured only if the half sphere
    // is drawn.
    for (const Probe& probe : probes) {
        SCOPED_TRACE(probe.what);
        EXPECT_EQ(colourAt(image, probe.p, probe.colour), probe.inside) << reportAt(image, probe.p);
    }
    EXPECT_TRUE(outlinedAlong(image, cylinderCentre, 1, 0, kCylinder)) << "the cylinder's +x end";
    EXPECT_TRUE(outlinedAlong(image, cylinderCentre, -1, 0, kCylinder)) << "the cylinder's -x end";
    EXPECT_TRUE(outlinedAlong(image, capsuleCentre, 1, 0, kCapsule)) << "the capsule's right side";
    EXPECT_TRUE(outlinedAlong(image, capsuleCentre, -1, 0, kCapsule)) << "the capsule's left side";
}

TEST_F(ViewerWindowTest, LeftDragOrbitsAndRightDragMovesAway) {
    serveScene(demoScene());
    startConnected();
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    EXPECT_TRUE(testsupport::samePlanes(server->requests()[0], testsupport::cameraRequest(0, -30, 8)));

    // 40 pixels right and 10 down: theta 40, phi -20.
    std::size_t from = server->requestCount();
    // The request count is taken before the drag, so that only later requests are searched.
    // Waiting for a match, not checking the next request, allows for requests sent with the old
    // camera or partway through the drag.
    ASSERT_TRUE(testsupport::dragInWindow(xvfb->display(), window, 1, 300, 300, 340, 310));
    const frustum_s orbit = testsupport::cameraRequest(40, -20, 8);
    EXPECT_TRUE(server->waitForRequest(
        from, [&](const frustum_s& f) { return testsupport::samePlanes(f, orbit); }, kDeadline));

    // 55 pixels down with the right button: 5.5 units farther.
    from = server->requestCount();
    // The pointer also moves 50 pixels sideways, yet the expected theta stays 40: with this button
    // only the vertical movement counts, at 0.1 unit a pixel, so 8 + 5.5 = 13.5.
    ASSERT_TRUE(testsupport::dragInWindow(xvfb->display(), window, 3, 200, 100, 250, 155));
    const frustum_s away = testsupport::cameraRequest(40, -20, 13.5f);
    EXPECT_TRUE(server->waitForRequest(
        from, [&](const frustum_s& f) { return testsupport::samePlanes(f, away); }, kDeadline));

    // The picture follows the same camera.
    const Pixel box = project(40, -20, 13.5f, -1.2f, 0, 0.2f);
    const Image image = waitForPicture([&](const Image& i) { return colourAt(i, box, kBox); });
    ASSERT_EQ(image.width, kWindowSize);
    EXPECT_TRUE(colourAt(image, box, kBox)) << reportAt(image, box);
}

TEST_F(ViewerWindowTest, ResizingStretchesTheSameViewVolume) {
    serveScene(demoScene());
    startConnected();
    const Pixel box = at(-1.2f, 0, 0.2f), ball = at(1.2f, 0, 0.4f);
    ASSERT_TRUE(testsupport::xdotool(xvfb->display(), {"windowsize", std::to_string(window), "600", "300"}));
    // Half the height: every point moves to half its row.
    const Pixel squashedBox = {box.x, box.y / 2}, squashedBall = {ball.x, ball.y / 2};
    // The expected size is passed so that pictures taken before the resize are rejected before the
    // check reads them. Columns stay as they were because the width is still 600.
    const Image image = waitForPicture(
        [&](const Image& i) { return colourAt(i, squashedBox, kBox) && colourAt(i, squashedBall, kBall); },
        kWindowSize, kWindowSize / 2);
    ASSERT_EQ(image.height, kWindowSize / 2);
    EXPECT_TRUE(colourAt(image, squashedBox, kBox)) << reportAt(image, squashedBox);
    EXPECT_TRUE(colourAt(image, squashedBall, kBall)) << reportAt(image, squashedBall);
    EXPECT_TRUE(colourAt(image, {300, 2}, testsupport::SKY)) << reportAt(image, {300, 2});
    // The requests keep the same volume.
    const std::size_t from = server->requestCount();
    // The count serves as the index of the next request, so requests()[from] exists only once from
    // + 1 have arrived.
    ASSERT_TRUE(server->waitForRequests(from + 1, kDeadline));
    EXPECT_TRUE(testsupport::samePlanes(server->requests()[from], testsupport::cameraRequest(0, -30, 8)));
}

TEST_F(ViewerWindowTest, OtherKeysOnlyRedrawAndEscapeEndsWithStatusZero) {
    startConnected();
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    ASSERT_TRUE(testsupport::keyInWindow(xvfb->display(), window, "a"));
    ASSERT_TRUE(testsupport::keyInWindow(xvfb->display(), window, "q"));
    const std::size_t before = server->requestCount();
    // Two further requests after the keys show that the viewer is still working, not merely that
    // its process has yet to end.
    ASSERT_TRUE(server->waitForRequests(before + 2, kDeadline));
    EXPECT_TRUE(viewer->running());
    ASSERT_TRUE(testsupport::keyInWindow(xvfb->display(), window, "Escape"));
    // exitStatus gives -1 on a timeout and 128 plus the signal number for a killed process, so 0
    // means that the viewer exited by itself.
    EXPECT_EQ(exitStatus(), 0) << viewer->errorOutput();
}

TEST_F(ViewerWindowTest, ClosingTheWindowEndsWithStatusZero) {
    serveScene(demoScene());
    startConnected();
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    ASSERT_TRUE(testsupport::sendDeleteWindow(xvfb->display(), window));
    EXPECT_EQ(exitStatus(), 0) << viewer->errorOutput();
}

TEST_F(ViewerWindowTest, ClosingTheWindowWhileTheServerStallsEndsWithStatusZero) {
    testsupport::ScriptedServer::Reply stall;
    stall.stall = true;
    // Queued before the viewer starts, so that its very first request meets the stall. The stall
    // is never released here: the viewer has to end without getting its answer.
    server->queueReply(stall);
    startConnected();
    ASSERT_TRUE(server->waitForStall(kDeadline));
    ASSERT_TRUE(testsupport::sendDeleteWindow(xvfb->display(), window));
    EXPECT_EQ(exitStatus(), 0) << viewer->errorOutput();
}

TEST_F(ViewerWindowTest, ClosingTheWindowWhileReconnectingEndsWithStatusZero) {
    startConnected();
    ASSERT_TRUE(server->waitForRequests(1, kDeadline));
    server.reset();  // gone for good: the viewer keeps trying
    // Closing must wait for this message; otherwise the window could close while the viewer still
    // believes it is connected, which is the ordinary case tested above.
    ASSERT_TRUE(viewer->waitForOutput("Connexion perdue\n", kDeadline)) << viewer->output();
    ASSERT_TRUE(testsupport::sendDeleteWindow(xvfb->display(), window));
    EXPECT_EQ(exitStatus(), 0) << viewer->errorOutput();
    // No second connection message may follow the loss, which confirms that the window was closed
    // while the viewer was still without a server.
    EXPECT_EQ(viewer->output().find("Connexion perdue\n" + kConnected), std::string::npos);
}

TEST_F(ViewerWindowTest, WindowStaysLiveWhileTheServerStalls) {
    serveScene(demoScene());
    testsupport::ScriptedServer::Reply stall;
    stall.stall = true;
    // Order matters: the first request gets the scene and the second one stalls, so the viewer
    // already holds a list when the answers stop.
    server->queueReply(testsupport::ScriptedServer::Reply{testsupport::replyBytes(demoScene())});
    server->queueReply(stall);
    startConnected();
    ASSERT_TRUE(server->waitForStall(kDeadline));
    // The last list stays on screen and the camera still turns over it.
    ASSERT_TRUE(testsupport::dragInWindow(xvfb->display(), window, 1, 300, 300, 390, 300));
    // A drag of 90 pixels turns theta from 0 to 90. Finding the box at its new place proves that
    // the old list was redrawn with the new camera, as a frozen picture would still show it at the
    // old one.
    const Pixel box = project(90, -30, 8, -1.2f, 0, 0.2f);
    const Image image = waitForPicture([&](const Image& i) { return colourAt(i, box, kBox); });
    ASSERT_EQ(image.width, kWindowSize);
    EXPECT_TRUE(colourAt(image, box, kBox)) << reportAt(image, box);
    // Released only after the pixel checks, so that the stall lasts through all of them.
    server->release();
}

}  // namespace
}  // namespace viewertest
