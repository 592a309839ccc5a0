// Loading a robot's mesh files: through the mesh library (checked reads,
// Assimp from memory, node transforms, units, bounds and content ids, the
// cache) against Assimp reading the same files by path alone, with the same
// post-processing. Prints "seconds S" and, for the library, the triangles
// loaded.
//
// Usage: bench_mesh_load write DIR LINKS | library DIR | assimp DIR
//   write puts LINKS mesh files in DIR, as a robot of LINKS links has: two
//   in three binary STL, one in three COLLADA in millimetres with Z_UP,
//   each a closed tube of about 5,000 triangles of its own size.
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <dirent.h>

#include <algorithm>
#include <assimp/Importer.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mesh_cache.h"

namespace {

using Clock = std::chrono::steady_clock;

// Vertices are packed as x, y, z in metres, and each three entries of triangles index one face, so
// neighbouring faces share vertices.
struct Tube {
    std::vector<float> vertices;
    std::vector<unsigned> triangles;
};

// A closed tube along z of `rings` rings of `around` vertices, radius r and
// length len, its two ends closed by fans.
Tube tube(int rings, int around, double r, double len) {
    // Ring vertices come first, so vertex j of ring i has index i * around + j, and the two end
    // centres come last. With 40 rings of 64 that makes 2,562 vertices and 39 * 128 + 128 = 5,120
    // triangles. At least two rings are needed, since the height divides by rings - 1.
    Tube t;
    for (int i = 0; i < rings; ++i)
        for (int j = 0; j < around; ++j) {
            const double a = 2 * M_PI * j / around;
            // Varies the radius by up to a tenth along three half waves: with 42 rings, ring 7 is
            // at 1.1 r and ring 21 at 0.9 r.
            const double bulge = 1 + 0.1 * std::sin(3.0 * i / rings * M_PI);
            t.vertices.insert(t.vertices.end(), {static_cast<float>(r * bulge * std::cos(a)),
                                                 static_cast<float>(r * bulge * std::sin(a)),
                                                 static_cast<float>(len * i / (rings - 1))});
        }
    for (int i = 0; i + 1 < rings; ++i)
        for (int j = 0; j < around; ++j) {
            // The four corners of one wall patch: a and b on this ring, c and d above them. The
            // modulo closes the ring: for j = 63 of 64 on ring 0 they are 63, 0, 127 and 64.
            const unsigned a = i * around + j, b = i * around + (j + 1) % around, c = a + around,
                           d = b + around;
            // Both halves run counter-clockwise seen from outside, so their normals point
            // outwards.
            t.triangles.insert(t.triangles.end(), {a, b, d, a, d, c});
        }
    const unsigned bottom = static_cast<unsigned>(t.vertices.size() / 3);
    t.vertices.insert(t.vertices.end(), {0, 0, 0});
    const unsigned top = bottom + 1;
    t.vertices.insert(t.vertices.end(), {0, 0, static_cast<float>(len)});
    for (int j = 0; j < around; ++j) {
        // The bottom fan takes j + 1 before j and the top fan the reverse, so that both ends also
        // face outwards.
        t.triangles.insert(t.triangles.end(),
                           {bottom, static_cast<unsigned>((j + 1) % around), static_cast<unsigned>(j)});
        const unsigned base = (rings - 1) * around;
        t.triangles.insert(t.triangles.end(), {top, base + j, base + (j + 1) % around});
    }
    return t;
}

void writeStl(const std::string& path, const Tube& t) {
    // A binary STL opens with 80 free bytes. Spaces keep it from starting with "solid", the mark
    // of the text form.
    std::string s(80, ' ');
    auto u32 = [&](std::uint32_t v) {
        // Emits the low byte first, as STL requires, whatever the byte order of the host.
        for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
    };
    auto f32 = [&](float f) {
        std::uint32_t b;
        // Copies the float's bits unchanged into an integer, without breaking the aliasing rules.
        std::memcpy(&b, &f, 4);
        u32(b);
    };
    u32(static_cast<std::uint32_t>(t.triangles.size() / 3));
    for (std::size_t i = 0; i < t.triangles.size(); i += 3) {
        // A zero normal leaves the reader to work it out from the order of the corners. With it
        // each triangle takes 50 bytes: 12 for the normal, 36 for the corners and 2 for the
        // attribute count.
        for (int k = 0; k < 3; ++k) f32(0);
        // STL has no index list, so shared vertices are written again for each face: 5,120
        // triangles become 15,360 corners.
        for (int k = 0; k < 3; ++k)
            for (int c = 0; c < 3; ++c) f32(t.vertices[3 * t.triangles[i + k] + c]);
        s.push_back(0);
        s.push_back(0);
    }
    std::ofstream(path, std::ios::binary) << s;
}

void writeCollada(const std::string& path, const Tube& t) {
    std::ostringstream s;
    s << "<?xml version=\"1.0\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" "
         "version=\"1.4.1\"><asset><unit name=\"millimetre\" meter=\"0.001\"/><up_axis>Z_UP</up_axis></asset>"
         "<library_effects><effect id=\"fx\"><profile_COMMON><technique sid=\"t\"><phong><diffuse><color>0.8 "
         "0.3 0.1 "
         "1</color></diffuse></phong></technique></profile_COMMON></effect></library_effects>"
         "<library_materials><material id=\"paint\"><instance_effect "
         "url=\"#fx\"/></material></library_materials>"
         "<library_geometries><geometry id=\"g\"><mesh><source id=\"p\"><float_array id=\"pa\" count=\""
      << t.vertices.size() << "\">";
    // Goes with the 0.001 unit declared above: 0.25 m is written as 250, and a reader that ignored
    // the unit would get a tube a thousand times too large.
    for (float v : t.vertices) s << v * 1000 << " ";
    s << "</float_array><technique_common><accessor source=\"#pa\" count=\"" << t.vertices.size() / 3
      << "\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" type=\"float\"/><param "
         "name=\"Z\" "
         "type=\"float\"/></accessor></technique_common></source><vertices id=\"v\"><input "
         "semantic=\"POSITION\" "
         "source=\"#p\"/></vertices><triangles count=\""
      << t.triangles.size() / 3
      << "\" material=\"m\"><input semantic=\"VERTEX\" source=\"#v\" offset=\"0\"/><p>";
    // Unlike the STL writer, this keeps the sharing: the indices point into the single position
    // list.
    for (unsigned i : t.triangles) s << i << " ";
    // The ids tie the pieces together: the faces' symbol m is bound here to the material paint,
    // and the node refers to geometry g. Renaming one means renaming its references.
    s << "</p></triangles></mesh></geometry></library_geometries><library_visual_scenes><visual_scene "
         "id=\"s\">"
         "<node id=\"n\"><instance_geometry url=\"#g\"><bind_material><technique_common><instance_material "
         "symbol=\"m\" target=\"#paint\"/></technique_common></bind_material></instance_geometry></node>"
         "</visual_scene></library_visual_scenes><scene><instance_visual_scene "
         "url=\"#s\"/></scene></COLLADA>\n";
    std::ofstream(path) << s.str();
}

// An unreadable directory gives an empty list, which main answers with the usage text. The endings
// are matched in lower case only.
std::vector<std::string> meshFiles(const std::string& dir) {
    std::vector<std::string> files;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n.size() > 4 && (n.substr(n.size() - 4) == ".stl" || n.substr(n.size() - 4) == ".dae"))
                files.push_back(dir + "/" + n);
        }
        ::closedir(d);
    }
    // readdir promises no order; sorting makes both modes load the files in the same sequence on
    // each run.
    std::sort(files.begin(), files.end());
    return files;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "write" && argc == 4) {
        const int links = std::atoi(argv[3]);
        for (int i = 0; i < links; ++i) {
            // Each link gets its own radius and length, so no two tubes are alike. Link 5 has 45
            // rings, radius 0.035 and length 0.25, and becomes a COLLADA file because 5 % 3 is 2.
            const Tube t = tube(40 + i % 7, 64, 0.03 + 0.001 * i, 0.2 + 0.01 * i);
            char name[64];
            std::snprintf(name, sizeof name, "/link%02d.%s", i, i % 3 == 2 ? "dae" : "stl");
            if (i % 3 == 2)
                writeCollada(argv[2] + std::string(name), t);
            else
                writeStl(argv[2] + std::string(name), t);
        }
        return 0;
    }
    const std::vector<std::string> files = meshFiles(argc > 2 ? argv[2] : "");
    // Also catches a write with the wrong number of arguments, which fell through the branch
    // above.
    if (files.empty() || (mode != "library" && mode != "assimp")) {
        std::fprintf(stderr, "usage: bench_mesh_load write DIR LINKS | library DIR | assimp DIR\n");
        return 2;
    }
    std::uint64_t triangles = 0;
    // Starts after the directory has been listed and sorted, so only loading is timed.
    const auto start = Clock::now();
    if (mode == "library") {
        // Starts empty, so no file is served from an earlier run's entries. It is also destroyed
        // before the clock is read, which puts its teardown in the measured time.
        quorel::meshes::MeshCache cache;
        const double scale[3] = {1, 1, 1};
        for (const std::string& f : files) {
            std::shared_ptr<const quorel::meshes::Mesh> mesh;
            const quorel::Status s = cache.get(f, scale, mesh);
            if (!s.ok()) {
                std::fprintf(stderr, "bench_mesh_load: %s\n", s.message().c_str());
                return 1;
            }
            triangles += mesh->triangleCount();
        }
    } else {
        for (const std::string& f : files) {
            // The importer owns the scene it returns, so a fresh one per file frees each scene
            // within the loop, inside the timed span.
            Assimp::Importer importer;
            const aiScene* scene =
                importer.ReadFile(f, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices);
            if (!scene) {
                std::fprintf(stderr, "bench_mesh_load: %s: %s\n", f.c_str(), importer.GetErrorString());
                return 1;
            }
            // A file may hold several meshes, so their faces are summed; after
            // aiProcess_Triangulate no face has more than three corners.
            for (unsigned m = 0; m < scene->mNumMeshes; ++m) triangles += scene->mMeshes[m]->mNumFaces;
        }
    }
    const double seconds = since(start);
    std::printf("seconds %.6f triangles %llu files %zu\n", seconds,
                static_cast<unsigned long long>(triangles), files.size());
    return 0;
}
