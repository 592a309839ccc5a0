/*
 * Turns 176-byte element records into SceneUpdate JSON by appending text to strings, with no JSON
 * library. Each record is decoded, mapped by its type to cubes, spheres, cylinders and lines, and
 * wrapped as one entity; mesh triangles get an entity of their own. Mapper keeps the bytes last
 * sent for each element, so that an update carries just the changed or new records and deletions
 * for the indices that went away. Until a first write, or after reset(), it sends the whole scene
 * behind a deletion of everything. The small writers append to `out` and never clear it, so their
 * callers place the separators.
 */
#include "scene_update/scene_update.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace quorel {

namespace scene_update {

namespace {

constexpr std::uint64_t NS_PER_SECOND = 1000000000ull;

struct Vec3 {
    double x, y, z;
};

struct Quat {
    double x, y, z, w;
};

struct Pose {
    Vec3 position;
    Quat orientation;
};

// Appends a number in the shortest form that reads back as the same double;
// what is not finite is written as 0.
void number(std::string& out, double v) {
    // JSON has no spelling for infinity or NaN, so they must be replaced before to_chars, which
    // would write them as words.
    if (!std::isfinite(v)) v = 0.0;
    char buffer[32];
    // to_chars ignores the locale, so the decimal mark is always a point. It writes no terminating
    // zero, hence the append up to result.ptr. The shortest form of a double takes at most 24
    // characters, which the buffer holds.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, result.ptr);
}

void unsignedNumber(std::string& out, std::uint64_t v) {
    // The largest 64-bit value has 20 digits.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    out.append(buffer, result.ptr);
}

// Splits nanoseconds into whole seconds and the rest: 1500000000 becomes sec 1, nsec 500000000.
void time(std::string& out, std::uint64_t ns) {
    out += "{\"sec\":";
    unsignedNumber(out, ns / NS_PER_SECOND);
    out += ",\"nsec\":";
    unsignedNumber(out, ns % NS_PER_SECOND);
    out += '}';
}

void vec3(std::string& out, const Vec3& v) {
    out += "{\"x\":";
    number(out, v.x);
    out += ",\"y\":";
    number(out, v.y);
    out += ",\"z\":";
    number(out, v.z);
    out += '}';
}

void pose(std::string& out, const Pose& p) {
    out += "{\"position\":";
    vec3(out, p.position);
    out += ",\"orientation\":{\"x\":";
    number(out, p.orientation.x);
    out += ",\"y\":";
    number(out, p.orientation.y);
    out += ",\"z\":";
    number(out, p.orientation.z);
    out += ",\"w\":";
    number(out, p.orientation.w);
    out += "}}";
}

// Maps each 0-255 channel to 0-1, so 255 becomes 1 and 51 becomes 0.2.
void colour(std::string& out, const std::uint8_t c[3]) {
    out += "{\"r\":";
    number(out, c[0] / 255.0);
    out += ",\"g\":";
    number(out, c[1] / 255.0);
    out += ",\"b\":";
    number(out, c[2] / 255.0);
    out += ",\"a\":1}";
}

// The unit quaternion of a rotation given as three rows of four (the fourth
// entry of each row unused). A matrix that is not a rotation still gives a
// finite quaternion of length 1 (the identity when nothing better can be
// had).
Quat quaternion(const double r[12]) {
    const double m00 = r[0], m01 = r[1], m02 = r[2];
    const double m10 = r[4], m11 = r[5], m12 = r[6];
    const double m20 = r[8], m21 = r[9], m22 = r[10];
    const double trace = m00 + m11 + m22;
    Quat q;
    // Each branch divides by four times one component of the quaternion, and the tests pick a
    // component that is not small. The identity has trace 3, so s = 4 and w = 1. Half a turn about
    // x has diagonal 1, -1, -1 and trace -1, so the next branch applies, with s = 4 and x = 1.
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2;
        q = {(m21 - m12) / s, (m02 - m20) / s, (m10 - m01) / s, 0.25 * s};
    } else if (m00 > m11 && m00 > m22) {
        const double s = std::sqrt(1.0 + m00 - m11 - m22) * 2;
        q = {0.25 * s, (m01 + m10) / s, (m02 + m20) / s, (m21 - m12) / s};
    } else if (m11 > m22) {
        const double s = std::sqrt(1.0 + m11 - m00 - m22) * 2;
        q = {(m01 + m10) / s, 0.25 * s, (m12 + m21) / s, (m02 - m20) / s};
    } else {
        const double s = std::sqrt(1.0 + m22 - m00 - m11) * 2;
        q = {(m02 + m20) / s, (m12 + m21) / s, 0.25 * s, (m10 - m01) / s};
    }
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // A matrix far from a rotation can make a square root negative or s zero. The resulting NaN or
    // infinity reaches n, and the identity is returned in its place.
    if (!std::isfinite(n) || n == 0.0) return {0, 0, 0, 1};
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// The quaternion that turns +z onto the direction of n (not zero).
Quat zOnto(const Vec3& n) {
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    const Vec3 u{n.x / len, n.y / len, n.z / len};
    // When u points along -z, both the axis z x u and 1 + u.z vanish, and the normalisation below
    // would divide by zero. Any half turn about a horizontal axis is then right, and x is chosen.
    if (u.z < -0.999999999) return {1, 0, 0, 0};  // half a turn about x
    // Half-way quaternion between z and u: axis z x u, angle acos(u.z).
    Quat q{-u.y, u.x, 0.0, 1.0 + u.z};
    // For n = (1, 0, 0), q is (0, 1, 0, 1) before this step and about (0, 0.707, 0, 0.707) after
    // it: a quarter turn about y, which carries +z onto +x.
    const double m = std::sqrt(q.x * q.x + q.y * q.y + q.w * q.w);
    return {q.x / m, q.y / m, 0.0, q.w / m};
}

// The point p of the element's frame in world coordinates.
Vec3 toWorld(const element_s& e, const Vec3& p) {
    // The rotation is stored as three rows of four, so the rows start at 0, 4 and 8 and the fourth
    // entry of each is skipped.
    const double* r = e.rotation;
    return {e.position[0] + r[0] * p.x + r[1] * p.y + r[2] * p.z,
            e.position[1] + r[4] * p.x + r[5] * p.y + r[6] * p.z,
            e.position[2] + r[8] * p.x + r[9] * p.y + r[10] * p.z};
}

void cube(std::string& out, const Pose& p, const Vec3& size, const std::uint8_t c[3]) {
    out += "{\"pose\":";
    pose(out, p);
    out += ",\"size\":";
    vec3(out, size);
    out += ",\"color\":";
    colour(out, c);
    out += '}';
}

void sphere(std::string& out, const Pose& p, double diameter, const std::uint8_t c[3]) {
    cube(out, p, {diameter, diameter, diameter}, c);  // the same fields
}

void cylinder(std::string& out, const Pose& p, double diameter, double height, const std::uint8_t c[3]) {
    out += "{\"pose\":";
    pose(out, p);
    out += ",\"size\":";
    vec3(out, {diameter, diameter, height});
    out += ",\"bottom_scale\":1,\"top_scale\":1,\"color\":";
    colour(out, c);
    out += '}';
}

// A line list of one segment from a to b, in the frame of pose p.
void line(std::string& out, const Pose& p, const Vec3& a, const Vec3& b, const std::uint8_t c[3]) {
    out += "{\"type\":2,\"pose\":";
    pose(out, p);
    out += ",\"thickness\":";
    number(out, HINGE_LINE_PIXELS);
    // With scale_invariant true, the thickness is read as screen pixels and not metres, which is
    // why HINGE_LINE_PIXELS is passed.
    out += ",\"scale_invariant\":true,\"points\":[";
    vec3(out, a);
    out += ',';
    vec3(out, b);
    out += "],\"color\":";
    colour(out, c);
    out += ",\"colors\":[],\"indices\":[]}";
}

// The primitives of one element, each list as the text inside its brackets.
struct Primitives {
    std::string cubes, spheres, cylinders, lines;
};

// Call this before appending an item to a list, so that a comma goes between items and not before
// the first.
void add(std::string& list) {
    if (!list.empty()) list += ',';
}

// The flat cube standing for a plane a*x + b*y + c*z = d: centred where the
// viewer centres its square (the solved coordinate at the origin of the two
// others), turned so that its thin side lies along the normal.
void planePrimitives(const element_s& e, Primitives& out) {
    const double* p = e.param;
    int solved;
    // The solved coordinate's coefficient divides d below, so it must not be zero. z is taken
    // whenever it has one, else the larger of x and y. For 3x + 4y = 8, y is solved and the centre
    // is (0, 2, 0). A normal of all zeros draws nothing, which also keeps it from zOnto(), where
    // its length would be a divisor.
    if (p[2] != 0.0)
        solved = 2;
    else if (p[0] == 0.0 && p[1] == 0.0)
        return;
    else
        solved = std::fabs(p[0]) >= std::fabs(p[1]) ? 0 : 1;
    double centre[3] = {0, 0, 0};
    centre[solved] = p[3] / p[solved];
    const Pose at{{centre[0], centre[1], centre[2]}, zOnto({p[0], p[1], p[2]})};
    add(out.cubes);
    cube(out.cubes, at, {PLANE_EDGE, PLANE_EDGE, PLANE_THICKNESS}, e.couleur);
}

void hingePrimitives(const element_s& e, Primitives& out) {
    const double* p = e.param;
    const Quat q = quaternion(e.rotation);
    const Pose frame{{e.position[0], e.position[1], e.position[2]}, q};
    const Vec3 anchor{p[0], p[1], p[2]};
    add(out.lines);
    // The end points stay in the element's frame, because the line's pose already carries them
    // into the world.
    line(out.lines, frame, anchor, {p[0] + p[3], p[1] + p[4], p[2] + p[5]}, e.couleur);
    add(out.cubes);
    // A cube has no offset besides its pose, so the anchor must be brought into the world here.
    // Passing it untransformed would leave the cube off the line's start whenever the element is
    // moved or turned.
    cube(out.cubes, {toWorld(e, anchor), q}, {HINGE_CUBE_SIZE, HINGE_CUBE_SIZE, HINGE_CUBE_SIZE}, e.couleur);
}

// Any other joint: a line from the anchor (the element's origin) along each
// axis that is not zero, and the cube on the anchor.
void articulationPrimitives(const element_s& e, Primitives& out) {
    const double* p = e.param;
    const Quat q = quaternion(e.rotation);
    const Pose frame{{e.position[0], e.position[1], e.position[2]}, q};
    // param holds two axes of three numbers each, at 0 and 3. A joint with a single axis leaves
    // the other at zero and gets one line; with both at zero only the cube is drawn.
    for (int axis = 0; axis < 2; ++axis) {
        const double* a = p + 3 * axis;
        if (a[0] == 0 && a[1] == 0 && a[2] == 0) continue;
        add(out.lines);
        line(out.lines, frame, {0, 0, 0}, {a[0], a[1], a[2]}, e.couleur);
    }
    add(out.cubes);
    cube(out.cubes, frame, {HINGE_CUBE_SIZE, HINGE_CUBE_SIZE, HINGE_CUBE_SIZE}, e.couleur);
}

// Expects `out` to be empty: the cases that write straight into a list put no comma before their
// first item.
void primitivesOf(const element_s& e, Primitives& out) {
    const Pose own{{e.position[0], e.position[1], e.position[2]}, quaternion(e.rotation)};
    const double* p = e.param;
    switch (e.type) {
        case TYPE_BOITE:
            cube(out.cubes, own, {p[0], p[1], p[2]}, e.couleur);
            break;
        case TYPE_SPHERE:
            sphere(out.spheres, own, 2 * p[0], e.couleur);
            break;
        case TYPE_CYLINDRE:
            cylinder(out.cylinders, own, 2 * p[0], p[1], e.couleur);
            break;
        case TYPE_CAPSULE:
            cylinder(out.cylinders, own, 2 * p[0], p[1], e.couleur);
            // param[1] is the length of the cylindrical part alone. With length 2 the sphere
            // centres lie at z = 1 and z = -1 in the element's frame, and the capsule's full
            // length is 2 plus the diameter.
            sphere(out.spheres, {toWorld(e, {0, 0, p[1] / 2}), own.orientation}, 2 * p[0], e.couleur);
            out.spheres += ',';
            sphere(out.spheres, {toWorld(e, {0, 0, -p[1] / 2}), own.orientation}, 2 * p[0], e.couleur);
            break;
        case TYPE_PLAN:
            planePrimitives(e, out);
            break;
        case TYPE_CHARNIERE:
            hingePrimitives(e, out);
            break;
        case TYPE_ROTULE:
        case TYPE_GLISSIERE:
        case TYPE_CARDAN:
        case TYPE_CHARNIERE2:
            articulationPrimitives(e, out);
            break;
        default:
            break;
    }
}

// Indexed by kindIndex(), so the order must follow that of Kind. The per-kind arrays in Mapper use
// the same index.
const char* const KIND_PREFIX[3] = {"plane-", "body-", "hinge-"};

std::size_t kindIndex(Kind kind) {
    return static_cast<std::size_t>(kind);
}

// Deletion types of foxglove.SceneEntityDeletion.
constexpr int DELETE_MATCHING_ID = 0;
constexpr int DELETE_ALL = 1;

void deletion(std::string& out, std::uint64_t timeNs, int type, const std::string& id) {
    out += "{\"timestamp\":";
    time(out, timeNs);
    out += ",\"type\":";
    // Writes the type as a single digit, so it holds for values 0 to 9 only.
    out += static_cast<char>('0' + type);
    out += ",\"id\":\"";
    out += id;
    out += "\"}";
}

}  // namespace

std::string entityId(Kind kind, std::size_t index) {
    std::string id = KIND_PREFIX[kindIndex(kind)];
    unsignedNumber(id, index);
    return id;
}

void appendEntity(std::string& out, const std::uint8_t record[ELEMENT_WIRE_SIZE], const std::string& id,
                  std::uint64_t timeNs) {
    element_s e;
    decodeElementInto(record, e);
    // Primitives are gathered by sort first because the entity has a separate JSON array for each,
    // while one element may add to several of them, as a capsule does.
    Primitives prims;
    primitivesOf(e, prims);
    out += "{\"timestamp\":";
    time(out, timeNs);
    out += ",\"frame_id\":\"";
    out += WORLD_FRAME;
    out += "\",\"id\":\"";
    out += id;
    // The id goes between the quotes as it is, with no escaping, so it must hold no quote,
    // backslash or control character. Those made by entityId() are a fixed prefix and digits.
    out += "\",\"lifetime\":{\"sec\":0,\"nsec\":0},\"frame_locked\":false,\"metadata\":[],\"arrows\":[]";
    out += ",\"cubes\":[" + prims.cubes + "],\"spheres\":[" + prims.spheres + "],\"cylinders\":[" +
           prims.cylinders + "],\"lines\":[" + prims.lines + "]";
    out += ",\"triangles\":[],\"texts\":[],\"models\":[]}";
}

std::string meshEntityId(std::uint64_t meshId) {
    static const char digits[] = "0123456789abcdef";
    std::string id = "mesh-";
    // Goes from the top four bits down to the lowest, keeping leading zeros so that every id has
    // the same length: 255 gives mesh-00000000000000ff.
    for (int shift = 60; shift >= 0; shift -= 4) id += digits[(meshId >> shift) & 0xf];
    return id;
}

bool appendMeshEntity(std::string& out, const std::vector<MeshPiece>& pieces, const std::uint8_t couleur[3],
                      std::uint64_t timeNs) {
    // All the checks come before the first write to `out`, so a refusal leaves it as it was. The
    // pieces must already be sorted by index and complete, since piece i has to sit at position i.
    if (pieces.empty() || pieces[0].count != pieces.size()) return false;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        if (pieces[i].index != i || pieces[i].count != pieces.size() || pieces[i].id != pieces[0].id)
            return false;
    std::string triangles;
    for (const MeshPiece& p : pieces) {
        if (!triangles.empty()) triangles += ',';
        triangles += "{\"pose\":";
        pose(triangles, Pose{{0, 0, 0}, {0, 0, 0, 1}});
        triangles += ",\"points\":[";
        // vertices is a flat list of x, y, z. The bound v + 2 takes whole points only; one or two
        // numbers left at the end are ignored.
        for (std::size_t v = 0; v + 2 < p.vertices.size(); v += 3) {
            if (v) triangles += ',';
            vec3(triangles, {p.vertices[v], p.vertices[v + 1], p.vertices[v + 2]});
        }
        triangles += "],\"color\":";
        // A piece's own colour has four channels, alpha included, while the fallback has three and
        // is written opaque.
        if (p.hasColour) {
            triangles += "{\"r\":";
            for (int k = 0; k < 4; ++k) {
                if (k) triangles += k == 1 ? ",\"g\":" : k == 2 ? ",\"b\":" : ",\"a\":";
                number(triangles, p.colour[k] / 255.0);
            }
            triangles += '}';
        } else {
            colour(triangles, couleur);
        }
        triangles += ",\"colors\":[],\"indices\":[";
        // Indices count points within their own piece, and each piece becomes its own primitive
        // with its own points, so they are written without an offset.
        for (std::size_t t = 0; t < p.triangles.size(); ++t) {
            if (t) triangles += ',';
            unsignedNumber(triangles, p.triangles[t]);
        }
        triangles += "]}";
    }
    out += "{\"timestamp\":";
    time(out, timeNs);
    out += ",\"frame_id\":\"";
    out += WORLD_FRAME;
    out += "\",\"id\":\"";
    out += meshEntityId(pieces[0].id);
    out += "\",\"lifetime\":{\"sec\":0,\"nsec\":0},\"frame_locked\":false,\"metadata\":[],\"arrows\":[]";
    out += ",\"cubes\":[],\"spheres\":[],\"cylinders\":[],\"lines\":[],\"triangles\":[" + triangles;
    out += "],\"texts\":[],\"models\":[]}";
    return true;
}

std::uint64_t nanoseconds(double seconds) {
    // The test is written as a negation so that NaN, which fails every comparison, also gives 0.
    if (!(seconds > 0) || !std::isfinite(seconds)) return 0;
    const double ns = std::round(seconds * 1e9);
    // Converting a double beyond the range of a 64-bit integer is undefined, so the result is
    // capped a little below 2^64, which is about 1.845e19.
    if (ns >= 1.8e19) return UINT64_MAX;
    return static_cast<std::uint64_t>(ns);
}

// The runs point into the frame's records and copy nothing, so they must be used while those
// records are still alive.
std::vector<RecordRun> runsOf(const Frame& frame) {
    std::vector<RecordRun> runs;
    for (const auto& r : frame.planes()) runs.push_back({Kind::Plane, r.records, r.count, r.first});
    for (const auto& r : frame.bodies()) runs.push_back({Kind::Body, r.records, r.count, r.first});
    for (const auto& r : frame.joints()) runs.push_back({Kind::Hinge, r.records, r.count, r.first});
    return runs;
}

bool Mapper::update(const std::vector<RecordRun>& runs, std::uint64_t timeNs, std::string& json) {
    // write() only appends, and appends nothing when the scene is unchanged. Clearing first is
    // what lets the return value be read from json being empty.
    json.clear();
    write(runs, timeNs, cleared_, json);
    return !json.empty();
}

void Mapper::keyframe(const std::vector<RecordRun>& runs, std::uint64_t timeNs, std::string& json) {
    json.clear();
    // Since write() records what it sends, the next update() is a difference from this keyframe,
    // even if nothing had been sent before.
    write(runs, timeNs, true, json);
}

void Mapper::reset() {
    for (auto& sent : sent_) sent.clear();
    // Emptying sent_ alone would lose the counts from which deletions are worked out. The flag
    // makes the next update() begin with a deletion of everything in their place.
    cleared_ = true;
}

// Writes the update into json: with `whole`, a deletion of every entity and
// then every element; otherwise the elements whose record differs from the
// one last sent, and deletions of the ids beyond the new counts. Leaves json
// empty when there is nothing to say.
void Mapper::write(const std::vector<RecordRun>& runs, std::uint64_t timeNs, bool whole, std::string& json) {
    std::size_t before[3], counts[3] = {0, 0, 0};
    // The old sizes must be taken before the loop below grows sent_. They tell elements already
    // sent from new ones, and show which ids have to be deleted.
    for (int k = 0; k < 3; ++k) before[k] = sent_[k].size();
    std::string entities;
    for (const RecordRun& run : runs) {
        const std::size_t k = kindIndex(run.kind);
        std::vector<Record>& sent = sent_[k];
        const std::size_t end = run.first + run.count;
        if (sent.size() < end) sent.resize(end);
        for (std::size_t i = 0; i < run.count; ++i) {
            const std::uint8_t* record = run.records + i * ELEMENT_WIRE_SIZE;
            const std::size_t index = run.first + i;
            Record& last = sent[index];
            // The whole record is compared byte by byte, so a change of colour alone is enough to
            // send it again. The test against before[k] is needed because resize() fills new slots
            // with zeros: a new element whose record is all zeros would otherwise look unchanged
            // and never be sent.
            if (!whole && index < before[k] && std::memcmp(last.data(), record, ELEMENT_WIRE_SIZE) == 0)
                continue;
            std::memcpy(last.data(), record, ELEMENT_WIRE_SIZE);
            if (!entities.empty()) entities += ',';
            appendEntity(entities, record, entityId(run.kind, index), timeNs);
        }
        // The count of a kind is the highest end among its runs, so runs may come in any order.
        // They are expected to leave no gaps, as an index below the count that no run covers is
        // neither sent nor deleted.
        if (counts[k] < end) counts[k] = end;
    }
    std::string deletions;
    if (whole) {
        deletion(deletions, timeNs, DELETE_ALL, "");
    } else {
        for (int k = 0; k < 3; ++k)
            for (std::size_t index = counts[k]; index < before[k]; ++index) {
                if (!deletions.empty()) deletions += ',';
                deletion(deletions, timeNs, DELETE_MATCHING_ID, entityId(static_cast<Kind>(k), index));
            }
    }
    // Shrinks the memory to the current scene, so that an index which disappears and comes back
    // later counts as new and is sent again.
    for (int k = 0; k < 3; ++k) sent_[k].resize(counts[k]);
    cleared_ = false;
    // Reached only for a difference, since a whole scene has at least its deletion of everything,
    // even with no elements.
    if (entities.empty() && deletions.empty()) return;
    // The fixed text around the two lists takes 30 characters, so json needs at most one
    // allocation.
    json.reserve(entities.size() + deletions.size() + 32);
    json += "{\"deletions\":[";
    json += deletions;
    json += "],\"entities\":[";
    json += entities;
    json += "]}";
}

}  // namespace scene_update

}  // namespace quorel
