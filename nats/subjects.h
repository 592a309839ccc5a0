// The subjects a published world uses on NATS, all under quorel.NAME:
// frames (keyframes and changes, published), keyframe (request/reply: the
// current keyframe), meshes and scene (request/reply: the meshes and the
// scene's description).
#pragma once

#include <string>

#include "quorel/status.h"

namespace quorel::nats {

struct Subjects {
    std::string frames;    // quorel.NAME.frames
    std::string keyframe;  // quorel.NAME.keyframe
    std::string meshes;    // quorel.NAME.meshes
    std::string scene;     // quorel.NAME.scene
};

// Whether `name` is one subject token: one or more of A-Z, a-z, 0-9, '_'
// and '-' (no '.', blank, '*' or '>'), at most 200 bytes.
bool validName(const std::string& name);

// The subjects of the world `name`. Fails, saying which character is at
// fault, when `name` is not a valid name; `out` is then left as it was.
Status subjectsFor(const std::string& name, Subjects& out);

}  // namespace quorel::nats
