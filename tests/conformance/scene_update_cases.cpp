// Prints, one JSON object a line, the SceneUpdate messages the mapping makes
// for a table of records and for a few scenes that change, for
// scene_update.test.mjs to check with the ecosystem's own schemas:
//   {"schema": <our JSON schema>}
//   {"case": NAME, "step": K, "message": <SceneUpdate or null>}
#include <quorel/quorel.h>
#include <quorel/records.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "scene_update/scene_update.h"
#include "snapshot/published.h"
#include "snapshot/snapshot.h"
#include "snapshot/state_source_access.h"

using namespace quorel;

namespace {

using scene_update::Kind;
using scene_update::RecordRun;

void print(const std::string& name, int step, const std::string& message) {
    std::printf("{\"case\":\"%s\",\"step\":%d,\"message\":%s}\n", name.c_str(), step,
                message.empty() ? "null" : message.c_str());
}

// A record of `type` at (1, 2, 3) turned by `quarter` quarter turns about x.
std::vector<std::uint8_t> record(std::uint8_t type, std::initializer_list<double> params, int quarter = 0) {
    element_s e{};
    e.position[0] = 1;
    e.position[1] = 2;
    e.position[2] = 3;
    const double c = quarter % 2 ? 0 : (quarter % 4 == 2 ? -1 : 1);
    const double s = quarter % 2 ? (quarter % 4 == 1 ? 1 : -1) : 0;
    const double rows[12] = {1, 0, 0, 0, 0, c, -s, 0, 0, s, c, 0};
    for (int i = 0; i < 12; ++i) e.rotation[i] = rows[i];
    e.type = type;
    int i = 0;
    for (double p : params) e.param[i++] = p;
    e.couleur[0] = 255;
    e.couleur[1] = 51;
    e.couleur[2] = 0;
    std::vector<std::uint8_t> out(ELEMENT_WIRE_SIZE);
    encodeElement(e, out.data());
    return out;
}

// One message a record type: each record alone as body-0 (planes as plane-0,
// hinges as hinge-0).
void recordTable() {
    struct Case {
        const char* name;
        Kind kind;
        std::vector<std::uint8_t> bytes;
    };
    const Case cases[] = {
        {"box", Kind::Body, record(TYPE_BOITE, {0.4, 0.6, 0.8})},
        {"box-turned", Kind::Body, record(TYPE_BOITE, {0.4, 0.6, 0.8}, 1)},
        {"sphere", Kind::Body, record(TYPE_SPHERE, {0.3})},
        {"cylinder", Kind::Body, record(TYPE_CYLINDRE, {0.25, 1.5})},
        {"capsule", Kind::Body, record(TYPE_CAPSULE, {0.25, 1.5}, 1)},
        {"plane-ground", Kind::Plane, record(TYPE_PLAN, {0, 0, 1, 0})},
        {"plane-raised", Kind::Plane, record(TYPE_PLAN, {0, 0, 2, 1})},
        {"plane-tilted", Kind::Plane, record(TYPE_PLAN, {0, 1, 1, 0})},
        {"plane-wall", Kind::Plane, record(TYPE_PLAN, {2, 0, 0, 3})},
        {"plane-none", Kind::Plane, record(TYPE_PLAN, {0, 0, 0, 1})},
        {"hinge", Kind::Hinge, record(TYPE_CHARNIERE, {0.5, -0.5, 0.25, 0, 0.5, 0})},
        {"ball", Kind::Hinge, record(TYPE_ROTULE, {0, 0, -0.5, 0, 0, 0})},
        {"ball-without-cone", Kind::Hinge, record(TYPE_ROTULE, {0, 0, 0, 0, 0, 0})},
        {"prismatic", Kind::Hinge, record(TYPE_GLISSIERE, {0.5, 0, 0, 0, 0, 0})},
        {"universal", Kind::Hinge, record(TYPE_CARDAN, {0.5, 0, 0, 0, 0.5, 0})},
        {"revolute2", Kind::Hinge, record(TYPE_CHARNIERE2, {0, 0, 0.5, 0, 0.5, 0})},
        {"unknown-type", Kind::Body, record(3, {1, 2, 3})},
    };
    for (const Case& c : cases) {
        scene_update::Mapper mapper;
        std::string json;
        mapper.update({{c.kind, c.bytes.data(), 1, 0}}, 1500000000ull, json);
        print(c.name, 0, json);
    }
}

// The demo's kind of scene as the library publishes it, moving, then with a
// body removed, then unchanged, then reloaded.
void changingScene() {
    World univers(0.0, 0.0, -9.81);
    Plane sol(univers, 0, 0, 1, 0);
    auto a = std::make_unique<Box>(univers, 0.4f, 0.4f, 0.4f, 1.0f);
    (void)a->setPosition(0, 0, 0.2);
    auto b = std::make_unique<Box>(univers, 0.4f, 0.4f, 0.4f, 1.0f);
    (void)b->setPosition(0, 0.4, 0.6);
    auto ball = std::make_unique<Sphere>(univers, 0.2f, 1.0f);
    (void)ball->setPosition(3, 0, 2);
    Hinge charniere(univers, *a, *b);
    (void)charniere.setAnchor(0, 0.2, 0.4);
    (void)charniere.setAxis(1, 0, 0);
    scene_update::Mapper mapper;
    std::string json;
    int step = 0;
    auto emit = [&]() {
        const auto snapshot = snapshotOf(univers);
        mapper.update(scene_update::runsOf(FrameAccess::make(snapshot)),
                      scene_update::nanoseconds(snapshot->time), json);
        print("changing", step++, json);
    };
    (void)univers.step(1);
    emit();  // 0: every element
    (void)univers.step(10);
    emit();  // 1: what moved
    ball.reset();
    (void)univers.step(1);
    emit();  // 2: the sphere gone (body-2 deleted)
    emit();  // 3: nothing changed: no message
    mapper.reset();
    emit();  // 4: reloaded: delete all, then every element
    const auto snapshot = snapshotOf(univers);
    mapper.keyframe(scene_update::runsOf(FrameAccess::make(snapshot)),
                    scene_update::nanoseconds(snapshot->time), json);
    print("changing", step++, json);  // 5: a keyframe
}

// A mesh entity: a tetrahedron in two pieces, one of its own colour and one
// in the element's.
void meshEntity() {
    MeshPiece a, b;
    a.id = b.id = 0x00c0ffee12345678ull;
    a.count = b.count = 2;
    a.index = 0;
    b.index = 1;
    a.totalTriangles = b.totalTriangles = 4;
    a.hasColour = true;
    a.colour[0] = 255, a.colour[1] = 128, a.colour[2] = 0, a.colour[3] = 255;
    a.vertices = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
    a.triangles = {0, 2, 1, 0, 1, 3};
    b.hasColour = false;
    b.vertices = {0, 0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0};
    b.triangles = {0, 2, 1, 3, 1, 2};
    const std::uint8_t couleur[3] = {51, 102, 204};
    std::string entity;
    if (!scene_update::appendMeshEntity(entity, {a, b}, couleur, 1500000000ull)) std::abort();
    print("mesh", 0, "{\"deletions\":[],\"entities\":[" + entity + "]}");
}

}  // namespace

int main() {
    std::printf("{\"schema\":%s}\n", scene_update::jsonSchema().c_str());
    recordTable();
    changingScene();
    meshEntity();
    return 0;
}
