// The real viewer under Xvfb fetching meshes from a scripted server and
// drawing them lit, its picture read as pixels.
#include <quorel/mesh_records.h>

#include <algorithm>

#include "mesh_answers.h"
#include "viewer_fixture.h"

using namespace quorel;

namespace viewertest {
namespace {

using testsupport::Image;
using testsupport::Rgb;
using testsupport::ScriptedServer;

// Magenta: lit, it stays magenta at any brightness (red equal to blue, no
// green), a colour neither the sky nor the reference axes have.
constexpr Rgb kMesh = {255, 0, 255};

bool isMeshColour(Rgb c) {
    return c.r >= 30 && c.g <= 6 && std::abs(int(c.r) - int(c.b)) <= 6;
}

struct Region {
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1, pixels = 0;
};

Region meshRegion(const Image& image) {
    Region r;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (isMeshColour(image.at(x, y))) {
                r.left = std::min(r.left, x);
                r.right = std::max(r.right, x);
                r.top = std::min(r.top, y);
                r.bottom = std::max(r.bottom, y);
                ++r.pixels;
            }
    return r;
}

// The mean red of the mesh-coloured pixels in rows [from, to).
double meanBrightness(const Image& image, int from, int to) {
    double sum = 0;
    int n = 0;
    for (int y = from; y < to; ++y)
        for (int x = 0; x < image.width; ++x)
            if (isMeshColour(image.at(x, y))) {
                sum += image.at(x, y).r;
                ++n;
            }
    return n == 0 ? 0 : sum / n;
}

ScriptedServer::MeshAnswer sphereAnswer(std::uint64_t id, int subdivisions, std::uint32_t perPiece) {
    ScriptedServer::MeshAnswer a;
    a.bytes = testsupport::answerBytes(
        testsupport::meshPiecesOf(id, testsupport::sphereMesh(subdivisions), perPiece));
    return a;
}

TEST_F(ViewerTest, MeshIsDrawnLitFromAboveWithoutOutlines) {
    constexpr std::uint64_t kId = 0xfeedbeef00000001ull;
    server->serveMesh(kId, sphereAnswer(kId, 4, 300));  // 2048 triangles in 7 pieces
    const double origin[3] = {0, 0, 0}, scale[3] = {1.5, 1.5, 1.5};
    server->setDefaultReply(
        {testsupport::replyBytes({testsupport::meshElement(kId, origin, scale, kMesh.r, kMesh.g, kMesh.b)})});
    startConnected();
    const Image image = waitForPicture([](const Image& i) { return meshRegion(i).pixels > 5000; });
    const Region r = meshRegion(image);
    ASSERT_GT(r.pixels, 5000) << "no mesh drawn";
    // Where the camera sees the ball: around the projected origin.
    const Pixel centre = project(0, -30, 8, 0, 0, 0);
    EXPECT_TRUE(isMeshColour(image.at(centre.x, centre.y)));
    // The upper part faces the light, the lower part away from it.
    const int h = r.bottom - r.top;
    const double upper = meanBrightness(image, r.top, r.top + h / 3);
    const double lower = meanBrightness(image, r.bottom - h / 3, r.bottom + 1);
    EXPECT_GT(upper, lower + 60) << "upper " << upper << " lower " << lower;
    // The mesh's colour at full strength where a face looks at the light,
    // and no dark outline inside its outline.
    int full = 0, dark = 0;
    for (int y = r.top + 2; y < r.bottom - 2; ++y)
        for (int x = r.left + 2; x < r.right - 2; ++x) {
            const Rgb c = image.at(x, y);
            if (testsupport::nearColour(c, kMesh, 16)) ++full;
            if (isMeshColour(image.at(x - 2, y)) && isMeshColour(image.at(x + 2, y)) && c.r < 40 && c.b < 40)
                ++dark;
        }
    EXPECT_GT(full, 50) << "the mesh's own colour";
    EXPECT_EQ(dark, 0) << "dark lines across the mesh";
    EXPECT_EQ(server->meshRequests().size(), 1u);
}

TEST_F(ViewerTest, ManyMeshesAskedAtOnceAreAllDrawnScaled) {
    // A 5 x 5 grid of balls, each its own mesh; the middle one stretched
    // along x.
    std::vector<element_s> elements;
    std::vector<Pixel> centres;
    for (int i = 0; i < 25; ++i) {
        const std::uint64_t id = 1000 + i;
        server->serveMesh(id, sphereAnswer(id, 1 + i % 3, 7));
        const double at[3] = {(i % 5 - 2) * 1.2, (i / 5 - 2) * 1.2, 0};
        const double scale[3] = {i == 12 ? 0.55 : 0.25, 0.25, 0.25};
        elements.push_back(testsupport::meshElement(id, at, scale, kMesh.r, kMesh.g, kMesh.b));
        centres.push_back(project(0, -30, 8, static_cast<float>(at[0]), static_cast<float>(at[1]), 0));
    }
    server->setDefaultReply({testsupport::replyBytes(elements)});
    startConnected();
    auto allDrawn = [&](const Image& image) {
        for (const Pixel& p : centres)
            if (!isMeshColour(image.at(p.x, p.y))) return false;
        return true;
    };
    const Image image = waitForPicture(allDrawn);
    ASSERT_TRUE(allDrawn(image)) << "some meshes are missing";
    // The stretched ball reaches further sideways than its neighbours do.
    auto halfWidth = [&](const Pixel& p) {
        int w = 0;
        while (p.x + w + 1 < image.width && isMeshColour(image.at(p.x + w + 1, p.y))) ++w;
        return w;
    };
    EXPECT_GT(halfWidth(centres[12]), 3 * halfWidth(centres[11]) / 2);
    const std::vector<std::uint64_t> asked = server->meshRequests();
    EXPECT_EQ(asked.size(), 25u);
    for (int i = 0; i < 25; ++i) EXPECT_EQ(std::count(asked.begin(), asked.end(), 1000u + i), 1) << i;
}

// A server that stalls part way through a mesh leaves the window redrawing
// the rest of the scene; once the connection is dropped the viewer
// reconnects, asks again and draws the mesh.
TEST_F(ViewerTest, MeshStalledMidAnswerLeavesTheWindowDrawingUntilItArrives) {
    constexpr std::uint64_t kId = 77;
    constexpr Rgb kBox = {220, 30, 30};
    ScriptedServer::MeshAnswer answer = sphereAnswer(kId, 3, 100);
    answer.stallAfter = 700;  // within the first piece's body
    server->serveMesh(kId, answer);
    const double boxAt[3] = {-1.2, 0, 0.2}, meshAt[3] = {1.2, 0, 0.4}, scale[3] = {0.6, 0.6, 0.6};
    server->setDefaultReply({testsupport::replyBytes(
        {testsupport::makeElement(TYPE_BOITE, boxAt, {0.5, 0.5, 0.5}, kBox.r, kBox.g, kBox.b),
         testsupport::meshElement(kId, meshAt, scale, kMesh.r, kMesh.g, kMesh.b)})});
    startConnected({"4"});
    ASSERT_TRUE(server->waitForStall(kDeadline));
    const Pixel box = project(0, -30, 8, -1.2f, 0, 0.45f), mesh = project(0, -30, 8, 1.2f, 0, 0.4f);
    const Image stalled =
        waitForPicture([&](const Image& i) { return testsupport::nearColour(i.at(box.x, box.y), kBox, 40); });
    EXPECT_TRUE(testsupport::nearColour(stalled.at(box.x, box.y), kBox, 40));
    EXPECT_EQ(meshRegion(stalled).pixels, 0) << "a mesh drawn before it is whole";
    EXPECT_TRUE(run->waitForRedraws(2, kDeadline)) << "the window stopped while the answer stalled";
    server->dropConnection();
    const Image later = waitForPicture([&](const Image& i) { return isMeshColour(i.at(mesh.x, mesh.y)); });
    EXPECT_TRUE(isMeshColour(later.at(mesh.x, mesh.y)));
    EXPECT_EQ(server->meshRequests(), (std::vector<std::uint64_t>{kId, kId}));
}

}  // namespace
}  // namespace viewertest
