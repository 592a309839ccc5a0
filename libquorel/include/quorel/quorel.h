// Everything a program needs to build a world, watch it and keep it: every
// public class of libquorel, in namespace quorel. (The web endpoint's
// WebServer, in libquorel_web, has <quorel/web_server.h>; the wire records,
// <quorel/records.h>, are for programs that speak the protocol themselves.)
#pragma once

#include <quorel/ball_joint.h>
#include <quorel/body.h>
#include <quorel/box.h>
#include <quorel/capsule.h>
#include <quorel/compound_body.h>
#include <quorel/cylinder.h>
#include <quorel/fixed_joint.h>
#include <quorel/frame.h>
#include <quorel/hinge.h>
#include <quorel/joint_control.h>
#include <quorel/joint_reaction.h>
#include <quorel/log.h>
#include <quorel/palette.h>
#include <quorel/plane.h>
#include <quorel/prismatic_joint.h>
#include <quorel/recorder.h>
#include <quorel/replay.h>
#include <quorel/revolute2_joint.h>
#include <quorel/server.h>
#include <quorel/server_options.h>
#include <quorel/shape.h>
#include <quorel/sphere.h>
#include <quorel/state_source.h>
#include <quorel/static_shape.h>
#include <quorel/status.h>
#include <quorel/surface.h>
#include <quorel/universal_joint.h>
#include <quorel/vec3.h>
#include <quorel/world.h>
#include <quorel/world_statistics.h>
