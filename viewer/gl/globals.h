// The viewer's process-wide state. Touched only on the main (GLUT) thread;
// the receiver thread works on the copies held inside the Client.
#pragma once

#include <cstdint>

#include "math/camera.h"

class Client;

extern std::int32_t theta;                             // azimuth, whole degrees, 0..359
extern std::int32_t phi;                               // tilt, whole degrees, -90..0
extern float eloignement;                              // distance from the camera to the world origin
extern double gauche, droit, bas, haut, proche, loin;  // view volume bounds
extern std::uint8_t debug;                             // trace level compared by _debug
extern unsigned int repere;                            // display list of the reference axes
extern Client* client;                                 // the one connection, set once by main
extern MouseState mstate;                              // buttons held and last pointer position
// Set by main when the environment has QUOREL_VIEWER_UNPACED (not empty, not
// "0"): frames are drawn back to back, changed or not, and requests go as
// fast as the server answers, as for measuring how fast the viewer draws.
extern bool unpaced;
// Set by init_gl when the GL draws element lists in batches (see
// initBatches); otherwise every element is drawn on its own.
extern bool batchedDrawing;

// The view matrix of the camera globals (see viewMatrix), the one both the
// frame and the requests use.
void cameraView(float out[16]);

// Writes "Debug : " + message + newline to standard output and flushes it
// when level is at most debug; otherwise does nothing.
void _debug(const char* message, std::uint8_t level);
