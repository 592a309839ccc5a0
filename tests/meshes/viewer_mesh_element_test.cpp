// The viewer shows mesh elements whose mesh the server does not know (the
// scripted server answers every id it is not given as unknown) as if they
// were not there: the real viewer under Xvfb, its picture read as pixels.
#include <quorel/mesh_records.h>

#include "viewer_fixture.h"

using namespace quorel;

namespace viewertest {
namespace {

using testsupport::Image;
using testsupport::makeElement;
using testsupport::Rgb;

const Rgb kBox = {220, 30, 30}, kBall = {240, 220, 0}, kMesh = {255, 0, 255};

// A mesh element at the origin, 20 m across if it were drawn as a box of
// its params, in a colour nothing else has.
element_s meshElement(std::uint64_t id) {
    const double origin[3] = {0, 0, 0.5};
    element_s e = makeElement(TYPE_MESH, origin, {}, kMesh.r, kMesh.g, kMesh.b);
    const double scale[3] = {20, 20, 20};
    setMeshParams(e, id, scale);
    return e;
}

int pixelsOf(const Image& image, Rgb c) {
    int n = 0;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (testsupport::nearColour(image.at(x, y), c)) ++n;
    return n;
}

TEST_F(ViewerTest, MeshElementsDrawNothing) {
    const double boxAt[3] = {-1.2, 0, 0.2}, ballAt[3] = {1.2, 0, 0.4};
    // Ids whose param[3] bits are a NaN, an infinity and a plain number.
    server->setDefaultReply({testsupport::replyBytes({
        meshElement(0x7ff8000000000001ull),
        makeElement(TYPE_BOITE, boxAt, {0.4, 0.4, 0.4}, kBox.r, kBox.g, kBox.b),
        meshElement(0x7ff0000000000000ull),
        makeElement(TYPE_SPHERE, ballAt, {0.4}, kBall.r, kBall.g, kBall.b),
        meshElement(42),
    })});
    startConnected();
    const Image image =
        waitForPicture([&](const Image& i) { return pixelsOf(i, kBox) > 100 && pixelsOf(i, kBall) > 100; });
    ASSERT_EQ(image.width, kWindowSize);
    EXPECT_GT(pixelsOf(image, kBox), 100) << "the elements around the meshes are drawn";
    EXPECT_GT(pixelsOf(image, kBall), 100);
    EXPECT_EQ(pixelsOf(image, kMesh), 0) << "a mesh element is drawn as something";
    // The viewer goes on asking: the reply was read whole.
    const std::size_t seen = server->requestCount();
    EXPECT_TRUE(server->waitForRequests(seen + 2, kDeadline));
}

}  // namespace
}  // namespace viewertest
