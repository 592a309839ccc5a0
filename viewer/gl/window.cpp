#include "gl/window.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <chrono>
#include <memory>

#include "client/client.h"
#include "gl/batches.h"
#include "gl/globals.h"
#include "gl/input.h"
#include "gl/swap_control.h"
#include "math/frame_pacing.h"
#include "math/trace.h"

namespace {

constexpr int kWindowSize = 600;
constexpr float kAxisLength = 0.3f;
constexpr GLfloat kAxisWidth = 2.0f;
constexpr std::uint8_t kTraceLevel = 4;

using Clock = FramePacer::Clock;

// When frames are drawn; made by init_gl once the context exists.
std::unique_ptr<FramePacer> pacer;

// What the last frame showed, beside the list the Client tracks.
struct Shown {
    std::int32_t theta, phi;
    float eloignement;
};
Shown shown{};
// Set until a first frame, and by a resize: the next frame must be drawn.
bool mustDraw = true;

unsigned long framesDrawn = 0;

// Prints the trace line when a second has passed since the last one: frames
// drawn, replies stored and the elements of the current list. Called by
// every frame, drawn or skipped, so the line comes while nothing is drawn.
void traceTick() {
    static Clock::time_point start = Clock::now();
    static unsigned long framesAtStart = 0, repliesAtStart = 0;
    if (debug < kTraceLevel) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds < 1.0) return;
    const unsigned long frames = framesDrawn - framesAtStart;
    unsigned long replies = 0;
    std::size_t count = 0;
    client->statistics(&replies, &count);
    _debug(formatTrace(seconds, frames, replies - repliesAtStart, count).c_str(), kTraceLevel);
    start = Clock::now();
    framesAtStart = framesDrawn;
    repliesAtStart = replies;
}

// True when a frame now would show what the last one showed.
bool sameAsShown() {
    return !mustDraw && shown.theta == theta && shown.phi == phi && shown.eloignement == eloignement &&
           !client->listChanged();
}

// Gives the GL the swap interval the pacer's mode asks for; a GL that
// refuses it leaves frames to the clock.
void applySwapInterval() {
    if (pacer->mode() != FramePacer::Mode::Timed && !setSwapInterval(pacer->swapInterval()))
        pacer->syncUnavailable();
}

void resumeIdle(int) {
    glutIdleFunc(idle);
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
    glutIdleFunc(unpaced ? display : idle);
    creeRepere();
    batchedDrawing = initBatches();
    pacer = std::make_unique<FramePacer>(swapIntervalAvailable());
    applySwapInterval();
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
    mustDraw = true;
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

    shown = {theta, phi, eloignement};
    mustDraw = false;
    ++framesDrawn;
    const int interval = pacer->swapInterval();
    pacer->swapped(Clock::now());
    if (pacer->swapInterval() != interval) applySwapInterval();
    traceTick();
}

void idle() {
    const Clock::time_point now = Clock::now();
    const Clock::duration wait = pacer->wait(now);
    if (wait > Clock::duration::zero()) {
        // Nothing to do until the frame is due: GLUT sleeps until then, or
        // until an event comes.
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
        glutIdleFunc(nullptr);
        glutTimerFunc(static_cast<unsigned int>(ms), resumeIdle, 0);
        return;
    }
    if (!pacer->probing() && sameAsShown()) {
        pacer->skipped(now);
        client->frameSkipped();
    } else {
        // GLUT draws it only while the window is visible.
        pacer->asked(now);
        glutPostRedisplay();
    }
    traceTick();
}
