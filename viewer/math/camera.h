// Camera arithmetic of the mouse: button bookkeeping and the orbit and zoom
// of a drag step, as plain functions over plain values. The GLUT callbacks
// call these and then build the view matrix.
#pragma once

#include <cstdint>

// Button and state codes as the windowing library reports them.
constexpr int CAMERA_LEFT_BUTTON = 0;
constexpr int CAMERA_MIDDLE_BUTTON = 1;
constexpr int CAMERA_RIGHT_BUTTON = 2;
constexpr int CAMERA_BUTTON_DOWN = 0;
constexpr int CAMERA_BUTTON_UP = 1;

// Limits of the camera.
constexpr int CAMERA_PHI_MIN = -90;
constexpr int CAMERA_PHI_MAX = 0;
constexpr float CAMERA_DISTANCE_MIN = 0.5f;
constexpr float CAMERA_DISTANCE_MAX = 24.0f;

// Which buttons are held and where the pointer was last taken into account.
struct MouseState {
    std::int32_t lastX;
    std::int32_t lastY;
    std::uint8_t boutonDroit;
    std::uint8_t boutonMilieu;
    std::uint8_t boutonGauche;
};

// The orbit camera: azimuth and tilt in whole degrees, distance to the origin.
struct CameraPose {
    std::int32_t theta;
    std::int32_t phi;
    float eloignement;
};

// A press (state DOWN) sets the button's flag and moves lastX/lastY to (x, y);
// a release (state UP) clears the flag only. Other buttons and states change
// nothing.
void cameraButton(MouseState& mouse, int button, int state, int x, int y);

// One drag step to (x, y): with the left button held, theta turns by the
// horizontal motion (wrapped into 0..359) and phi by the vertical motion
// (clamped to -90..0), and lastX/lastY follow the pointer; then, with the
// right button held, eloignement grows by a tenth of the vertical motion left
// after the orbit (clamped to 0.5..24) and lastY follows the pointer.
void cameraDrag(CameraPose& pose, MouseState& mouse, int x, int y);
