/*
 * Replays mouse events through the camera's button and drag functions and compares the resulting
 * pose and stored mouse position. One test walks a table, sending each case's events through
 * apply() in order. A drag works from the difference to the stored position, so the result depends
 * on the path of the events and not just on where they end. The other test looks at the button
 * flags directly.
 */
#include "math/camera.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

constexpr int kLeft = CAMERA_LEFT_BUTTON, kMiddle = CAMERA_MIDDLE_BUTTON, kRight = CAMERA_RIGHT_BUTTON;

enum Kind { PRESS, RELEASE, DRAG };

// x and y are positions, not distances: a drag to 500 after a press at 100 moves by 400.
struct Event {
    Kind kind;
    int button;  // unused for DRAG
    int x, y;
};

// lastX and lastY are the stored position expected after the last event, which shows whether an
// event was taken or ignored.
struct Case {
    const char* name;
    CameraPose start;
    std::vector<Event> events;
    CameraPose end;
    int lastX, lastY;
};

// Only a drag is given the pose; a press or release can change nothing but the mouse state.
void apply(CameraPose& pose, MouseState& mouse, const Event& e) {
    if (e.kind == PRESS) cameraButton(mouse, e.button, CAMERA_BUTTON_DOWN, e.x, e.y);
    if (e.kind == RELEASE) cameraButton(mouse, e.button, CAMERA_BUTTON_UP, e.x, e.y);
    if (e.kind == DRAG) cameraDrag(pose, mouse, e.x, e.y);
}

// One pixel is one degree of theta or phi, and ten pixels are one unit of distance: 55 down from 8
// gives 13.5. Theta wraps into 0 to 359: 0 + 1000 - 720 = 280 and 0 - 2000 + 2160 = 160. Phi stops
// at -90 and 0, the distance at 0.5 and 24. A drag past a limit still moves the stored position,
// so going back takes effect at once: after 20 surplus pixels up at -90, one pixel down gives -89.
const Case kCases[] = {
    {"orbit 400 right from 0",
     {0, -30, 8.0f},
     {{PRESS, kLeft, 100, 100}, {DRAG, 0, 500, 100}},
     {40, -30, 8.0f},
     500,
     100},
    {"orbit 30 left from 10",
     {10, -30, 8.0f},
     {{PRESS, kLeft, 100, 100}, {DRAG, 0, 70, 100}},
     {340, -30, 8.0f},
     70,
     100},
    {"orbit 1000 right from 0",
     {0, -30, 8.0f},
     {{PRESS, kLeft, 0, 0}, {DRAG, 0, 1000, 0}},
     {280, -30, 8.0f},
     1000,
     0},
    {"orbit 2000 left from 0",
     {0, -30, 8.0f},
     {{PRESS, kLeft, 2000, 0}, {DRAG, 0, 0, 0}},
     {160, -30, 8.0f},
     0,
     0},
    {"orbit to exactly 360 wraps to 0",
     {350, -30, 8.0f},
     {{PRESS, kLeft, 0, 0}, {DRAG, 0, 10, 0}},
     {0, -30, 8.0f},
     10,
     0},
    {"tilt 30 up from -80 stops at -90",
     {0, -80, 8.0f},
     {{PRESS, kLeft, 0, 100}, {DRAG, 0, 0, 70}},
     {0, -90, 8.0f},
     0,
     70},
    {"tilt rests at -90, then one pixel down gives -89",
     {0, -80, 8.0f},
     {{PRESS, kLeft, 0, 100}, {DRAG, 0, 0, 70}, {DRAG, 0, 0, 50}, {DRAG, 0, 0, 51}},
     {0, -89, 8.0f},
     0,
     51},
    {"tilt 20 down from -5 stops at 0",
     {0, -5, 8.0f},
     {{PRESS, kLeft, 0, 0}, {DRAG, 0, 0, 20}},
     {0, 0, 8.0f},
     0,
     20},
    {"zoom 55 down from 8",
     {0, -30, 8.0f},
     {{PRESS, kRight, 10, 0}, {DRAG, 0, 10, 55}},
     {0, -30, 13.5f},
     10,
     55},
    {"zoom 100 up from 8 stops at 0.5",
     {0, -30, 8.0f},
     {{PRESS, kRight, 0, 100}, {DRAG, 0, 0, 0}},
     {0, -30, 0.5f},
     0,
     0},
    {"zoom 200 down from 8 stops at 24",
     {0, -30, 8.0f},
     {{PRESS, kRight, 0, 0}, {DRAG, 0, 0, 200}},
     {0, -30, 24.0f},
     0,
     200},
    {"zoom moves lastY only",
     {0, -30, 8.0f},
     {{PRESS, kRight, 5, 0}, {DRAG, 0, 40, 10}},
     {0, -30, 9.0f},
     5,
     10},
    {"both buttons: the orbit takes the vertical motion",
     {0, -30, 8.0f},
     {{PRESS, kLeft, 0, 0}, {PRESS, kRight, 0, 0}, {DRAG, 0, 0, 10}},
     {0, -20, 8.0f},
     0,
     10},
    {"right button, horizontal drag changes nothing",
     {0, -30, 8.0f},
     {{PRESS, kRight, 0, 0}, {DRAG, 0, 50, 0}},
     {0, -30, 8.0f},
     0,
     0},
    {"middle button drag changes nothing",
     {15, -30, 8.0f},
     {{PRESS, kMiddle, 3, 4}, {DRAG, 0, 50, 60}},
     {15, -30, 8.0f},
     3,
     4},
    {"a second press during a drag moves lastX and lastY",
     {0, -30, 8.0f},
     {{PRESS, kLeft, 0, 0}, {DRAG, 0, 10, 0}, {PRESS, kMiddle, 100, 50}, {DRAG, 0, 105, 50}},
     {15, -30, 8.0f},
     105,
     50},
    {"a release moves neither",
     {0, -30, 8.0f},
     {{PRESS, kLeft, 0, 0}, {PRESS, kRight, 0, 0}, {RELEASE, kRight, 90, 90}, {DRAG, 0, 10, 0}},
     {10, -30, 8.0f},
     10,
     0},
    {"after release the drag does nothing",
     {0, -30, 8.0f},
     {{PRESS, kLeft, 0, 0}, {RELEASE, kLeft, 0, 0}, {DRAG, 0, 10, 10}},
     {0, -30, 8.0f},
     0,
     0},
    {"an unknown button is ignored",
     {0, -30, 8.0f},
     {{PRESS, 3, 40, 40}, {DRAG, 0, 90, 90}},
     {0, -30, 8.0f},
     0,
     0},
    {"no button: a drag step changes nothing", {0, -30, 8.0f}, {{DRAG, 0, 0, 0}}, {0, -30, 8.0f}, 0, 0},
};

TEST(Camera, DragStepsFollowTheButtons) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CameraPose pose = c.start;
        // No button is down and the stored position is 0, 0, which is what cases with ignored
        // events end with.
        MouseState mouse{0, 0, 0, 0, 0};
        for (const Event& e : c.events) apply(pose, mouse, e);
        EXPECT_EQ(pose.theta, c.end.theta);
        EXPECT_EQ(pose.phi, c.end.phi);
        // Tenths have no exact float value, so the distance alone is compared with a tolerance.
        EXPECT_FLOAT_EQ(pose.eloignement, c.end.eloignement);
        EXPECT_EQ(mouse.lastX, c.lastX);
        EXPECT_EQ(mouse.lastY, c.lastY);
    }
}

TEST(Camera, PressAndReleaseSetFlags) {
    MouseState mouse{0, 0, 0, 0, 0};
    cameraButton(mouse, kLeft, CAMERA_BUTTON_DOWN, 1, 2);
    cameraButton(mouse, kMiddle, CAMERA_BUTTON_DOWN, 3, 4);
    cameraButton(mouse, kRight, CAMERA_BUTTON_DOWN, 5, 6);
    EXPECT_EQ(mouse.boutonGauche, 1);
    EXPECT_EQ(mouse.boutonMilieu, 1);
    EXPECT_EQ(mouse.boutonDroit, 1);
    EXPECT_EQ(mouse.lastX, 5);
    EXPECT_EQ(mouse.lastY, 6);
    // Neither down nor up: the flag keeps its value.
    cameraButton(mouse, kMiddle, 7, 9, 9);  // an unknown state
    EXPECT_EQ(mouse.boutonMilieu, 1);
    cameraButton(mouse, kMiddle, CAMERA_BUTTON_UP, 9, 9);
    EXPECT_EQ(mouse.boutonMilieu, 0);
    EXPECT_EQ(mouse.boutonGauche, 1);
    // Still the x of the right button's press; the two calls at 9, 9 stored nothing.
    EXPECT_EQ(mouse.lastX, 5);
}

}  // namespace
