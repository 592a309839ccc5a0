// Drawing reference: a minimal GLUT program that fetches one reply from a
// server, then draws the same picture as the viewer from memory, its boxes
// with instanced arrays: per box a 64-byte instance (the frame's rows with
// the position, the edges, the colour), uploaded again every frame as a
// program that receives a new list each frame must, and drawn in two calls,
// the black wire outline then the solid. The ground and the axes are drawn
// as the viewer draws them. No receiver thread, no lock. Frames are counted
// after a first second of warm-up, as the viewer's trace is read.
//
// Usage: bench_ref_instanced PORT SECONDS   prints "frames_per_second F elements N"
#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "loopback.h"
#include "math/element_geometry.h"
#include "math/view_volume.h"
#include "viewer_peer.h"

using namespace quorel;

namespace {

// One instance as the vertex shader reads it: 48 bytes of rows, 12 of size and 4 of colour, which
// makes 64 without padding. drawBoxes gives GL these offsets (0, 48 and 60) through offsetof, so a
// change of order here is followed there, but a change of type or length also needs new attribute
// pointers.
struct Box {
    float rows[3][4];
    float size[3];
    std::uint8_t colour[4];
};
static_assert(sizeof(Box) == 64, "instances 64 bytes apart");

// Entry points filled by loadAll. They are null until then, so setUp must succeed before drawBoxes
// may run.
PFNGLGENBUFFERSPROC genBuffers;
PFNGLBINDBUFFERPROC bindBuffer;
PFNGLBUFFERDATAPROC bufferData;
PFNGLCREATESHADERPROC createShader;
PFNGLSHADERSOURCEPROC shaderSource;
PFNGLCOMPILESHADERPROC compileShader;
PFNGLCREATEPROGRAMPROC createProgram;
PFNGLATTACHSHADERPROC attachShader;
PFNGLBINDATTRIBLOCATIONPROC bindAttribLocation;
PFNGLLINKPROGRAMPROC linkProgram;
PFNGLGETPROGRAMIVPROC getProgramiv;
PFNGLUSEPROGRAMPROC useProgram;
PFNGLGETUNIFORMLOCATIONPROC getUniformLocation;
PFNGLUNIFORM1FPROC uniform1f;
PFNGLENABLEVERTEXATTRIBARRAYPROC enableVertexAttribArray;
PFNGLDISABLEVERTEXATTRIBARRAYPROC disableVertexAttribArray;
PFNGLVERTEXATTRIBPOINTERPROC vertexAttribPointer;
PFNGLVERTEXATTRIBDIVISORPROC vertexAttribDivisor;
PFNGLDRAWELEMENTSINSTANCEDPROC drawElementsInstanced;

// Stores the address under the type of the pointer passed in; the name and that type must agree,
// since the cast hides a mismatch.
template <typename F>
bool load(F* out, const char* name) {
    *out = reinterpret_cast<F>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name)));
    return *out != nullptr;
}

// The chain stops at the first missing entry point and leaves the later pointers null, so a false
// result must end the program before it draws.
bool loadAll() {
    return load(&genBuffers, "glGenBuffers") && load(&bindBuffer, "glBindBuffer") &&
           load(&bufferData, "glBufferData") && load(&createShader, "glCreateShader") &&
           load(&shaderSource, "glShaderSource") && load(&compileShader, "glCompileShader") &&
           load(&createProgram, "glCreateProgram") && load(&attachShader, "glAttachShader") &&
           load(&bindAttribLocation, "glBindAttribLocation") && load(&linkProgram, "glLinkProgram") &&
           load(&getProgramiv, "glGetProgramiv") && load(&useProgram, "glUseProgram") &&
           load(&getUniformLocation, "glGetUniformLocation") && load(&uniform1f, "glUniform1f") &&
           load(&enableVertexAttribArray, "glEnableVertexAttribArray") &&
           load(&disableVertexAttribArray, "glDisableVertexAttribArray") &&
           load(&vertexAttribPointer, "glVertexAttribPointer") &&
           load(&vertexAttribDivisor, "glVertexAttribDivisorARB") &&
           load(&drawElementsInstanced, "glDrawElementsInstancedARB");
}

// Each row holds three rotation terms and one position term. As p.w is 1, the dot product rotates
// and translates at once: with row0 = (1, 0, 0, 2), a corner x of 0.5 and a size x of 4, x becomes
// 0.5 * 4 + 2 = 4. The size is applied before the rotation, along the box's own axes. The built-in
// matrix brings in the camera and the frustum set by display and reshape.
const char* const kVertex = R"(#version 120
attribute vec3 corner;
attribute vec4 row0;
attribute vec4 row1;
attribute vec4 row2;
attribute vec3 size;
attribute vec4 colour;
uniform float black;
varying vec4 shade;
void main() {
    vec4 p = vec4(corner * size, 1.0);
    gl_Position = gl_ModelViewProjectionMatrix * vec4(dot(row0, p), dot(row1, p), dot(row2, p), 1.0);
    shade = black > 0.5 ? vec4(0.0, 0.0, 0.0, 1.0) : colour;
}
)";

const char* const kFragment = R"(#version 120
varying vec4 shade;
void main() { gl_FragColor = shade; }
)";

// The unit cube: 8 corners, its 12 edges, then its 12 triangles.
const float kCorners[8][3] = {{-0.5f, -0.5f, -0.5f}, {0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, -0.5f},
                              {-0.5f, 0.5f, -0.5f},  {-0.5f, -0.5f, 0.5f}, {0.5f, -0.5f, 0.5f},
                              {0.5f, 0.5f, 0.5f},    {-0.5f, 0.5f, 0.5f}};
// Corner pairs: four edges of the face at z = -0.5, four of the face at z = 0.5, then the four
// that join them.
const GLuint kEdges[24] = {0, 1, 1, 2, 2, 3, 3, 0, 4, 5, 5, 6, 6, 7, 7, 4, 0, 4, 1, 5, 2, 6, 3, 7};
// Two triangles per face, wound counter-clockwise seen from outside the cube, so the order matters
// if face culling is ever enabled.
const GLuint kTriangles[36] = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                               1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};

// The reply, split by type once in main and unchanged afterwards; the two kinds are drawn by
// different paths.
std::vector<element_s> planes;
std::vector<Box> boxes;
GLuint axes = 0, program = 0, cornerBuffer = 0, indexBuffer = 0, instanceBuffer = 0;
GLint blackAt = -1;
double seconds = 5;
long frames = 0;
bool measuring = false;
// Start of the warm-up while measuring is false, then start of the measured interval.
std::chrono::steady_clock::time_point start;

// The rotation is stored as three rows of four, of which the fourth entry is skipped: row 2 reads
// entries 8, 9 and 10. The position takes the freed fourth place.
Box boxOf(const element_s& e) {
    Box b{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) b.rows[r][c] = static_cast<float>(e.rotation[4 * r + c]);
        b.rows[r][3] = static_cast<float>(e.position[r]);
    }
    for (int i = 0; i < 3; ++i) b.size[i] = static_cast<float>(e.param[i]);
    for (int i = 0; i < 3; ++i) b.colour[i] = e.couleur[i];
    // Opaque: the normalised attribute turns 255 into 1.0 in the shader.
    b.colour[3] = 255;
    return b;
}

// Needs a current GL context, hence a window. Returns false when an entry point is missing, the
// program does not link or the uniform is not found.
bool setUp() {
    if (!loadAll()) return false;
    const char* sources[2] = {kVertex, kFragment};
    const GLenum kinds[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
    program = createProgram();
    // Compile status is not queried here: a shader that failed to compile makes the link fail,
    // which is tested below.
    for (int i = 0; i < 2; ++i) {
        const GLuint s = createShader(kinds[i]);
        shaderSource(s, 1, &sources[i], nullptr);
        compileShader(s);
        attachShader(program, s);
    }
    const char* names[6] = {"corner", "row0", "row1", "row2", "size", "colour"};
    // Locations take effect at the next link, so they are bound before it. drawBoxes relies on
    // these numbers: 0 for the corner, 1 to 3 for the rows, 4 for the size, 5 for the colour.
    for (GLuint a = 0; a < 6; ++a) bindAttribLocation(program, a, names[a]);
    linkProgram(program);
    GLint linked = GL_FALSE;
    getProgramiv(program, GL_LINK_STATUS, &linked);
    blackAt = getUniformLocation(program, "black");
    if (linked != GL_TRUE || blackAt < 0) return false;
    GLuint buffers[3];
    genBuffers(3, buffers);
    cornerBuffer = buffers[0];
    indexBuffer = buffers[1];
    instanceBuffer = buffers[2];
    bindBuffer(GL_ARRAY_BUFFER, cornerBuffer);
    bufferData(GL_ARRAY_BUFFER, sizeof kCorners, kCorners, GL_STATIC_DRAW);
    // Both index lists share one buffer: edges at indices 0 to 23, triangles at 24 to 59.
    std::vector<GLuint> indices(kEdges, kEdges + 24);
    indices.insert(indices.end(), kTriangles, kTriangles + 36);
    bindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    bufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)),
               indices.data(), GL_STATIC_DRAW);
    bindBuffer(GL_ARRAY_BUFFER, 0);
    bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    return true;
}

// While a buffer is bound, GL reads its pointer arguments as byte offsets into that buffer; this
// makes the cast.
const void* at(std::size_t offset) {
    return reinterpret_cast<const void*>(offset);
}

void drawBoxes() {
    if (boxes.empty()) return;
    useProgram(program);
    bindBuffer(GL_ARRAY_BUFFER, cornerBuffer);
    enableVertexAttribArray(0);
    // The pointer call records the buffer bound at that moment, so the corners must be described
    // before the instance buffer is bound.
    vertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, at(0));
    bindBuffer(GL_ARRAY_BUFFER, instanceBuffer);
    // Replaces the whole store each frame; 1000 boxes upload 64000 bytes.
    bufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(boxes.size() * sizeof(Box)), boxes.data(),
               GL_STREAM_DRAW);
    for (GLuint a = 1; a < 6; ++a) {
        enableVertexAttribArray(a);
        // A divisor of 1 advances the attribute once per box instead of once per corner.
        vertexAttribDivisor(a, 1);
    }
    for (GLuint r = 0; r < 3; ++r)
        vertexAttribPointer(1 + r, 4, GL_FLOAT, GL_FALSE, sizeof(Box), at(offsetof(Box, rows) + 16 * r));
    vertexAttribPointer(4, 3, GL_FLOAT, GL_FALSE, sizeof(Box), at(offsetof(Box, size)));
    vertexAttribPointer(5, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(Box), at(offsetof(Box, colour)));
    bindBuffer(GL_ELEMENT_ARRAY_BUFFER, indexBuffer);
    const auto count = static_cast<GLsizei>(boxes.size());
    // The outline goes first: under the default depth test, a solid fragment at exactly a line's
    // depth does not replace it, whereas a line drawn second would lose at equal depth.
    uniform1f(blackAt, 1.0f);
    drawElementsInstanced(GL_LINES, 24, GL_UNSIGNED_INT, at(0), count);
    uniform1f(blackAt, 0.0f);
    // The triangles begin after the 24 edge indices, at byte 96.
    drawElementsInstanced(GL_TRIANGLES, 36, GL_UNSIGNED_INT, at(24 * sizeof(GLuint)), count);
    for (GLuint a = 0; a < 6; ++a) {
        vertexAttribDivisor(a, 0);
        disableVertexAttribArray(a);
    }
    bindBuffer(GL_ARRAY_BUFFER, 0);
    bindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // Back to the fixed pipeline; otherwise the next frame's axes and ground would go through the
    // shader and ignore glColor3f.
    useProgram(0);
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

// Serves as both the display and the idle callback, so a new frame begins as soon as GLUT has
// nothing else to do.
void display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glTranslatef(0, 0, -8);
    glRotatef(-30, 1, 0, 0);
    glRotatef(0, 0, 0, 1);
    glCallList(axes);
    for (const element_s& e : planes) drawPlane(e);
    drawBoxes();
    glutSwapBuffers();
    const auto now = std::chrono::steady_clock::now();
    // The frame that ends the warm-up only restarts the clock and is not counted. After that, 1500
    // frames in 5.01 s print 299.4.
    if (!measuring) {
        if (now - start < std::chrono::seconds(1)) return;
        measuring = true;
        start = now;
        return;
    }
    ++frames;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (elapsed >= seconds) {
        std::printf("frames_per_second %.1f elements %zu\n", frames / elapsed, boxes.size() + planes.size());
        std::fflush(stdout);
        std::exit(0);
    }
}

// The view volume does not depend on w and h: the same frustum is mapped onto whatever shape the
// window has.
void reshape(int w, int h) {
    glViewport(0, 0, w, h);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(VIEW_LEFT, VIEW_RIGHT, VIEW_BOTTOM, VIEW_TOP, VIEW_NEAR, VIEW_FAR);
}

}  // namespace

int main(int argc, char** argv) {
    // Runs before the argument count is tested because it removes GLUT's own options from argv.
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
    // A failed connection or send gives -1 without trying to read. A reply of zero elements passes
    // the test below and leaves just the axes to draw.
    const long n = fd < 0 || !bench::sendAll(fd, request, sizeof request) ? -1 : bench::readReply(fd, buffer);
    if (n < 0) {
        std::fprintf(stderr, "no reply from port %u\n", port);
        return 1;
    }
    for (long i = 0; i < n; ++i) {
        const element_s e = decodeElement(&buffer[static_cast<std::size_t>(i) * ELEMENT_WIRE_SIZE]);
        // Elements of other types are dropped, and so are missing from the printed count too.
        if (e.type == TYPE_PLAN) planes.push_back(e);
        if (e.type == TYPE_BOITE) boxes.push_back(boxOf(e));
    }

    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(600, 600);
    glutCreateWindow(argv[0]);
    // Must follow glutCreateWindow, which makes the context current.
    if (!setUp()) {
        std::fprintf(stderr, "%s: the GL lacks shaders or instanced arrays\n", argv[0]);
        return 1;
    }
    glClearColor(0.6f, 0.75f, 1.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutIdleFunc(display);
    axes = glGenLists(1);
    glNewList(axes, GL_COMPILE);
    // The width is recorded in the list and stays set after it is called, so the box outlines are
    // drawn 2 pixels wide as well.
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
    // Taken last, so that loading and set-up do not use up the warm-up second.
    start = std::chrono::steady_clock::now();
    glutMainLoop();
    return 0;
}
