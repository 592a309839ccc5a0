// Loading an SDF world or a URDF robot into a scene description.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mesh.h"
#include "scene.h"

namespace scene {

// Files larger than this many bytes are refused before they are parsed.
constexpr std::uint64_t DEFAULT_MAX_FILE_BYTES = 64ull << 20;

// Memory libsdformat takes while it holds a parsed link (measured: about
// 2.4 MB a small model of one link), in bytes.
constexpr std::uint64_t PARSED_LINK_BYTES = 2500ull << 10;

// Half of the machine's memory, in bytes: the default bound on a load's.
std::uint64_t defaultMaxLoadMemory();

struct LoadOptions {
    std::uint64_t maxBytes = DEFAULT_MAX_FILE_BYTES;
    // The memory a load may take, in bytes: a file whose links (includes
    // counted as often as they are included) would take more as parsed is
    // refused before it is parsed, with the figures; 0: the default.
    std::uint64_t maxMemory = 0;
    // Folders searched for package:// and model:// meshes, colon-separated,
    // before those of ROS_PACKAGE_PATH.
    std::string packagePath;
    // Bounds of one mesh file (bytes, vertices, triangles); its bytes are
    // bounded by maxBytes too.
    quorel::meshes::MeshLimits meshLimits;
    // Every link drawn from its collision geometry (to see what collides),
    // rather than from its visuals.
    bool drawCollisions = false;
    // Each moving model's canonical link (a URDF robot's root link) fixed
    // to the world, as an arm is to its table.
    bool fixedBase = false;
};

// Why a file did not load: where (file, line when known, element) and what.
struct LoadError {
    Source where;
    std::string message;
};

// The error as one line: "file:line: element: message", leaving out what is
// not known.
std::string describe(const LoadError& error);

struct LoadResult {
    bool ok = false;
    Scene scene;
    LoadError error;                 // when !ok
    std::vector<std::string> notes;  // what was ignored or assumed, one line each
};

// Reads `path`: an SDF file (its first world, or a lone model placed in a
// world with a ground plane) or a URDF robot (placed likewise, under gravity
// 9.8 along -z). Refuses, with a message that names the file, the line when
// known and the element, and says what is supported: a file that cannot be
// read, is not a regular file or is larger than options.maxBytes (before
// parsing it), is not XML, is neither SDF nor URDF, holds a geometry other
// than box, sphere, cylinder, capsule, mesh and plane, a mesh file not found
// (the message names the URI and the folders searched) or not read, a joint other than
// revolute, continuous and fixed, a link with neither collision nor visual
// geometry (a link of visuals alone is a body that collides with nothing), a size
// or mass that is not positive, an impossible inertia, a joint to a missing
// link, or an include that cannot be found locally. Safe to call from any
// thread, one call at a time.
LoadResult loadScene(const std::string& path, const LoadOptions& options = {});

// Whether the parser itself may print its warnings and errors to standard
// error (off by default: loadScene reports them itself).
void setParserMessages(bool on);

}  // namespace scene
