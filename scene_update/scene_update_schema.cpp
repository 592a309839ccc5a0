// The JSON schema written beside our SceneUpdate messages (in a recording's
// Schema record, in a WebSocket advertisement). It describes the fields the
// messages hold, composed from small pieces and written out whole.
#include <initializer_list>
#include <string>
#include <utility>

#include "scene_update/scene_update.h"

namespace quorel {

namespace scene_update {

namespace {

using Field = std::pair<const char*, std::string>;

// Nothing is escaped, so the text must hold no quote, backslash or control character, or the
// schema stops being valid JSON.
std::string quoted(const char* s) {
    return std::string("\"") + s + "\"";
}

// An object schema with these properties, all of them required.
std::string object(const char* title, std::initializer_list<Field> fields) {
    // Both lists grow in the same loop, so a field added to a caller's list becomes a property and
    // a required name together. A name given twice is not noticed and would be written twice.
    std::string props, required;
    for (const Field& f : fields) {
        if (!props.empty()) props += ',';
        // The name gets its quotes here, but the value is pasted in as it stands: it must already
        // be a complete JSON schema, such as type() or object() returns.
        props += quoted(f.first) + ":" + f.second;
        if (!required.empty()) required += ',';
        required += quoted(f.first);
    }
    std::string s = "{";
    if (title) s += "\"title\":" + quoted(title) + ",";
    // With title "t" and one field "a" of type("string") this gives
    // {"title":"t","type":"object","properties":{"a":{"type":"string"}},"required":["a"]}. A null
    // title leaves that member out.
    return s + "\"type\":\"object\",\"properties\":{" + props + "},\"required\":[" + required + "]}";
}

// A bare type with no bounds. Fields that need a range or an enum spell their schema out as
// literal text instead.
std::string type(const char* name) {
    return "{\"type\":" + quoted(name) + "}";
}

// No minimum length is set, so an empty array passes. That matters because object() requires every
// field: a list may be empty but not absent.
std::string arrayOf(const std::string& items) {
    return "{\"type\":\"array\",\"items\":" + items + "}";
}

// A point in time split in whole seconds and a remainder below one second: 1.5 s is sec 1, nsec
// 500000000. Neither part may be negative, unlike the seconds of the lifetime in entity().
std::string time(const char* title) {
    return object(title, {{"sec", "{\"type\":\"integer\",\"minimum\":0}"},
                          {"nsec", "{\"type\":\"integer\",\"minimum\":0,\"maximum\":999999999}"}});
}

// Serves both as a position and as a size, so it can't demand positive components.
std::string vector3() {
    return object("foxglove.Vector3", {{"x", type("number")}, {"y", type("number")}, {"z", type("number")}});
}

std::string pose() {
    const std::string quaternion =
        object("foxglove.Quaternion",
               {{"x", type("number")}, {"y", type("number")}, {"z", type("number")}, {"w", type("number")}});
    return object("foxglove.Pose", {{"position", vector3()}, {"orientation", quaternion}});
}

// The components carry no range: a value outside 0 to 1 still passes the schema.
std::string colour() {
    return object(
        "foxglove.Color",
        {{"r", type("number")}, {"g", type("number")}, {"b", type("number")}, {"a", type("number")}});
}

std::string entity() {
    // The schema uses no references: pose(), vector3() and colour() are written out in full at
    // each use, so a change to one of them reaches every primitive that calls it.
    const std::string cube =
        object("foxglove.CubePrimitive", {{"pose", pose()}, {"size", vector3()}, {"color", colour()}});
    const std::string sphere =
        object("foxglove.SpherePrimitive", {{"pose", pose()}, {"size", vector3()}, {"color", colour()}});
    const std::string cylinder = object("foxglove.CylinderPrimitive", {{"pose", pose()},
                                                                       {"size", vector3()},
                                                                       {"bottom_scale", type("number")},
                                                                       {"top_scale", type("number")},
                                                                       {"color", colour()}});
    // The line type is limited to the three listed integers. Both "color" and "colors" are
    // required, so a line with one colour still needs the list, possibly empty. Indices must be
    // non-negative, but nothing here ties them to the number of points.
    const std::string line = object(
        "foxglove.LinePrimitive",
        {{"type", "{\"title\":\"foxglove.LineType\",\"type\":\"integer\",\"enum\":[0,1,2]}"},
         {"pose", pose()},
         {"thickness", type("number")},
         {"scale_invariant", type("boolean")},
         {"points", arrayOf(object("foxglove.Point3",
                                   {{"x", type("number")}, {"y", type("number")}, {"z", type("number")}}))},
         {"color", colour()},
         {"colors", arrayOf(colour())},
         {"indices", arrayOf("{\"type\":\"integer\",\"minimum\":0}")}});
    const std::string triangles = object(
        "foxglove.TriangleListPrimitive",
        {{"pose", pose()},
         {"points", arrayOf(object("foxglove.Point3",
                                   {{"x", type("number")}, {"y", type("number")}, {"z", type("number")}}))},
         {"color", colour()},
         {"colors", arrayOf(colour())},
         {"indices", arrayOf("{\"type\":\"integer\",\"minimum\":0}")}});
    const std::string keyValue =
        object("foxglove.KeyValuePair", {{"key", type("string")}, {"value", type("string")}});
    // The seconds have no minimum, so a negative duration can be described, while the nanoseconds
    // still count upwards: -0.5 s is sec -1, nsec 500000000.
    const std::string duration = object(
        "duration",
        {{"sec", type("integer")}, {"nsec", "{\"type\":\"integer\",\"minimum\":0,\"maximum\":999999999}"}});
    // Primitives these messages never hold are described as lists of objects.
    const std::string unused = arrayOf(type("object"));
    // The lists given the loose schema are required like the rest, so a message must still carry
    // "arrows", "texts" and "models", if only as empty arrays.
    return object("foxglove.SceneEntity", {{"timestamp", time("time")},
                                           {"frame_id", type("string")},
                                           {"id", type("string")},
                                           {"lifetime", duration},
                                           {"frame_locked", type("boolean")},
                                           {"metadata", arrayOf(keyValue)},
                                           {"arrows", unused},
                                           {"cubes", arrayOf(cube)},
                                           {"spheres", arrayOf(sphere)},
                                           {"cylinders", arrayOf(cylinder)},
                                           {"lines", arrayOf(line)},
                                           {"triangles", arrayOf(triangles)},
                                           {"texts", unused},
                                           {"models", unused}});
}

// The top level: one list of deletions and one of entities, both required even when a message has
// nothing to put in one of them.
std::string schema() {
    const std::string deletion = object(
        "foxglove.SceneEntityDeletion",
        {{"timestamp", time("time")},
         {"type", "{\"title\":\"foxglove.SceneEntityDeletionType\",\"type\":\"integer\",\"enum\":[0,1]}"},
         {"id", type("string")}});
    return object(SCHEMA_NAME, {{"deletions", arrayOf(deletion)}, {"entities", arrayOf(entity())}});
}

}  // namespace

const std::string& jsonSchema() {
    // Built on the first call and kept until the program ends, so callers may hold the reference
    // without copying. The language makes this initialisation happen once even if several threads
    // call together.
    static const std::string text = schema();
    return text;
}

}  // namespace scene_update

}  // namespace quorel
