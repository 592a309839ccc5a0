/*
 * Loads a mesh file through Assimp into one flat Mesh: world-placed vertices, triangles and runs
 * of triangles by colour. loadMesh() reads the file and loadMeshFromMemory() takes its bytes; both
 * end in importMesh(), which checks the input, lets Assimp parse it, and walks the node tree with
 * the scale and the turn to +z up already in the root transform. walk() and addMesh() collect
 * geometry and the first error in a Walk. Bounds and id are computed from the finished mesh, which
 * reaches the caller only on success.
 */
#include "mesh.h"

#include <assimp/MemoryIOWrapper.h>
#include <assimp/commonMetaData.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <assimp/IOStream.hpp>
#include <assimp/IOSystem.hpp>
#include <assimp/Importer.hpp>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace quorel::meshes {

namespace {

// A dot before the last slash belongs to a folder: "Part.STL" gives "stl", while "v1.2/part" gives
// an empty string, which importMesh() refuses.
std::string lowerExtension(const std::string& name) {
    const std::size_t slash = name.find_last_of('/');
    const std::size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = name.substr(dot + 1);
    // The cast matters because tolower() is undefined for negative char values.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

void debugLine(const MeshOptions& options, int level, const std::string& line) {
    if (level > options.debug) return;
    if (options.sink) {
        options.sink(level, line);
        return;
    }
    std::printf("Debug : %s\n", line.c_str());
}

// A 4x4 row-major transform in double.
struct Transform {
    double m[4][4];
};

// Assimp's matrix is sixteen consecutive numbers from a1, row by row, so row r, column c is at 4 *
// r + c.
Transform fromAssimp(const aiMatrix4x4& a) {
    Transform t;
    const ai_real* src = &a.a1;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = static_cast<double>(src[4 * r + c]);
    return t;
}

// The product applies b first and then a, which is why walk() puts the parent on the left.
Transform multiply(const Transform& a, const Transform& b) {
    Transform t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double s = 0;
            for (int k = 0; k < 4; ++k) s += a.m[r][k] * b.m[k][c];
            t.m[r][c] = s;
        }
    return t;
}

// Determinant of the upper-left 3x3 part. Its sign tells whether the transform mirrors; the
// translation plays no part in it.
double determinant3(const Transform& t) {
    const auto& m = t.m;
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Holds references to the options and the name, so both must outlive the walk. error is set where
// addMesh() or walk() itself returns false.
struct Walk {
    const aiScene* scene;
    const MeshOptions& options;
    const std::string& name;
    Mesh mesh;
    std::string error;
    bool texturesSeen = false;
};

// Appends one mesh, placed by `t`. False ends the whole import, with w.mesh possibly half filled;
// importMesh() then drops it.
bool addMesh(Walk& w, const aiMesh& am, const Transform& t) {
    const MeshLimits& limits = w.options.limits;
    // Assimp numbers vertices from 0 in each mesh; adding this count makes the indices point into
    // the joint array.
    const std::uint64_t base = w.mesh.vertexCount();
    if (base + am.mNumVertices > limits.maxVertices) {
        w.error =
            w.name + ": more than " + std::to_string(limits.maxVertices) + " vertices (the vertex limit)";
        return false;
    }
    // Triangulating leaves points and lines as faces of one or two indices, so only faces of three
    // are counted, here as in the loop that copies them. Both limits are checked before anything
    // is added.
    std::uint64_t faces = 0;
    for (unsigned f = 0; f < am.mNumFaces; ++f)
        if (am.mFaces[f].mNumIndices == 3) ++faces;
    if (w.mesh.triangleCount() + faces > limits.maxTriangles) {
        w.error =
            w.name + ": more than " + std::to_string(limits.maxTriangles) + " triangles (the triangle limit)";
        return false;
    }
    if (faces == 0) return true;  // points and lines draw nothing
    // A mirroring transform turns triangles inside out. With scale (-1, 1, 1) the determinant is
    // negative and triangle 0, 1, 2 is stored as 0, 2, 1, so its front stays outside.
    const bool flip = determinant3(t) < 0;
    w.mesh.vertices.reserve(w.mesh.vertices.size() + 3 * am.mNumVertices);
    for (unsigned v = 0; v < am.mNumVertices; ++v) {
        const double p[3] = {am.mVertices[v].x, am.mVertices[v].y, am.mVertices[v].z};
        for (int r = 0; r < 3; ++r) {
            const double x = t.m[r][0] * p[0] + t.m[r][1] * p[1] + t.m[r][2] * p[2] + t.m[r][3];
            // Tested after the transform, so it also catches finite coordinates that overflow when
            // scaled or placed.
            if (!std::isfinite(x)) {
                w.error = w.name + ": a vertex is not finite";
                return false;
            }
            w.mesh.vertices.push_back(x);
        }
    }
    MeshPart part;
    part.firstTriangle = static_cast<std::uint32_t>(w.mesh.triangleCount());
    for (unsigned f = 0; f < am.mNumFaces; ++f) {
        const aiFace& face = am.mFaces[f];
        if (face.mNumIndices != 3) continue;
        std::uint32_t idx[3];
        for (int k = 0; k < 3; ++k) {
            if (face.mIndices[k] >= am.mNumVertices) {
                w.error = w.name + ": a face names a vertex it does not have";
                return false;
            }
            idx[k] = static_cast<std::uint32_t>(base + face.mIndices[k]);
        }
        if (flip) std::swap(idx[1], idx[2]);
        w.mesh.triangles.insert(w.mesh.triangles.end(), idx, idx + 3);
    }
    part.triangleCount = static_cast<std::uint32_t>(w.mesh.triangleCount() - part.firstTriangle);
    if (am.mMaterialIndex < w.scene->mNumMaterials) {
        const aiMaterial* mat = w.scene->mMaterials[am.mMaterialIndex];
        aiColor4D diffuse;
        // Assimp gives files without materials (STL) a default one: no colour.
        aiString materialName;
        // The name is what tells the default material apart; its diffuse colour would otherwise
        // pass for one chosen in the file.
        const bool isDefault = mat->Get(AI_MATKEY_NAME, materialName) == aiReturn_SUCCESS &&
                               std::strcmp(materialName.C_Str(), AI_DEFAULT_MATERIAL_NAME) == 0;
        if (!isDefault && mat->Get(AI_MATKEY_COLOR_DIFFUSE, diffuse) == aiReturn_SUCCESS) {
            part.hasColour = true;
            const float c[4] = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
            for (int k = 0; k < 4; ++k)
                part.colour[k] = std::isfinite(c[k]) ? std::clamp(c[k], 0.0f, 1.0f) : 1.0f;
        }
        if (mat->GetTextureCount(aiTextureType_DIFFUSE) > 0 ||
            mat->GetTextureCount(aiTextureType_BASE_COLOR) > 0)
            w.texturesSeen = true;
    }
    // Consecutive parts of one colour are one part.
    if (!w.mesh.parts.empty()) {
        // The last condition holds only if the two runs touch. A run of 12 triangles from 0 and a
        // like-coloured one of 8 from 12 become one run of 20.
        MeshPart& last = w.mesh.parts.back();
        if (last.hasColour == part.hasColour && std::equal(last.colour, last.colour + 4, part.colour) &&
            last.firstTriangle + last.triangleCount == part.firstTriangle) {
            last.triangleCount += part.triangleCount;
            return true;
        }
    }
    w.mesh.parts.push_back(part);
    return true;
}

// Depth first, carrying the product of the transforms from the root down. A mesh named by several
// nodes is added once for each, at its own place, and counts against the limits each time.
bool walk(Walk& w, const aiNode* node, const Transform& parent, int depth) {
    // The recursion uses stack for each level, so its depth is bounded; the root is at depth 0.
    if (depth > 256) {
        w.error = w.name + ": its scene graph is deeper than 256 nodes";
        return false;
    }
    const Transform t = multiply(parent, fromAssimp(node->mTransformation));
    for (unsigned i = 0; i < node->mNumMeshes; ++i) {
        // A mesh number outside the scene's list is passed over without an error.
        if (node->mMeshes[i] >= w.scene->mNumMeshes) continue;
        if (!addMesh(w, *w.scene->mMeshes[node->mMeshes[i]], t)) return false;
    }
    for (unsigned c = 0; c < node->mNumChildren; ++c)
        if (!walk(w, node->mChildren[c], t, depth + 1)) return false;
    return true;
}

// What Assimp reads beside the mesh (an OBJ's .mtl, a glTF's .bin): files
// of the mesh's folder, each read as the mesh is (non-blocking, regular,
// bounded), handed over from memory. Without a folder there are none.
class SideFiles : public Assimp::IOSystem {
  public:
    SideFiles(std::string folder, std::uint64_t maxBytes, const MeshOptions& options)
        : folder_(std::move(folder)), maxBytes_(maxBytes), options_(options) {}

    // Reads the file in full to answer, so that Exists() applies the same tests of kind and size
    // as Open().
    bool Exists(const char* file) const override {
        std::string bytes;
        return !folder_.empty() && readRegularFile(pathOf(file), maxBytes_, bytes).ok();
    }

    char getOsSeparator() const override { return '/'; }

    Assimp::IOStream* Open(const char* file, const char* mode) override {
        // Only reading is offered. Assimp takes a null stream as a file that cannot be opened, and
        // the debug line further down keeps the reason.
        if (folder_.empty() || mode == nullptr || mode[0] != 'r') return nullptr;
        std::string bytes;
        const Status read = readRegularFile(pathOf(file), maxBytes_, bytes);
        if (!read.ok()) {
            debugLine(options_, 2, read.message());
            return nullptr;
        }
        // The stream is told to own the buffer and releases it with delete[], so it has to come
        // from new[]. The extra byte keeps the allocation from being empty for an empty file.
        auto* copy = new std::uint8_t[bytes.size() + 1];
        std::memcpy(copy, bytes.data(), bytes.size());
        return new Assimp::MemoryIOStream(copy, bytes.size(), true);
    }

    void Close(Assimp::IOStream* stream) override { delete stream; }

  private:
    std::string pathOf(const char* file) const {
        std::string f = file ? file : "";
        if (!f.empty() && f[0] == '/') return f;
        return folder_ + "/" + f;
    }
    std::string folder_;
    std::uint64_t maxBytes_;
    const MeshOptions& options_;
};

// Whether Assimp hands the scene over with +y up: COLLADA (turned so by
// Assimp) and glTF (so by definition), told by the importer that read it,
// or else by the extension.
bool isYUpFormat(const aiScene& scene, const std::string& ext) {
    // The importer's own name, where present, decides alone, and the extension is then not
    // consulted.
    aiString format;
    if (scene.mMetaData && scene.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format)) {
        const std::string f = format.C_Str();
        return f.find("Collada") != std::string::npos || f.find("glTF") != std::string::npos;
    }
    return ext == "dae" || ext == "zae" || ext == "gltf" || ext == "glb";
}

bool finiteNonZero(double x) {
    return std::isfinite(x) && x != 0;
}

// Hashing: each 64-bit word mixed in by multiply and rotate, finished by the
// splitmix64 finaliser.
struct Hasher {
    std::uint64_t h = 0x9e3779b97f4a7c15ull;
    void word(std::uint64_t v) {
        v *= 0xff51afd7ed558ccdull;
        v ^= v >> 32;
        h ^= v;
        // 27 and 37 add up to 64, so this is a rotation that loses no bits. Each word is mixed
        // into the state left by those before it, so order counts.
        h = (h << 27 | h >> 37) * 0xc4ceb9fe1a85ec53ull + 0x52dce729ull;
    }
    void real(double d) {
        if (d == 0) d = 0;  // -0 and +0 are one value
        std::uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        word(bits);
    }
    // Works on a copy, leaving the state free to take more words.
    std::uint64_t done() const {
        std::uint64_t z = h;
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
};

// Declared ahead because loadMesh(), which stands outside this namespace, calls it before its
// definition.
Status importMesh(const std::string& name, const std::string& folder, const void* data, std::size_t size,
                  const MeshOptions& options, Mesh& out);

}  // namespace

Status readRegularFile(const std::string& path, std::uint64_t maxBytes, std::string& bytes) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, before the type can
    // be checked. The checks then use the descriptor, so they concern the very file that is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Status::failure(path + ": " + std::strerror(errno));
    // Closes the descriptor on every return that follows.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return Status::failure(path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) return Status::failure(path + ": not a regular file");
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return Status::failure(path + ": " + std::to_string(st.st_size) + " bytes, more than the limit of " +
                               std::to_string(maxBytes) + " bytes");
    std::string data(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t got = 0;
    // Reads at most the size seen by fstat(), so a file that grows meanwhile cannot pass the
    // limit.
    while (got < data.size()) {
        const ssize_t n = ::read(fd, &data[got], data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return Status::failure(path + ": " + std::strerror(errno));
        if (n == 0) break;  // shrunk while read: keep what is there
        got += static_cast<std::size_t>(n);
    }
    data.resize(got);
    // The caller's string changes only here, so a failure leaves it as it was.
    bytes.swap(data);
    return Status();
}

Status loadMesh(const std::string& path, const MeshOptions& options, Mesh& out) {
    std::string bytes;
    Status read = readRegularFile(path, options.limits.maxFileBytes, bytes);
    if (!read.ok()) return read;
    const std::size_t slash = path.find_last_of('/');
    // The folder for side files: "part.obj" gives ".", "/part.obj" gives "/", and "/a/part.obj"
    // gives "/a".
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    return importMesh(path, folder, bytes.data(), bytes.size(), options, out);
}

namespace {

Status importMesh(const std::string& name, const std::string& folder, const void* data, std::size_t size,
                  const MeshOptions& options, Mesh& out) {
    // A zero scale would flatten the mesh. Negative values are allowed, as addMesh() corrects the
    // winding of mirrored triangles.
    for (double s : options.scale)
        if (!finiteNonZero(s))
            return Status::failure(name + ": scale " + std::to_string(options.scale[0]) + " " +
                                   std::to_string(options.scale[1]) + " " + std::to_string(options.scale[2]) +
                                   " is not finite and non-zero on every axis");
    // Bytes handed over from memory have not been through readRegularFile(), so the limit is
    // tested here as well.
    if (size > options.limits.maxFileBytes)
        return Status::failure(name + ": " + std::to_string(size) + " bytes, more than the limit of " +
                               std::to_string(options.limits.maxFileBytes) + " bytes");
    const std::string ext = lowerExtension(name);
    if (ext.empty()) return Status::failure(name + ": no extension to tell the mesh format");
    if (size == 0) return Status::failure(name + ": empty file");

    const aiScene* scene = nullptr;
    Assimp::Importer importer;
    // The importer takes ownership of the handler and deletes it.
    importer.SetIOHandler(new SideFiles(folder, options.limits.maxFileBytes, options));
    std::string importError;
    try {
        // The scene belongs to the importer and goes with it, so it must be fully copied out
        // before this function returns. Joining identical vertices matters for formats such as
        // STL, which repeat a corner for each triangle.
        scene = importer.ReadFileFromMemory(
            data, size, aiProcess_Triangulate | aiProcess_JoinIdenticalVertices, ext.c_str());
        if (!scene) importError = importer.GetErrorString();
    } catch (const std::exception& e) {
        scene = nullptr;
        importError = e.what();
    } catch (...) {
        scene = nullptr;
        importError = "the importer failed";
    }
    if (!scene || !scene->mRootNode)
        return Status::failure(name + ": not a mesh Assimp reads as ." + ext +
                               (importError.empty() ? std::string() : " (" + importError + ")"));

    // Assimp gives COLLADA files with +y up whatever their <up_axis>, its
    // <unit> applied; glTF is +y up by definition. Both turn to +z up. The
    // importer that read the file names itself in the scene's metadata.
    Transform root{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    // Maps (x, y, z) to (x, -z, y), so up, (0, 1, 0), becomes (0, 0, 1). It is a pure rotation and
    // does not trigger the winding flip.
    if (isYUpFormat(*scene, ext)) root = Transform{{{1, 0, 0, 0}, {0, 0, -1, 0}, {0, 1, 0, 0}, {0, 0, 0, 1}}};
    const Transform scale{{{options.scale[0], 0, 0, 0},
                           {0, options.scale[1], 0, 0},
                           {0, 0, options.scale[2], 0},
                           {0, 0, 0, 1}}};

    Walk w{scene, options, name, Mesh(), std::string(), false};
    // The turn is applied before the scale, so options.scale refers to the axes of the finished,
    // +z up mesh.
    if (!walk(w, scene->mRootNode, multiply(scale, root), 0)) return Status::failure(w.error);
    if (w.mesh.triangles.empty()) return Status::failure(name + ": no triangles");
    if (w.texturesSeen) debugLine(options, 2, name + ": textures left out, drawn in the diffuse colour");
    computeBounds(w.mesh);
    w.mesh.id = meshId(w.mesh);
    out = std::move(w.mesh);
    return Status();
}

}  // namespace

// The empty folder makes SideFiles refuse its requests, so material or buffer files beside the
// mesh are not looked for. The name still has to end in the format's extension.
Status loadMeshFromMemory(const std::string& name, const void* data, std::size_t size,
                          const MeshOptions& options, Mesh& out) {
    return importMesh(name, "", data, size, options, out);
}

void computeBounds(Mesh& mesh) {
    const std::size_t n = mesh.vertexCount();
    // An empty mesh has no first vertex to start the box from, so it gets zero bounds.
    if (n == 0) {
        for (int k = 0; k < 3; ++k) mesh.boxMin[k] = mesh.boxMax[k] = mesh.sphereCentre[k] = 0;
        mesh.sphereRadius = 0;
        return;
    }
    for (int k = 0; k < 3; ++k) mesh.boxMin[k] = mesh.boxMax[k] = mesh.vertices[k];
    for (std::size_t v = 1; v < n; ++v)
        for (int k = 0; k < 3; ++k) {
            mesh.boxMin[k] = std::min(mesh.boxMin[k], mesh.vertices[3 * v + k]);
            mesh.boxMax[k] = std::max(mesh.boxMax[k], mesh.vertices[3 * v + k]);
        }
    // The box's centre, and the farthest vertex from it.
    double r2 = 0;
    // Needs the finished box, hence the second pass over the vertices. For (0, 0, 0) and (2, 0, 0)
    // the centre is (1, 0, 0) and the radius 1. The sphere encloses the mesh but need not be the
    // smallest that does.
    for (int k = 0; k < 3; ++k) mesh.sphereCentre[k] = 0.5 * (mesh.boxMin[k] + mesh.boxMax[k]);
    for (std::size_t v = 0; v < n; ++v) {
        double d2 = 0;
        for (int k = 0; k < 3; ++k) {
            const double d = mesh.vertices[3 * v + k] - mesh.sphereCentre[k];
            d2 += d * d;
        }
        r2 = std::max(r2, d2);
    }
    mesh.sphereRadius = std::sqrt(r2);
}

// Equal vertices, triangles and parts give equal ids, in whichever file they came. The bounds are
// left out, as they follow from the vertices. Each list is preceded by its length, so that values
// cannot shift from one list to the next unnoticed.
std::uint64_t meshId(const Mesh& mesh) {
    Hasher h;
    h.word(mesh.vertices.size());
    for (double x : mesh.vertices) h.real(x);
    h.word(mesh.triangles.size());
    for (std::size_t i = 0; i < mesh.triangles.size(); i += 2) {
        // Two indices share a word. An odd count is filled up with 0xffffffff: the single triangle
        // 0, 1, 2 is hashed as the pairs (0, 1) and (2, 0xffffffff).
        const std::uint64_t hi = i + 1 < mesh.triangles.size() ? mesh.triangles[i + 1] : 0xffffffffull;
        h.word(mesh.triangles[i] | hi << 32);
    }
    h.word(mesh.parts.size());
    for (const MeshPart& p : mesh.parts) {
        h.word(p.firstTriangle | static_cast<std::uint64_t>(p.triangleCount) << 32);
        h.word(p.hasColour);
        for (float c : p.colour) h.real(c);
    }
    const std::uint64_t id = h.done();
    // 0 is never returned, which leaves it free to mean that there is no id.
    return id != 0 ? id : 1;
}

}  // namespace quorel::meshes
