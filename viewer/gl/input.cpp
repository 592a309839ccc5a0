/*
 * Turns GLUT's input callbacks into camera changes, kept in the globals and passed on to the
 * Client.
 */
#include "gl/input.h"

#include <GL/freeglut.h>

#include <cstdio>
#include <cstdlib>

#include "client/client.h"
#include "gl/globals.h"
#include "math/camera.h"

// mouse() passes GLUT's codes on unchanged, so the camera code's own constants must equal them.
static_assert(CAMERA_LEFT_BUTTON == GLUT_LEFT_BUTTON && CAMERA_MIDDLE_BUTTON == GLUT_MIDDLE_BUTTON &&
                  CAMERA_RIGHT_BUTTON == GLUT_RIGHT_BUTTON,
              "button codes");
static_assert(CAMERA_BUTTON_DOWN == GLUT_DOWN && CAMERA_BUTTON_UP == GLUT_UP, "button states");

namespace {

constexpr unsigned char kEscape = 27;

}  // namespace

void mouse(int button, int state, int x, int y) {
    cameraButton(mstate, button, state, x, y);
}

void motion(int x, int y) {
    CameraPose pose{theta, phi, eloignement};
    cameraDrag(pose, mstate, x, y);
    theta = pose.theta;
    phi = pose.phi;
    eloignement = pose.eloignement;

    float m[16];
    // Reads the camera globals, so it must follow their update above. The client must already
    // exist, as main() ensures before its first call.
    cameraView(m);
    client->setModelviewMatrix(m);
    glutPostRedisplay();
}

void keyboard(unsigned char key, int, int) {
    if (key == kEscape) {
        std::fflush(stdout);
        std::exit(0);
    }
    glutPostRedisplay();
}
