#include "gl/window.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <chrono>

#include "client/client.h"
#include "gl/globals.h"
#include "gl/input.h"
#include "math/trace.h"

namespace {

constexpr int kWindowSize = 600;
constexpr float kAxisLength = 0.3f;
constexpr GLfloat kAxisWidth = 2.0f;
constexpr std::uint8_t kTraceLevel = 4;

// Counts frames and prints the trace line when a second has passed.
void traceFrame() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point start = Clock::now();
    static unsigned long frames = 0, repliesAtStart = 0;
    if (debug < kTraceLevel) return;
    ++frames;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < 1.0) return;
    unsigned long replies = 0;
    std::size_t count = 0;
    client->statistics(&replies, &count);
    _debug(formatTrace(seconds, frames, replies - repliesAtStart, count).c_str(), kTraceLevel);
    start = Clock::now();
    frames = 0;
    repliesAtStart = replies;
}

}  // namespace

int init_gl(int argc, char** argv) {
    glutInit(&argc, argv);
    glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_GLUTMAINLOOP_RETURNS);
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(kWindowSize, kWindowSize);
    glutCreateWindow(argv[0]);
    glClearColor(0.6f, 0.75f, 1.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutKeyboardFunc(keyboard);
    glutMouseFunc(mouse);
    glutMotionFunc(motion);
    glutIdleFunc(display);
    creeRepere();
    return argc;
}

void creeRepere() {
    repere = glGenLists(1);
    glNewList(repere, GL_COMPILE);
    glLineWidth(kAxisWidth);
    glBegin(GL_LINES);
    glColor3f(1.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(kAxisLength, 0.0f, 0.0f);
    glColor3f(0.0f, 1.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, kAxisLength, 0.0f);
    glColor3f(0.0f, 0.0f, 1.0f);
    glVertex3f(0.0f, 0.0f, 0.0f);
    glVertex3f(0.0f, 0.0f, kAxisLength);
    glEnd();
    glEndList();
}

void reshape(int width, int height) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(gauche, droit, bas, haut, proche, loin);
}

void display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    float view[16];
    cameraView(view);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(view);
    glCallList(repere);
    client->dessine();
    glutSwapBuffers();
    traceFrame();
}
