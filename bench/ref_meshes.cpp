// bench_ref_meshes DIR ROBOTS SECONDS: the reference for the viewer's mesh
// drawing: the scene of bench::buildMeshRobots drawn from memory (each
// mesh's flat-shaded triangles in client arrays, each element through its
// own matrix, the viewer's light and camera) with no server, as fast as the
// GL goes, for SECONDS after a second of warm-up. Prints
// "frames_per_second F triangles T".
#include <GL/freeglut.h>
#include <GL/gl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "math/camera.h"
#include "math/element_geometry.h"
#include "math/shaded_mesh.h"
#include "math/view_volume.h"
#include "mesh_robots.h"

using namespace quorel;

namespace {

bench::MeshRobots scene;
// Triangles ready to draw, by mesh id, so elements with the same mesh share one entry. main fills
// it before the first frame; display looks entries up with operator[], which would add an empty
// mesh for an unknown id and draw nothing.
std::unordered_map<std::uint64_t, ShadedMesh> shaded;
double seconds = 5;
bool measuring = false;
long frames = 0;
std::chrono::steady_clock::time_point start;

// GL transforms a light's position by the modelview matrix current at the call. With the identity
// loaded, the light is fixed relative to the camera, and the w of 0 makes it a direction rather
// than a point.
void setLight() {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const GLfloat direction[4] = {MESH_LIGHT_DIRECTION[0], MESH_LIGHT_DIRECTION[1], MESH_LIGHT_DIRECTION[2],
                                  0.0f};
    const GLfloat diffuse[4] = {MESH_LIGHT_DIFFUSE, MESH_LIGHT_DIFFUSE, MESH_LIGHT_DIFFUSE, 1.0f};
    // Black for the light's own ambient and specular terms, so ambient light comes from the light
    // model alone.
    const GLfloat none[4] = {0, 0, 0, 1};
    const GLfloat ambient[4] = {MESH_AMBIENT, MESH_AMBIENT, MESH_AMBIENT, 1};
    glLightfv(GL_LIGHT0, GL_POSITION, direction);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_SPECULAR, none);
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    // Back faces are lit with their normals reversed, so a triangle seen from behind is shaded
    // too.
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    // Makes glColor set the ambient and diffuse material, without which the colours chosen in
    // display would have no effect under lighting.
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    // Brings normals back to unit length after the element's matrix, so a scale in it does not
    // alter the brightness.
    glEnable(GL_NORMALIZE);
}

void display() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    float view[16];
    viewMatrix(0, -30, 8, view);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(view);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    for (const element_s& e : scene.elements) {
        const ShadedMesh& m = shaded[meshElementId(e)];
        float matrix[16], colour[3];
        meshElementMatrix(e, matrix);
        elementColour(e, colour);
        glPushMatrix();
        glMultMatrixf(matrix);
        // GL keeps the address and reads the memory at glDrawArrays, so the vectors must stay
        // alive and unchanged until the parts are drawn.
        glVertexPointer(3, GL_FLOAT, 0, m.positions.data());
        glNormalPointer(GL_FLOAT, 0, m.normals.data());
        for (const ShadedPart& part : m.parts) {
            // A part's own colour wins over the element's. It is set for each part, because the
            // colour of the part before would otherwise carry over.
            if (part.hasColour)
                glColor3ub(part.colour[0], part.colour[1], part.colour[2]);
            else
                glColor3f(colour[0], colour[1], colour[2]);
            // Ranges count corners, not triangles: a first corner of 6 and a count of 12 draw
            // corners 6 to 17, four triangles.
            glDrawArrays(GL_TRIANGLES, static_cast<GLint>(part.firstCorner),
                         static_cast<GLsizei>(part.cornerCount));
        }
        glPopMatrix();
    }
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_VERTEX_ARRAY);
    glutSwapBuffers();
    const auto now = std::chrono::steady_clock::now();
    if (!measuring) {
        if (now - start < std::chrono::seconds(1)) return;
        measuring = true;
        start = now;
        return;
    }
    // Counts frames finished after the warm-up; the one that ended it returned above.
    ++frames;
    const double elapsed = std::chrono::duration<double>(now - start).count();
    if (elapsed >= seconds) {
        std::printf("frames_per_second %.2f triangles %zu\n", frames / elapsed, scene.triangles);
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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s DIR ROBOTS SECONDS\n", argv[0]);
        return 2;
    }
    seconds = std::strtod(argv[3], nullptr);
    std::string error;
    if (!bench::buildMeshRobots(argv[1], std::atoi(argv[2]), scene, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    // Shading is done once, before the window exists, so the measured frames hold drawing work
    // only.
    for (const auto& mesh : scene.meshes) shaded.emplace(mesh.first, shadeMesh(mesh.second));
    glutInitDisplayMode(GLUT_RGB | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowSize(600, 600);
    glutCreateWindow(argv[0]);
    glClearColor(0.6f, 0.75f, 1.0f, 1.0f);
    glEnable(GL_DEPTH_TEST);
    // Needs the context of the window just created. Once is enough: display reloads the modelview
    // matrix each frame, but the light keeps its transformed direction.
    setLight();
    glutDisplayFunc(display);
    glutReshapeFunc(reshape);
    glutIdleFunc(display);
    start = std::chrono::steady_clock::now();
    glutMainLoop();
}
