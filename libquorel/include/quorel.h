// Everything a program needs to build a scene and serve it.
#pragma once

#include "boite.h"
#include "charniere.h"
#include "debug.h"
#include "gd_objet.h"
#include "plan.h"
#include "serveur.h"
#include "sphere.h"
#include "univers.h"
#include "univers_simple.h"
