/*
 * Defines the shared viewer state with its starting values, and builds the view matrix from the
 * current camera angles and distance.
 */
#include "gl/globals.h"

#include <cstdio>

#include "math/view_volume.h"

std::int32_t theta = 0;
std::int32_t phi = -30;
float eloignement = 8.0f;
// main() replaces these six bounds before the window is created.
double gauche = -1.0, droit = 1.0, bas = -1.0, haut = 1.0, proche = 2.0, loin = 20.0;
std::uint8_t debug = 3;
unsigned int repere = 0;
Client* client = nullptr;
MouseState mstate = {0, 0, 0, 0, 0};
bool unpaced = false;
bool batchedDrawing = false;

void cameraView(float out[16]) {
    viewMatrix(static_cast<float>(theta), static_cast<float>(phi), eloignement, out);
}

void _debug(const char* message, std::uint8_t level) {
    // A higher level is more detailed: with debug at 3, a message of level 4 is dropped.
    if (level > debug) return;
    std::printf("Debug : %s\n", message);
    std::fflush(stdout);
}
