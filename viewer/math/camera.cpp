/*
 * Turns button events and pointer motion into an orbit and a zoom. A press records where the drag
 * starts, and each drag step then applies the motion since the last recorded point and moves that
 * point on, so steps add up without counting any motion twice.
 */
#include "math/camera.h"

#include <cstdint>

namespace {

// Brings an angle in whole degrees into 0..359.
std::int32_t wrapDegrees(std::int64_t degrees) {
    // % keeps the sign of its left side: -10 % 360 is -10, and adding 360 gives 350.
    std::int64_t wrapped = degrees % 360;
    if (wrapped < 0) wrapped += 360;
    return static_cast<std::int32_t>(wrapped);
}

// v limited to lo..hi.
std::int32_t clampInt(std::int64_t v, std::int32_t lo, std::int32_t hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return static_cast<std::int32_t>(v);
}

}  // namespace

void cameraButton(MouseState& mouse, int button, int state, int x, int y) {
    std::uint8_t* flag = nullptr;
    if (button == CAMERA_LEFT_BUTTON) flag = &mouse.boutonGauche;
    if (button == CAMERA_MIDDLE_BUTTON) flag = &mouse.boutonMilieu;
    if (button == CAMERA_RIGHT_BUTTON) flag = &mouse.boutonDroit;
    if (flag == nullptr) return;
    if (state == CAMERA_BUTTON_DOWN) {
        *flag = 1;
        mouse.lastX = x;
        mouse.lastY = y;
    } else if (state == CAMERA_BUTTON_UP) {
        *flag = 0;
    }
}

void cameraDrag(CameraPose& pose, MouseState& mouse, int x, int y) {
    if (mouse.boutonGauche == 1) {
        pose.theta = wrapDegrees(static_cast<std::int64_t>(pose.theta) + x - mouse.lastX);
        pose.phi =
            clampInt(static_cast<std::int64_t>(pose.phi) + y - mouse.lastY, CAMERA_PHI_MIN, CAMERA_PHI_MAX);
        mouse.lastX = x;
        mouse.lastY = y;
    }
    // With both buttons held, the orbit above has already set lastY to y, so the zoom adds 0 here.
    if (mouse.boutonDroit == 1) {
        float d = static_cast<float>(pose.eloignement + (static_cast<double>(y) - mouse.lastY) / 10.0);
        if (d < CAMERA_DISTANCE_MIN) d = CAMERA_DISTANCE_MIN;
        if (d > CAMERA_DISTANCE_MAX) d = CAMERA_DISTANCE_MAX;
        pose.eloignement = d;
        mouse.lastY = y;
    }
}
