// Resolving package://, model://, file:// and relative mesh paths.
#include "package_paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "fixtures.h"
#include "mesh.h"
#include "mesh_cache.h"
#include "temp_folder.h"

using namespace quorel::meshes;

namespace {

// Builds the folders of rel under root one component at a time, as mkdir makes a single level per
// call. For "ws1/src" it makes root/ws1 and then root/ws1/src. An existing folder only makes mkdir
// fail, and that result is ignored so that calls can share a prefix; root itself has to exist.
void makeDirs(const std::string& root, const std::string& rel) {
    std::string at = root;
    std::size_t start = 0;
    while (start < rel.size()) {
        std::size_t slash = rel.find('/', start);
        // The last component has no slash after it, so the end of rel stands in for one; start
        // then becomes rel.size() + 1 and ends the loop.
        if (slash == std::string::npos) slash = rel.size();
        at += "/" + rel.substr(start, slash - start);
        ::mkdir(at.c_str(), 0700);
        start = slash + 1;
    }
}

}  // namespace

// A tree as ROS workspaces lay it out:
//   ws1/src/robot_description/      package.xml <name>acme_arm</name>
//   ws1/src/robot_description/sub/  package.xml <name>hidden</name> (packages do not nest)
//   ws1/src/plain_pkg/              no package.xml
//   ws1/src/.git/ghost/             package.xml <name>ghost</name> (hidden folders are skipped)
//   ws1/src/ignored/                CATKIN_IGNORE, holding a package "shadow"
//   ws2/acme_arm/                   package.xml <name>acme_arm</name> (found later: loses)
//   ws2/models/crate/               an SDF model
TEST(PackagePaths, ResolvesAsRosToolsDo) {
    testsupport::TempFolder dir;
    const std::string ws1 = dir.file("ws1"), ws2 = dir.file("ws2");
    makeDirs(dir.path(), "ws1/src/robot_description/meshes");
    makeDirs(dir.path(), "ws1/src/robot_description/sub");
    makeDirs(dir.path(), "ws1/src/plain_pkg/meshes");
    makeDirs(dir.path(), "ws1/src/.git/ghost");
    makeDirs(dir.path(), "ws1/src/ignored/shadow");
    makeDirs(dir.path(), "ws2/acme_arm/meshes");
    makeDirs(dir.path(), "ws2/models/crate/meshes");
    // One body serves all the STL files here: the checks below compare paths and messages and
    // never read a mesh.
    const auto box = meshfixtures::asciiStl({1, 1, 1});
    dir.write("ws1/src/robot_description/package.xml", meshfixtures::packageXml("acme_arm"));
    dir.write("ws1/src/robot_description/meshes/base.stl", box);
    dir.write("ws1/src/robot_description/sub/package.xml", meshfixtures::packageXml("hidden"));
    dir.write("ws1/src/robot_description/sub/x.stl", box);
    dir.write("ws1/src/plain_pkg/meshes/a.stl", box);
    dir.write("ws1/src/.git/ghost/package.xml", meshfixtures::packageXml("ghost"));
    dir.write("ws1/src/.git/ghost/g.stl", box);
    dir.write("ws1/src/ignored/CATKIN_IGNORE", "");
    dir.write("ws1/src/ignored/shadow/package.xml", meshfixtures::packageXml("shadow"));
    dir.write("ws1/src/ignored/shadow/s.stl", box);
    dir.write("ws2/acme_arm/package.xml", meshfixtures::packageXml("acme_arm"));
    dir.write("ws2/acme_arm/meshes/base.stl", box);
    dir.write("ws2/acme_arm/meshes/only_here.stl", box);
    // Not a COLLADA document, yet its uri is expected to resolve below: a file has to be there,
    // while its contents are left to the loader.
    dir.write("ws2/models/crate/meshes/c.dae", "x");
    dir.write("robot/urdf/meshes/rel.stl", box);
    makeDirs(dir.path(), "robot/urdf/meshes");
    dir.write("robot/urdf/meshes/rel.stl", box);

    // A link back up the tree is walked once, not for ever.
    ASSERT_EQ(::symlink(ws1.c_str(), (ws1 + "/src/plain_pkg/loop").c_str()), 0);
    // The second argument is a colon-separated list with an empty entry in its middle and a last
    // folder that was never made.
    const PackagePaths paths(ws1 + "/src", ws2 + "::" + dir.file("nowhere"));
    // Three are ws1/src, ws2 and "nowhere": the empty entry is dropped, but a folder that does not
    // exist stays, so that error messages can name it.
    ASSERT_EQ(paths.folders().size(), 3u);
    EXPECT_EQ(paths.folders()[0], ws1 + "/src");
    const std::string base = dir.file("robot/urdf");
    struct Ok {
        std::string uri, path;
    } oks[] = {
        {"package://acme_arm/meshes/base.stl", ws1 + "/src/robot_description/meshes/base.stl"},
        {"package://plain_pkg/meshes/a.stl", ws1 + "/src/plain_pkg/meshes/a.stl"},
        {"model://crate/meshes/c.dae", ws2 + "/models/crate/meshes/c.dae"},
        {"meshes/rel.stl", base + "/meshes/rel.stl"},
        {"file://meshes/rel.stl", base + "/meshes/rel.stl"},
        {"file://" + base + "/meshes/rel.stl", base + "/meshes/rel.stl"},
        {base + "/meshes/rel.stl", base + "/meshes/rel.stl"},
    };
    for (const Ok& c : oks) {
        std::string path;
        const quorel::Status s = paths.resolve(c.uri, base, path);
        EXPECT_TRUE(s.ok()) << c.uri << ": " << s.message();
        EXPECT_EQ(path, c.path) << c.uri;
    }
    // Each uri that must fail, with pieces of text its message must hold. only_here.stl does
    // exist, but in the acme_arm that lost: once a package is chosen, a file missing from it is
    // not looked for in a later package of the same name, and the message names the folder that
    // was searched. A package uri without a file part fails too.
    struct Bad {
        std::string uri;
        std::vector<std::string> said;
    } bads[] = {
        {"package://missing_pkg/m.stl", {"package://missing_pkg/m.stl", ws1 + "/src", ws2, "nowhere"}},
        {"package://hidden/x.stl", {"package://hidden/x.stl", "no package called hidden"}},
        {"package://ghost/g.stl", {"no package called ghost"}},
        {"package://shadow/s.stl", {"no package called shadow"}},
        {"package://acme_arm/meshes/only_here.stl", {"only_here.stl", "robot_description"}},
        {"package://acme_arm", {"package://acme_arm"}},
        {"model://nothing/m.dae", {"model://nothing/m.dae", ws2}},
        {"meshes/none.stl", {"meshes/none.stl", base}},
        {"http://example/m.stl", {"http://example/m.stl"}},
    };
    for (const Bad& c : bads) {
        // A marker value, to show that a failed resolve leaves the caller's path as it was.
        std::string path = "untouched";
        const quorel::Status s = paths.resolve(c.uri, base, path);
        ASSERT_FALSE(s.ok()) << c.uri;
        for (const std::string& w : c.said) EXPECT_NE(s.message().find(w), std::string::npos) << s.message();
        EXPECT_EQ(path, "untouched");
    }
}

// --package-path comes before ROS_PACKAGE_PATH; a package.xml that is not a
// regular file or has no <name> counts by its folder's name.
TEST(PackagePaths, OrderAndEnvironment) {
    testsupport::TempFolder dir;
    makeDirs(dir.path(), "a/arm");
    makeDirs(dir.path(), "b/arm");
    // Well-formed but without a <name>, so this package can only be found as "arm" through its
    // folder.
    dir.write("a/arm/package.xml", "<package><version>1</version></package>");
    dir.write("b/arm/package.xml", meshfixtures::packageXml("arm"));
    dir.write("a/arm/m.stl", "a");
    dir.write("b/arm/m.stl", "b");
    ::setenv("ROS_PACKAGE_PATH", dir.file("b").c_str(), 1);
    // The argument's folder is "a" while the environment says "b", and both hold an "arm", so the
    // answer shows which is searched first.
    const PackagePaths first = PackagePaths::fromEnvironment(dir.file("a"));
    EXPECT_EQ(first.findPackage("arm"), dir.file("a/arm"));
    // An empty argument adds no folder; the environment's is then the only one.
    const PackagePaths envOnly = PackagePaths::fromEnvironment("");
    EXPECT_EQ(envOnly.findPackage("arm"), dir.file("b/arm"));
    ::unsetenv("ROS_PACKAGE_PATH");
    // Neither source gives a folder now. The lookup must fail with a message naming the variable,
    // so that a user learns what to set.
    const PackagePaths none = PackagePaths::fromEnvironment("");
    std::string path;
    const quorel::Status s = none.resolve("package://arm/m.stl", "", path);
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.message().find("ROS_PACKAGE_PATH"), std::string::npos) << s.message();
    EXPECT_EQ(packageXmlName(dir.file("b/arm/package.xml")), "arm");
    // An empty string is the answer for a file without a <name>, which is what lets the folder's
    // name take over.
    EXPECT_EQ(packageXmlName(dir.file("a/arm/package.xml")), "");
}

// A robot's links name their meshes by package paths; through the cache each
// file is read once however many links use it, and links of one file share
// its mesh and id.
TEST(PackagePaths, ALinksMeshesLoadOncePerFile) {
    testsupport::TempFolder dir;
    makeDirs(dir.path(), "ws/my_robot/meshes");
    dir.write("ws/my_robot/package.xml", meshfixtures::packageXml("my_robot"));
    // The upper-case extension is deliberate: this file has to load like one ending in .stl.
    dir.write("ws/my_robot/meshes/link.STL", meshfixtures::binaryStl({0.1, 0.2, 0.3}));
    // Sizes are in units of 0.001 m, so 100 must come out as 0.1 in the check of boxMax below.
    dir.write("ws/my_robot/meshes/wheel.dae", meshfixtures::collada({100, 100, 50}, 0.001, "Z_UP"));
    // The colour is not in this file: it names the material "red" of arm.mtl, which has to lie
    // beside it.
    dir.write("ws/my_robot/meshes/arm.obj", meshfixtures::obj({0.5, 0.1, 0.1}, "arm.mtl", "red"));
    dir.write("ws/my_robot/meshes/arm.mtl", meshfixtures::mtl("red", 1, 0, 0));
    const PackagePaths paths(dir.file("ws"), "");
    MeshCache cache;
    // The same three values go into each get, so requests differ by path alone.
    const double one[3] = {1, 1, 1};
    const char* uris[] = {"package://my_robot/meshes/link.STL", "package://my_robot/meshes/wheel.dae",
                          "package://my_robot/meshes/arm.obj"};
    // Holds the first mesh got for each file, so it is still alive when later links compare their
    // ids with it.
    std::shared_ptr<const Mesh> first[3];
    // Sixty links take the three files in turn, so each file is asked for twenty times.
    for (int link = 0; link < 60; ++link) {
        std::string path;
        const quorel::Status found = paths.resolve(uris[link % 3], "", path);
        ASSERT_TRUE(found.ok()) << found.message();
        std::shared_ptr<const Mesh> m;
        const quorel::Status loaded = cache.get(path, one, m);
        ASSERT_TRUE(loaded.ok()) << loaded.message();
        if (!first[link % 3]) first[link % 3] = m;
        EXPECT_EQ(m->id, first[link % 3]->id);
    }
    // Sixty gets and three reads: the other 57 were answered from the cache.
    EXPECT_EQ(cache.loads(), 3u);
    EXPECT_NEAR(first[0]->boxMax[2], 0.3, 1e-6);
    EXPECT_NEAR(first[1]->boxMax[0], 0.1, 1e-6) << "millimetres";
    // Only true when the material file was found and read along with the OBJ.
    EXPECT_TRUE(first[2]->parts.at(0).hasColour);
    EXPECT_NE(first[0]->id, first[1]->id);
    EXPECT_NE(first[1]->id, first[2]->id);
}
