// Our element records as foxglove.SceneUpdate messages in JSON: one entity a
// record, with a stable id ("plane-0", "body-17", "hinge-3"; every joint's
// id is a "hinge-" one, as joints are one kind of record) in frame
// "world". Pure: records in, JSON text out; nothing here touches ODE, a
// socket, a file or a thread.
//
//   record            entity's primitives
//   box (1)           one cube, size the full extents param[0..2]
//   sphere (2)        one sphere, size the diameter 2 * param[0]
//   cylinder (5)      one cylinder along the element's z, diameter
//                     2 * param[0], height param[1]
//   capsule (6)       that cylinder and two spheres of the same diameter
//                     centred on its end faces
//   plane (4)         one flat cube 8 x 8 x PLANE_THICKNESS, centred where
//                     the viewer centres its square, lying in the plane
//   hinge (11)        one line from the anchor param[0..2] along the drawn
//                     axis param[3..5], and a cube of HINGE_CUBE_SIZE at the
//                     anchor, both in the element's frame as the viewer
//                     draws them
//   ball (13), prismatic (14), universal (15), revolute2 (16)
//                     a line from the anchor (the element's position) along
//                     each axis param[0..2] and param[3..5] that is not zero,
//                     and that cube centred on the anchor
//   mesh (20)         an entity with no primitive of its own; the mesh's
//                     triangles go once, in the entity appendMeshEntity()
//                     makes, as TriangleListPrimitives (a piece each)
//   any other type    an entity with no primitive (the viewer draws nothing)
//
// Colours are couleur / 255 with alpha 1; orientations are the rotation
// rows as a unit quaternion (x, y, z, w).
#pragma once

#include <quorel/frame.h>
#include <quorel/mesh_records.h>
#include <quorel/records.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quorel {

namespace scene_update {

// Edge of the square the viewer draws for a plane, and the thickness given
// to the flat cube that stands for it.
constexpr double PLANE_EDGE = 8.0;
constexpr double PLANE_THICKNESS = 0.01;

// Edge of the cube drawn at a hinge's anchor, and the line's width in pixels.
constexpr double HINGE_CUBE_SIZE = 0.1;
constexpr double HINGE_LINE_PIXELS = 4.0;

// The frame every entity is given.
constexpr const char* WORLD_FRAME = "world";

// The schema name and encodings of the messages made here.
constexpr const char* SCHEMA_NAME = "foxglove.SceneUpdate";
constexpr const char* SCHEMA_ENCODING = "jsonschema";
constexpr const char* MESSAGE_ENCODING = "json";

// What an entity stands for; it names the id's prefix.
enum class Kind { Plane, Body, Hinge };

// A run of `count` records of one kind, back to back, standing for the
// elements `first` .. `first + count - 1` of that kind.
struct RecordRun {
    Kind kind;
    const std::uint8_t* records;
    std::size_t count;
    std::size_t first;
};

// The id of element `index` of `kind`: "plane-0", "body-17", "hinge-3".
std::string entityId(Kind kind, std::size_t index);

// Appends to `out` the foxglove.SceneEntity JSON object for one 176-byte
// record, with id `id` and timestamp `timeNs` nanoseconds. Numbers that are
// not finite are written as 0, which JSON can hold.
void appendEntity(std::string& out, const std::uint8_t record[ELEMENT_WIRE_SIZE], const std::string& id,
                  std::uint64_t timeNs);

// The id of the entity holding mesh `meshId`'s triangles: "mesh-" and the
// id as 16 lower-case hexadecimal digits.
std::string meshEntityId(std::uint64_t meshId);

// Appends to `out` the foxglove.SceneEntity JSON object holding a whole
// mesh, id meshEntityId(), stamped `timeNs`: one TriangleListPrimitive a
// piece of its answer (`pieces`, in order), at the identity pose in the
// mesh's own frame (metres, before an element's scale), its points and
// indices as the piece has them, in the piece's colour, or in `couleur`
// (0-255 each) for a piece without one. Made once per mesh, not per update:
// the mesh's triangles do not change. Returns false (nothing appended) when
// the pieces are not the pieces 0 to count - 1 of one mesh.
bool appendMeshEntity(std::string& out, const std::vector<MeshPiece>& pieces, const std::uint8_t couleur[3],
                      std::uint64_t timeNs);

// A JSON schema for the messages made here: an object schema titled
// foxglove.SceneUpdate describing the fields they hold, written out whole
// (no references) for readers that do not follow them.
const std::string& jsonSchema();

// The runs of a published state: its planes, its runs of bodies, its runs
// of hinges, in reply order.
std::vector<RecordRun> runsOf(const Frame& frame);

// Simulated seconds as nanoseconds, rounded; negative or non-finite times
// give 0.
std::uint64_t nanoseconds(double seconds);

// Turns successive scenes into the SceneUpdate messages that take a reader
// from one to the next: entities whose record changed or that are new, and
// deletions (by id) of those that are gone. Not thread-safe: one owner.
class Mapper {
  public:
    // Writes into `json` the update from the scene last given (none at
    // first, or after reset()) to the scene made of `runs`, stamped
    // `timeNs`. Returns false, leaving `json` empty, when nothing changed.
    bool update(const std::vector<RecordRun>& runs, std::uint64_t timeNs, std::string& json);

    // Writes the whole scene of `runs` into `json` as one update that first
    // deletes every entity a reader may hold (a deletion of type ALL), so
    // that a reader starting here sees exactly this scene; remembers it as
    // the scene last given.
    void keyframe(const std::vector<RecordRun>& runs, std::uint64_t timeNs, std::string& json);

    // Forgets the scene last given: the next update() deletes every entity
    // and sends the whole scene, as after a scene is reloaded.
    void reset();

  private:
    using Record = std::array<std::uint8_t, ELEMENT_WIRE_SIZE>;
    // What was last sent for each kind, by element index.
    std::vector<Record> sent_[3];
    bool cleared_ = true;  // nothing sent since the last reset

    void write(const std::vector<RecordRun>& runs, std::uint64_t timeNs, bool whole, std::string& json);
};

}  // namespace scene_update

}  // namespace quorel
