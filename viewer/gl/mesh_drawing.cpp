#include "gl/mesh_drawing.h"

#include <GL/gl.h>
#include <quorel/mesh_records.h>

#include <unordered_map>

#include "gl/drawing.h"
#include "math/element_geometry.h"
#include "math/shaded_mesh.h"

using namespace quorel;

namespace {

// The display list of each uploaded mesh, by id.
std::unordered_map<std::uint64_t, GLuint> lists;

// Records the mesh's triangles: the parts without a colour of their own in
// the colour current when the list is called, then each coloured part.
GLuint record(const ShadedMesh& mesh) {
    const GLuint list = glGenLists(1);
    if (list == 0) return 0;
    glNewList(list, GL_COMPILE);
    glBegin(GL_TRIANGLES);
    for (const ShadedPart& part : mesh.parts) {
        if (part.hasColour) glColor3ub(part.colour[0], part.colour[1], part.colour[2]);
        for (std::size_t c = part.firstCorner; c < part.firstCorner + part.cornerCount; ++c) {
            glNormal3fv(&mesh.normals[3 * c]);
            glVertex3fv(&mesh.positions[3 * c]);
        }
    }
    glEnd();
    glEndList();
    return list;
}

// Lighting for meshes: the light's direction given in eye coordinates (the
// model-view matrix loaded with the identity while it is set), normals
// renormalised after the element's scale, both faces lit so that a mesh
// wound either way reads as a solid.
void beginLighting() {
    glPushAttrib(GL_LIGHTING_BIT | GL_ENABLE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    const GLfloat direction[4] = {MESH_LIGHT_DIRECTION[0], MESH_LIGHT_DIRECTION[1], MESH_LIGHT_DIRECTION[2],
                                  0.0f};
    const GLfloat diffuse[4] = {MESH_LIGHT_DIFFUSE, MESH_LIGHT_DIFFUSE, MESH_LIGHT_DIFFUSE, 1.0f};
    const GLfloat none[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    const GLfloat ambient[4] = {MESH_AMBIENT, MESH_AMBIENT, MESH_AMBIENT, 1.0f};
    glLightfv(GL_LIGHT0, GL_POSITION, direction);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, diffuse);
    glLightfv(GL_LIGHT0, GL_AMBIENT, none);
    glLightfv(GL_LIGHT0, GL_SPECULAR, none);
    glPopMatrix();
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, ambient);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, none);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    glEnable(GL_NORMALIZE);
}

void endLighting() {
    glPopAttrib();
}

// Draws the element's mesh, lighting already set up.
void drawLit(const element_s& e) {
    const auto found = lists.find(meshElementId(e));
    if (found == lists.end()) return;
    float matrix[16];
    meshElementMatrix(e, matrix);
    float colour[3];
    elementColour(e, colour);
    glColor3f(colour[0], colour[1], colour[2]);
    glPushMatrix();
    glMultMatrixf(matrix);
    glCallList(found->second);
    glPopMatrix();
}

}  // namespace

void uploadMeshes(std::vector<WholeMesh>&& meshes) {
    for (WholeMesh& m : meshes) {
        if (lists.count(m.id) != 0) continue;
        const GLuint list = record(shadeMesh(m.pieces));
        if (list != 0) lists.emplace(m.id, list);
        m.pieces.clear();
        m.pieces.shrink_to_fit();
    }
}

void dessineMaillage(const element_s& e) {
    if (lists.count(meshElementId(e)) == 0) return;
    beginLighting();
    drawLit(e);
    endLighting();
}

void dessineMaillages(const DrawList& list) {
    bool any = false;
    for (std::uint32_t i : list.loose) {
        const element_s& e = list.elements[i];
        if (e.type != TYPE_MESH || lists.count(meshElementId(e)) == 0) continue;
        if (!any) beginLighting();
        any = true;
        drawLit(e);
    }
    if (any) endLighting();
}

void dessineElement(element_s* e) {
    if (e->type == TYPE_MESH)
        dessineMaillage(*e);
    else
        dessine(e);
}
