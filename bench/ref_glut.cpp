// Drawing reference: a minimal GLUT program that fetches one reply from a
// server, then draws its boxes every frame from memory with the same GLUT and
// GL calls as the viewer (start-up camera, axes list, wire then solid cube per
// box, a quad for the ground), with no receiver thread and no lock. Frames
// are counted after a first second of warm-up.
//
// Usage: bench_ref_glut PORT SECONDS     prints "frames_per_second F elements N"
#include <GL/freeglut.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "loopback.h"
#include "math/element_geometry.h"
#include "math/view_volume.h"
#include "viewer_peer.h"

namespace {

std::vector<element_s> boxes;
GLuint axes = 0;
double seconds = 5;
long frames = 0;
bool measuring = false;
std::chrono::steady_clock::time_point start;

void frameMatrix(const element_s& e, float* m) {
    const float values[16] = {float(e.rotation[0]), float(e.rotation[4]), float(e.rotation[8]),  0,
                              float(e.rotation[1]), float(e.rotation[5]), float(e.rotation[9]),  0,
                              float(e.rotation[2]), float(e.rotation[6]), float(e.rotation[10]), 0,
                              float(e.position[0]), float(e.position[1]), float(e.position[2]),  1};
    for (int i = 0; i < 16; ++i) m[i] = values[i];
}

// The ground square, with the same calls as the viewer's.
void drawPlane(const element_s& e) {
    float corners[PLAN_CORNER_COUNT][3];
    const int n = planCorners(e, corners);
    if (n == 0) return;
    glColor3f(e.couleur[0] / 255.0f, e.couleur[1] / 255.0f, e.couleur[2] / 255.0f);
    glBegin(GL_QUADS);
    for (int i = 0; i < n; ++i) glVertex3f(corners[i][0], corners[i][1], corners[i][2]);
    glEnd();
}

void display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -8);
    glRotatef(-30, 1, 0, 0);
    glRotatef(0, 0, 0, 1);
    glCallList(axes);
    for (const element_s& e : boxes) {
        if (e.type == TYPE_PLAN) {
            drawPlane(e);
            continue;
        }
        if (e.type != TYPE_BOITE) continue;
        float m[16];
        frameMatrix(e, m);
        glPushMatrix();
        glMultMatrixf(m);
        glScaled(e.param[0], e.param[1], e.param[2]);
        glColor3f(0, 0, 0);
        glutWireCube(1.0);
        glColor3f(e.couleur[0] / 255.0f, e.couleur[1] / 255.0f, e.couleur[2] / 255.0f);
        glutSolidCube(1.0);
        glPopMatrix();
    }
    glutSwapBuffers();
    // The first second is a warm-up, as the first trace line of the viewer
    // is: frames are counted from its end.
    const auto now = std::chrono::steady_clock::now();
    if (!measuring) {
        if (now - start < std::chrono::seconds(1)) return;
        measuring = true;
        start = now;
        return;
    }
    ++frames;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (elapsed >= seconds) {
        std::printf("frames_per_second %.1f elements %zu\n", frames / elapsed, boxes.size());
        std::fflush(stdout);
        std::exit(0);
    }
}

void reshape(int w, int h) {
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
}

}  // namespace

int main(int argc, char** argv) {
    glutInit(&argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT SECONDS\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<std::uint16_t>(std::strtol(argv[1], nullptr, 10));
    seconds = std::strtod(argv[2], nullptr);
    const int fd = bench::connectLoopback(port);
    std::vector<std::uint8_t> buffer;
    std::uint8_t request[FRUSTUM_WIRE_SIZE];
    encodeFrustum(testsupport::startCameraRequest(), request);
    const long n = fd < 0 || !bench::sendAll(fd, request, sizeof request) ? -1 : bench::readReply(fd, buffer);
    if (n < 0) {
        std::fprintf(stderr, "no reply from port %u\n", port);
        return 1;
    }
    for (long i = 0; i < n; ++i) boxes.push_back(decodeElement(&buffer[i * ELEMENT_WIRE_SIZE]));

    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(600, 600);
    glutCreateWindow(argv[0]);
    glClearColor(0.6f, 0.75f, 1.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutIdleFunc(display);
    axes = glGenLists(1);
    glNewList(axes, GL_COMPILE);
    glLineWidth(2.0f);
    glBegin(GL_LINES);
    glColor3f(1, 0, 0);
    glVertex3f(0, 0, 0);
    glVertex3f(0.3f, 0, 0);
    glColor3f(0, 1, 0);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 0.3f, 0);
    glColor3f(0, 0, 1);
    glVertex3f(0, 0, 0);
    glVertex3f(0, 0, 0.3f);
    glEnd();
    glEndList();
    start = std::chrono::steady_clock::now();
    glutMainLoop();
    return 0;
}
