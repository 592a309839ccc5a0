// The picture batches draw is the one the elements drawn one by one give.
// Each scene of the table is shown twice by the real viewer under Xvfb: with
// the GL as it is (instanced arrays: the viewer draws in batches) and with
// the GL made to lack them (Mesa's version and extension overrides: the
// viewer draws element by element, as before batches). Outline widths must
// match exactly (2 pixels before the first hinge, 1 after it); the pixels
// may differ only where the two paths round a vertex differently, within a
// named tolerance.
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>

#include "viewer_fixture.h"

using namespace quorel;

namespace viewertest {
namespace {

using testsupport::Image;
using testsupport::makeElement;
using testsupport::Rgb;
using testsupport::ScriptedServer;

// A pixel counts as different when a channel differs by more than this...
constexpr int kChannelTolerance = 24;
// ...and at most this share of the window's pixels may differ: the edges
// where one path's vertex falls on the other side of a pixel centre.
constexpr double kRasterisationTolerance = 0.002;

const std::string kBatched = "Debug : dessin par lots\n";
const std::string kOneByOne = "Debug : dessin \xe9l\xe9ment par \xe9l\xe9ment\n";

// The environment under which Mesa's GL lacks instanced arrays.
const std::vector<std::string> kNoInstancing = {"MESA_GL_VERSION_OVERRIDE=2.0",
                                                "MESA_EXTENSION_OVERRIDE=-GL_ARB_instanced_arrays"};

const double kOrigin[3] = {0, 0, 0};
const Rgb kBlack = {0, 0, 0};

element_s at(std::uint8_t type, double x, double y, double z, std::initializer_list<double> params,
             std::uint8_t r = 200, std::uint8_t g = 40, std::uint8_t b = 40) {
    const double p[3] = {x, y, z};
    return makeElement(type, p, params, r, g, b);
}

// Turned by `degrees` about z, then tilted by half of it about x.
element_s turned(element_s e, double degrees) {
    const double a = degrees * 3.14159265358979323846 / 180, t = a / 2;
    const double rz[3][3] = {{std::cos(a), -std::sin(a), 0}, {std::sin(a), std::cos(a), 0}, {0, 0, 1}};
    const double rx[3][3] = {{1, 0, 0}, {0, std::cos(t), -std::sin(t)}, {0, std::sin(t), std::cos(t)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = 0;
            for (int k = 0; k < 3; ++k) v += rz[i][k] * rx[k][j];
            e.rotation[4 * i + j] = v;
        }
    return e;
}

element_s hinge(double x, double y, double z) {
    return at(TYPE_CHARNIERE, 0, 0, 0, {x, y, z, 0.5, 0, 0}, 255, 215, 0);
}

// Where the start-up camera's eye is, and the unit vector it looks along.
void eyeAndSight(double eye[3], double sight[3]) {
    float view[16], inverse[16];
    viewMatrix(0, -30, 8, view);
    invert44(view, inverse);
    for (int i = 0; i < 3; ++i) {
        eye[i] = inverse[12 + i];
        sight[i] = -inverse[8 + i];
    }
}

// A box of edge `edge` centred `distance` ahead of the eye and `aside` to
// its right (world x, for the start-up camera).
element_s boxAhead(double distance, double aside, double edge) {
    double eye[3], sight[3];
    eyeAndSight(eye, sight);
    return at(TYPE_BOITE, eye[0] + distance * sight[0] + aside, eye[1] + distance * sight[1],
              eye[2] + distance * sight[2], {edge, edge, edge}, 40, 160, 40);
}

std::vector<element_s> grid(int side) {
    std::vector<element_s> s = {at(TYPE_PLAN, 0, 0, 0, {0, 0, 1, 0}, 128, 150, 120)};
    for (int i = 0; i < side * side; ++i) {
        const double x = -2 + 4.0 * (i % side) / side, y = -2 + 4.0 * (i / side) / side;
        const auto c = static_cast<std::uint8_t>(40 + (i * 37) % 200);
        s.push_back(i % 3 == 0 ? at(TYPE_SPHERE, x, y, 0.1, {0.08}, c, 80, 200)
                               : turned(at(TYPE_BOITE, x, y, 0.1, {0.15, 0.1, 0.2}, 200, c, 60), 7.0 * i));
    }
    return s;
}

std::vector<element_s> absurd() {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    std::vector<element_s> s = {
        at(TYPE_BOITE, nan, inf, -inf, {1, 1, 1}),
        at(TYPE_BOITE, 1e300, -1e300, 1e300, {1e300, 1e300, 1e300}),
        at(TYPE_SPHERE, nan, 0, 0, {inf}),
        at(TYPE_SPHERE, 0, 0, 0, {nan}),
        at(TYPE_CYLINDRE, 0, 0, 0, {nan, 1}),
        at(TYPE_CAPSULE, 0, 0, 0, {0.2, inf}),
        at(TYPE_BOITE, 0.5, 0.5, 0.5, {-0.4, 0.3, 0}),  // mirrored and flat
        at(TYPE_SPHERE, -1, 0, 0, {-0.3}),
        at(TYPE_BOITE, 0, -1, 0, {1e-30, 1e-30, 1e-30}),
    };
    element_s twisted = at(TYPE_BOITE, 0, 1, 0, {0.5, 0.5, 0.5});
    for (double& v : twisted.rotation) v = (&v - twisted.rotation) % 2 ? nan : 1e300;
    s.push_back(twisted);
    s.push_back(at(TYPE_BOITE, 0, 0, 0, {0.6, 0.6, 0.6}, 40, 200, 40));
    return s;
}

// An edge where an outline is measured: from `inside` (a pixel of the
// solid, of the element's colour) outwards by (dx, dy).
struct Probe {
    float x, y, z;  // a world point inside the solid, near the edge
    int dx, dy;
    int width;  // the outline's width there, in pixels
};

struct Scene {
    const char* name;
    std::vector<element_s> elements;
    std::vector<Probe> probes;
};

// The boxes of the start-up camera's view have their x edges level on the
// screen: their top edges are measured straight up.
std::vector<Scene> scenes() {
    return {
        {"box", {turned(at(TYPE_BOITE, 0, 0, 0.5, {1, 1, 1}), 0)}, {{0, -0.5f, 0.95f, 0, -1, 2}}},
        {"ball", {at(TYPE_SPHERE, 0, 0, 0.5, {0.8})}, {}},
        {"cylinder", {turned(at(TYPE_CYLINDRE, 0, 0, 0.5, {0.5, 1.5}), 30)}, {}},
        {"capsule", {turned(at(TYPE_CAPSULE, 0, 0, 0.5, {0.3, 1.2}), 60)}, {}},
        {"plane", {at(TYPE_PLAN, 0, 0, 0, {0.1, 0, 1, 0}, 128, 150, 120)}, {}},
        {"hinge", {hinge(0, 0.5, 0.4)}, {}},
        {"box hinge box",
         {at(TYPE_BOITE, -1.2, 0, 0.4, {0.8, 0.8, 0.8}), hinge(0, 0, 0.4),
          at(TYPE_BOITE, 1.2, 0, 0.4, {0.8, 0.8, 0.8})},
         {{-1.2f, -0.4f, 0.75f, 0, -1, 2}, {1.2f, -0.4f, 0.75f, 0, -1, 1}}},
        {"hinges between solids",
         {at(TYPE_SPHERE, -1.5, 0, 0.3, {0.3}), hinge(-1, 0, 0.3),
          at(TYPE_BOITE, -0.5, 0, 0.3, {0.5, 0.5, 0.5}), hinge(0, 0, 0.3),
          at(TYPE_CYLINDRE, 0.5, 0, 0.3, {0.25, 0.5}), hinge(1, 0, 0.3),
          at(TYPE_BOITE, 1.5, 0, 0.3, {0.5, 0.5, 0.5})},
         {{-0.5f, -0.25f, 0.5f, 0, -1, 1}, {1.5f, -0.25f, 0.5f, 0, -1, 1}}},
        {"overlaps",
         {at(TYPE_BOITE, 0, 0, 0.5, {1, 1, 1}),
          turned(at(TYPE_BOITE, 0.3, 0.2, 0.6, {0.8, 0.6, 0.9}, 40, 40, 200), 25),
          at(TYPE_SPHERE, -0.4, -0.3, 0.9, {0.4}, 220, 220, 40),
          turned(at(TYPE_CYLINDRE, 0.2, -0.5, 0.4, {0.2, 1.6}, 40, 200, 200), 80)},
         {}},
        {"across the near and far planes",
         {boxAhead(VIEW_NEAR + 0.05, 0.12, 0.2), boxAhead(VIEW_FAR, -4, 6),
          at(TYPE_BOITE, 0, 0, 0, {1, 1, 1})},
         {}},
        {"NaN and absurd records", absurd(), {}},
        {"ground and solids resting on it",
         {at(TYPE_PLAN, 0, 0, 0, {0, 0, 1, 0}, 128, 150, 120), at(TYPE_BOITE, -1, 0, 0.2, {0.4, 0.4, 0.4}),
          at(TYPE_SPHERE, 1, 0, 0.3, {0.3}, 40, 40, 200),
          at(TYPE_CAPSULE, 0, 1, 0.3, {0.3, 0.6}, 200, 40, 200)},
         {{-1, -0.2f, 0.35f, 0, -1, 2}}},
        {"four hundred solids on the ground", grid(20), {}},
    };
}

bool same(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Pixels of the two pictures that differ beyond kChannelTolerance.
std::size_t differing(const Image& a, const Image& b) {
    std::size_t n = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            if (!same(a.at(x, y), b.at(x, y), kChannelTolerance)) ++n;
    return n;
}

// The black pixels met walking from the probe's point out of its solid, or
// -1 when the walk does not start on the solid or meets no black.
int outlineWidth(const Image& image, const Probe& p) {
    const Pixel start = project(0, -30, 8, p.x, p.y, p.z);
    int x = start.x, y = start.y;
    const Rgb solid = image.at(x, y);
    if (same(solid, kBlack, 40)) return -1;
    auto inside = [&] { return x > 0 && y > 0 && x < image.width - 1 && y < image.height - 1; };
    while (inside() && same(image.at(x, y), solid, 8)) x += p.dx, y += p.dy;
    int width = 0;
    while (inside() && same(image.at(x, y), kBlack, 40)) ++width, x += p.dx, y += p.dy;
    return width == 0 ? -1 : width;
}

class ViewerBatchesTest : public ::testing::Test {
  protected:
    // The picture the viewer settles on for `scene`, drawn in batches or
    // one by one; `path` gets the viewer's line saying which.
    Image show(const std::vector<element_s>& scene, bool batched, std::string* path) {
        auto server = ScriptedServer::start();
        EXPECT_TRUE(server);
        if (!server) return {};
        ScriptedServer::Reply reply;
        reply.bytes = testsupport::replyBytes(scene);
        server->setDefaultReply(reply);
        auto run = testsupport::ViewerRun::withDisplay(700, 700);
        EXPECT_TRUE(run);
        if (!run) return {};
        std::vector<std::string> env;
        if (!batched) env = kNoInstancing;
        EXPECT_TRUE(run->launch({{"127.0.0.1", std::to_string(server->port()), "4"}, {}, env}));
        EXPECT_TRUE(run->waitForWindow(kDeadline)) << run->output();
        EXPECT_TRUE(run->viewer() && run->viewer()->waitForOutput("Debug : dessin ", kDeadline))
            << run->output();
        // The third request goes once a frame has shown the first reply.
        EXPECT_TRUE(server->waitForRequests(3, kDeadline));
        const Image image = run->waitForSteadyPicture(kWindowSize, kDeadline);
        const std::string out = run->viewer() ? run->viewer()->output() : "";
        *path = out.find(kBatched) != std::string::npos    ? kBatched
                : out.find(kOneByOne) != std::string::npos ? kOneByOne
                                                           : "";
        return image;
    }
};

void PrintTo(const Scene& scene, std::ostream* os) {
    *os << scene.name;
}

class BatchedPicture : public ViewerBatchesTest, public ::testing::WithParamInterface<Scene> {};

TEST_P(BatchedPicture, IsThePictureOfTheElementsDrawnOneByOne) {
    const Scene& scene = GetParam();
    // Both at once, each under an X server of its own.
    std::string batchedPath, oneByOnePath;
    auto inBatches = std::async(std::launch::async, [&] { return show(scene.elements, true, &batchedPath); });
    const Image oneByOne = show(scene.elements, false, &oneByOnePath);
    const Image batched = inBatches.get();
    ASSERT_EQ(batchedPath, kBatched);
    ASSERT_EQ(oneByOnePath, kOneByOne);
    ASSERT_EQ(batched.width, kWindowSize);
    ASSERT_EQ(oneByOne.width, kWindowSize);
    const std::size_t differ = differing(batched, oneByOne);
    EXPECT_LE(static_cast<double>(differ) / (kWindowSize * kWindowSize), kRasterisationTolerance)
        << differ << " pixels differ";
    for (const Probe& p : scene.probes) {
        EXPECT_EQ(outlineWidth(oneByOne, p), p.width) << "one by one, probe at " << p.x << ", " << p.y;
        EXPECT_EQ(outlineWidth(batched, p), p.width) << "in batches, probe at " << p.x << ", " << p.y;
    }
}

INSTANTIATE_TEST_SUITE_P(Scenes, BatchedPicture, ::testing::ValuesIn(scenes()),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
}  // namespace viewertest
