// Loading mesh files: every format read, units, up axes and scale, colours,
// the refusals, content ids and the cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "fixtures.h"
#include "mesh.h"
#include "mesh_cache.h"
#include "temp_folder.h"

using namespace quorel::meshes;
using namespace meshfixtures;

namespace {

// Compares the bounds stored in the mesh, not the vertices themselves. The tolerance leaves room
// for coordinates that passed through 32-bit floats.
void expectBox(const Mesh& m, const Point& lo, const Point& hi, const char* what) {
    for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(m.boxMin[k], lo[k], 1e-6) << what << " axis " << k;
        EXPECT_NEAR(m.boxMax[k], hi[k], 1e-6) << what << " axis " << k;
    }
}

// The signed volume enclosed by the triangles: positive when they face out.
double volume(const Mesh& m) {
    double v = 0;
    // Sums the signed tetrahedra between the origin and the triangles, a . (b x c) / 6, which
    // gives the volume for a closed surface only. For the 1 x 2 x 3 box with a corner at the
    // origin, the three faces through the origin add 0 and the other three add 2 each, 6 in all.
    // Inward triangles would give -6.
    for (std::size_t t = 0; t < m.triangles.size(); t += 3) {
        const double* a = &m.vertices[3 * m.triangles[t]];
        const double* b = &m.vertices[3 * m.triangles[t + 1]];
        const double* c = &m.vertices[3 * m.triangles[t + 2]];
        v += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
              a[2] * (b[0] * c[1] - b[1] * c[0])) /
             6;
    }
    return v;
}

// Uses EXPECT because gtest's fatal ASSERT needs a function returning void. After a failed load
// the caller still gets a mesh and goes on, so its own checks may fail as well.
Mesh load(const std::string& path, MeshOptions options = MeshOptions()) {
    Mesh m;
    const quorel::Status s = loadMesh(path, options, m);
    EXPECT_TRUE(s.ok()) << path << ": " << s.message();
    return m;
}

}  // namespace

// Each format gives the same box, 12 triangles facing out, its colour when
// the file has one. COLLADA and glTF are +y up files turned to +z up.
TEST(MeshLoad, EveryFormatGivesTheBox) {
    testsupport::TempFolder dir;
    // Three different lengths, so that swapped axes show up in the bounds.
    const Point size{1, 2, 3};
    struct Case {
        std::string file;
        std::string text;
        Point hi;
        bool coloured;
        float colour[3];
    } cases[] = {
        {"ascii.stl", asciiStl(size), {1, 2, 3}, false, {0, 0, 0}},
        {"BINARY.STL", binaryStl(size), {1, 2, 3}, false, {0, 0, 0}},
        {"solid-header.stl", binaryStl(size, "solid box exported as binary"), {1, 2, 3}, false, {0, 0, 0}},
        {"box.obj", obj(size, "box.mtl", "red"), {1, 2, 3}, true, {1, 0, 0}},
        {"box.dae", collada(size, 1, "Z_UP"), {1, 2, 3}, true, {0, 0, 1}},
        {"box.gltf", gltf(size), {1, 3, 2}, true, {0, 1, 0}},
    };
    // Written before the loop because box.obj names this file and needs it beside it when it is
    // loaded.
    dir.write("box.mtl", mtl("red", 1, 0, 0));
    for (const Case& c : cases) {
        const Mesh m = load(dir.write(c.file, c.text));
        // The file names take part in the test: one has its extension in capitals, and one binary
        // STL begins with "solid" like an ASCII file.
        EXPECT_EQ(m.triangleCount(), 12u) << c.file;
        // The STL files hold 36 separate vertices, so 8 here means that equal positions were
        // merged.
        EXPECT_EQ(m.vertexCount(), 8u) << c.file << " (identical vertices joined)";
        // Turning +y up to +z up maps (x, y, z) to (x, -z, y). The glTF box of 1 x 2 x 3 thus
        // spans x 0 to 1, y -3 to 0 and z 0 to 2; its table entry gives 3 as the y extent, and
        // these two lines shift it below zero.
        const Point lo{0, c.file == "box.gltf" ? -3.0 : 0.0, 0};
        const Point hi{c.hi[0], c.file == "box.gltf" ? 0.0 : c.hi[1], c.hi[2]};
        expectBox(m, lo, hi, c.file.c_str());
        EXPECT_NEAR(volume(m), 6, 1e-6) << c.file << ": triangles facing out";
        // Fatal, since parts[0] is read right after it.
        ASSERT_EQ(m.parts.size(), 1u) << c.file;
        EXPECT_EQ(m.parts[0].triangleCount, 12u);
        EXPECT_EQ(m.parts[0].hasColour, c.coloured) << c.file;
        if (c.coloured) {
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(m.parts[0].colour[k], c.colour[k], 1e-6) << c.file;
        }
        // The bounding sphere reaches from the box's centre to a corner: half the diagonal, sqrt(1
        // + 4 + 9) / 2, about 1.87.
        EXPECT_NEAR(m.sphereRadius, std::sqrt(14.0) / 2, 1e-6) << c.file;
        EXPECT_NE(m.id, 0u);
    }
}

// COLLADA's <unit meter> and <up_axis>, the node transforms and the caller's
// scale, in that order.
TEST(MeshLoad, ColladaUnitsUpAxisAndScale) {
    testsupport::TempFolder dir;
    struct Case {
        const char* what;
        std::string text;
        std::array<double, 3> scale;
        Point lo, hi;
    } cases[] = {
        {"millimetres, Z_UP", collada({1000, 2000, 3000}, 0.001, "Z_UP"), {1, 1, 1}, {0, 0, 0}, {1, 2, 3}},
        {"millimetres, Z_UP, moved by its node",
         collada({1000, 2000, 3000}, 0.001, "Z_UP", {500, 0, 0}),
         {1, 1, 1},
         {0.5, 0, 0},
         {1.5, 2, 3}},
        {"metres, Y_UP: its y becomes z", collada({1, 2, 3}, 1, "Y_UP"), {1, 1, 1}, {0, -3, 0}, {1, 0, 2}},
        {"no up axis is Y_UP", collada({1, 2, 3}, 1, ""), {1, 1, 1}, {0, -3, 0}, {1, 0, 2}},
        {"X_UP: its x becomes z, its -y x", collada({1, 2, 3}, 1, "X_UP"), {1, 1, 1}, {-2, -3, 0}, {0, 0, 1}},
        {"centimetres, Z_UP, scale 2 1 0.5",
         collada({100, 200, 300}, 0.01, "Z_UP"),
         {2, 1, 0.5},
         {0, 0, 0},
         {2, 2, 1.5}},
    };
    // Traced for three rows: a node offset of 500 at 0.001 metres per unit moves the box by 0.5.
    // X_UP sends (x, y, z) to (-y, -z, x), so 1 x 2 x 3 spans -2 to 0, -3 to 0 and 0 to 1. At 0.01
    // metres per unit, 100 200 300 becomes 1 2 3, and the scale 2 1 0.5 makes it 2 2 1.5.
    for (const Case& c : cases) {
        MeshOptions o;
        for (int k = 0; k < 3; ++k) o.scale[k] = c.scale[k];
        // The same file name is rewritten for each case, which works because loadMesh is called
        // directly here and not through MeshCache.
        const Mesh m = load(dir.write("box.dae", c.text), o);
        expectBox(m, c.lo, c.hi, c.what);
        // Only the sign is checked: the bounds already fix the size, while a wrong axis turn that
        // mirrors the box would make the volume negative.
        EXPECT_GT(volume(m), 0) << c.what << ": triangles facing out";
    }
}

// A mirroring scale keeps the triangles facing out; scales change the id.
TEST(MeshLoad, ScaleMirrorsAndChangesTheId) {
    testsupport::TempFolder dir;
    const std::string path = dir.write("box.stl", asciiStl({1, 1, 1}));
    MeshOptions mirrored;
    // A negative factor on one axis mirrors the box, which by itself would turn its triangles
    // inward.
    mirrored.scale[0] = -2;
    const Mesh plain = load(path), m = load(path, mirrored);
    expectBox(m, {-2, 0, 0}, {0, 1, 1}, "mirrored");
    // The scaled box is 2 x 1 x 1. Without reversing the winding the result would be -2.
    EXPECT_NEAR(volume(m), 2, 1e-9);
    EXPECT_NE(plain.id, m.id);
}

// Every refusal names the file and what is at fault, and leaves the result
// untouched.
TEST(MeshLoad, RefusalsNameTheFileAndTheFault) {
    testsupport::TempFolder dir;
    const std::string box = dir.write("box.stl", asciiStl({1, 1, 1}));
    const std::string fifo = dir.file("fifo.stl");
    // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ::mkdir(dir.file("folder.stl").c_str(), 0700);
    struct Case {
        const char* what;
        std::string path;
        MeshOptions options;
        std::vector<std::string> said;
    };
    // These options break one rule each and are used with the sound box.stl, so a refusal can only
    // come from the option.
    MeshOptions small;
    small.limits.maxFileBytes = 100;
    MeshOptions fewVertices;
    // One below the box's 8 distinct corners, as 11 is one below its 12 triangles.
    fewVertices.limits.maxVertices = 7;
    MeshOptions fewTriangles;
    fewTriangles.limits.maxTriangles = 11;
    MeshOptions zeroScale;
    zeroScale.scale[1] = 0;
    MeshOptions nanScale;
    // NaN compares unequal to everything, zero included, so a check for zero alone would let it
    // pass.
    nanScale.scale[2] = std::nan("");
    // Building the table also writes the files, before the first load. The cut STL keeps 200 of
    // its 684 bytes: its header still announces 12 triangles, but only two whole records follow.
    const Case cases[] = {
        {"missing file", dir.file("none.stl"), MeshOptions(), {"none.stl", "No such file"}},
        {"FIFO (would block a plain open)", fifo, MeshOptions(), {"fifo.stl", "not a regular file"}},
        {"directory", dir.file("folder.stl"), MeshOptions(), {"folder.stl", "not a regular file"}},
        {"too large", box, small, {"box.stl", "limit of 100 bytes"}},
        {"too many vertices", box, fewVertices, {"box.stl", "7 vertices"}},
        {"too many triangles", box, fewTriangles, {"box.stl", "11 triangles"}},
        {"bad COLLADA",
         dir.write("bad.dae", "<COLLADA><library_geometries>"),
         MeshOptions(),
         {"bad.dae", "Assimp"}},
        {"binary STL cut short",
         dir.write("cut.stl", binaryStl({1, 1, 1}).substr(0, 200)),
         MeshOptions(),
         {"cut.stl"}},
        {"empty file", dir.write("empty.obj", ""), MeshOptions(), {"empty.obj", "empty"}},
        {"no triangles", dir.write("points.obj", "v 0 0 0\nv 1 0 0\n"), MeshOptions(), {"points.obj"}},
        {"unknown format", dir.write("box.xyz1", "hello"), MeshOptions(), {"box.xyz1"}},
        {"no extension", dir.write("box", asciiStl({1, 1, 1})), MeshOptions(), {"box", "extension"}},
        {"zero scale", box, zeroScale, {"box.stl", "scale"}},
        {"NaN scale", box, nanScale, {"box.stl", "scale"}},
    };
    for (const Case& c : cases) {
        Mesh m;
        // A marker value: if a refused load wrote to the result, the 42 would be gone or vertices
        // would appear.
        m.id = 42;
        const quorel::Status s = loadMesh(c.path, c.options, m);
        ASSERT_FALSE(s.ok()) << c.what;
        // All the listed words must occur in the message, so both the file and the reason are
        // checked where a case gives both.
        for (const std::string& word : c.said)
            EXPECT_NE(s.message().find(word), std::string::npos) << c.what << ": " << s.message();
        EXPECT_EQ(m.id, 42u) << c.what;
        EXPECT_TRUE(m.vertices.empty()) << c.what;
    }
}

// Textures are left out with a line at level 2, and only at that level.
TEST(MeshLoad, TexturesAreLeftOutWithADiagnostic) {
    testsupport::TempFolder dir;
    // No skin.png is written to the folder, so the load also has to succeed with the texture file
    // absent.
    dir.write("tex.mtl", mtl("skin", 0.5f, 0.5f, 0.5f, "skin.png"));
    const std::string path = dir.write("tex.obj", obj({1, 1, 1}, "tex.mtl", "skin"));
    for (int level : {1, 2}) {
        std::vector<std::string> lines;
        MeshOptions o;
        o.debug = level;
        // The sink holds a reference to lines, which is new for each level, so lines from one load
        // cannot count for the other.
        o.sink = [&](int l, const std::string& line) {
            EXPECT_EQ(l, 2);
            lines.push_back(line);
        };
        const Mesh m = load(path, o);
        EXPECT_EQ(m.triangleCount(), 12u);
        // The material's diffuse colour is still used although its texture is dropped.
        EXPECT_NEAR(m.parts.at(0).colour[0], 0.5, 1e-6);
        if (level < 2) {
            EXPECT_TRUE(lines.empty());
        } else {
            // Fatal, because lines[0] is read next. Exactly one line is expected for the one
            // texture.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_NE(lines[0].find("tex.obj"), std::string::npos) << lines[0];
            EXPECT_NE(lines[0].find("texture"), std::string::npos) << lines[0];
        }
    }
}

// An OBJ's material file is read beside it under the same rules: a FIFO
// there is refused, not waited on, and the mesh loads without its colour.
TEST(MeshLoad, SideFilesAreReadAsTheMeshIs) {
    testsupport::TempFolder dir;
    // As with the mesh FIFO above, there is no writer, so waiting on this file would never end.
    ASSERT_EQ(::mkfifo(dir.file("fifo.mtl").c_str(), 0600), 0);
    // load() itself checks that the status is ok, so a refused material file must not fail the
    // mesh.
    const Mesh m = load(dir.write("box.obj", obj({1, 1, 1}, "fifo.mtl", "red")));
    EXPECT_EQ(m.triangleCount(), 12u);
}

// The id is a hash of the content: the same for the same content in every
// process (a fixed value), different for any change.
TEST(MeshIds, StableAndDistinct) {
    Mesh m;
    m.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.triangles = {0, 1, 2};
    m.parts = {MeshPart{0, 1, true, {1, 0, 0, 1}}};
    // Fixed in the code: a change of the hash breaks ids kept in recordings.
    EXPECT_EQ(meshId(m), 0x2456fd2470149fb9ull) << std::hex << meshId(m);
    std::vector<std::uint64_t> ids{meshId(m)};
    Mesh moved = m;
    // Moves the x of the second vertex by 1e-7, so the hash must see the coordinates without
    // coarse rounding.
    moved.vertices[3] = 1.0000001;
    ids.push_back(meshId(moved));
    Mesh turned = m;
    // The same three corners in reverse order: the facing counts as content.
    turned.triangles = {0, 2, 1};
    ids.push_back(meshId(turned));
    Mesh recoloured = m;
    recoloured.parts[0].colour[1] = 0.5f;
    ids.push_back(meshId(recoloured));
    Mesh plain = m;
    // The colour values stay as they were; only the flag differs, so the flag itself must enter
    // the hash.
    plain.parts[0].hasColour = false;
    ids.push_back(meshId(plain));
    // Compares the five ids pairwise, so two variants that collide with each other are caught too,
    // not only those equal to the first.
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j) EXPECT_NE(ids[i], ids[j]) << i << " " << j;

    // Loads of the same file agree; files of other content do not.
    testsupport::TempFolder dir;
    const Mesh a = load(dir.write("a.stl", asciiStl({1, 2, 3})));
    // The sizes are small whole numbers, exact both as text and as 32-bit floats, so both files
    // yield identical coordinates. The differing file names also show that the path is not part of
    // the id.
    const Mesh b = load(dir.write("b.stl", binaryStl({1, 2, 3})));
    const Mesh c = load(dir.write("c.stl", asciiStl({1, 2, 4})));
    EXPECT_EQ(a.id, load(dir.file("a.stl")).id);
    EXPECT_EQ(a.id, b.id) << "the same triangles in ASCII and binary STL";
    EXPECT_NE(a.id, c.id);
}

// A file used many times is read once per scale; a rewritten file is read
// again; failures are not kept.
TEST(MeshCacheTest, ReadsAFileOncePerScale) {
    testsupport::TempFolder dir;
    const std::string path = dir.write("box.stl", asciiStl({1, 1, 1}));
    ::symlink(path.c_str(), dir.file("link.stl").c_str());
    MeshCache cache;
    const double one[3] = {1, 1, 1}, two[3] = {2, 2, 2};
    std::shared_ptr<const Mesh> first, again;
    // Even rounds go through the symbolic link and odd ones use the path itself. The same object
    // must come back 60 times from one read, so the two spellings have to be recognised as one
    // file.
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(cache.get(i % 2 ? path : dir.file("link.stl"), one, again).ok());
        if (!first) first = again;
        EXPECT_EQ(again.get(), first.get());
    }
    EXPECT_EQ(cache.loads(), 1u);
    std::shared_ptr<const Mesh> doubled;
    ASSERT_TRUE(cache.get(path, two, doubled).ok());
    // The scale is part of what the cache looks up: the same file at scale 2 costs a second read.
    EXPECT_EQ(cache.loads(), 2u);
    EXPECT_NEAR(doubled->boxMax[0], 2, 1e-9);
    // Both scales stay available by id and return the very objects handed out earlier, not copies;
    // an id that belongs to neither gives null.
    EXPECT_EQ(cache.byId(first->id).get(), first.get());
    EXPECT_EQ(cache.byId(doubled->id).get(), doubled.get());
    EXPECT_EQ(cache.byId(12345), nullptr);

    dir.replace("box.stl", asciiStl({3, 1, 1}));
    std::shared_ptr<const Mesh> rewritten;
    // Path and scale are those of the first request, so only noticing the changed file can give a
    // box 3 long in x.
    ASSERT_TRUE(cache.get(path, one, rewritten).ok());
    EXPECT_EQ(cache.loads(), 3u);
    EXPECT_NEAR(rewritten->boxMax[0], 3, 1e-9);

    std::shared_ptr<const Mesh> none;
    const std::string bad = dir.write("bad.dae", "<COLLADA>");
    EXPECT_FALSE(cache.get(bad, one, none).ok());
    EXPECT_FALSE(cache.get(bad, one, none).ok());
    // Three reads so far plus two failed tries: loads() counts attempts, not successes.
    EXPECT_EQ(cache.loads(), 5u) << "a failure is tried again";
    // Comes after the count check, so the test does not say whether a missing file counts as a
    // load.
    EXPECT_FALSE(cache.get(dir.file("missing.stl"), one, none).ok());
}
