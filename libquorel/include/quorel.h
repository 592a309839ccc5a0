// Everything a program needs to build a scene and serve it.
#pragma once

#include <quorel/boite.h>
#include <quorel/capsule.h>
#include <quorel/charniere.h>
#include <quorel/corps.h>
#include <quorel/cylindre.h>
#include <quorel/debug.h>
#include <quorel/fixation.h>
#include <quorel/forme.h>
#include <quorel/forme_fixe.h>
#include <quorel/gd_objet.h>
#include <quorel/plan.h>
#include <quorel/recorder.h>
#include <quorel/replay.h>
#include <quorel/serveur.h>
#include <quorel/sphere.h>
#include <quorel/statistics.h>
#include <quorel/surface.h>
#include <quorel/univers.h>
#include <quorel/univers_simple.h>
#include <quorel/vec3.h>
