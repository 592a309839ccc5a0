/*
 * Draws one element record at a time in immediate mode: dessine() picks a shape function from the
 * record's type, and each function issues its own GL and GLUT calls. Apart from the plane, which
 * is drawn straight in world coordinates, a shape pushes the element frame onto the model-view
 * stack, draws in local coordinates and pops it. The current colour is not restored, so whatever
 * is drawn next must set its own.
 */
#include "gl/drawing.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include "math/element_geometry.h"

namespace {

constexpr double kHingeCubeSize = 0.1;
constexpr GLfloat kHingeLineWidth = 4.0f;

// Pushes the model-view matrix and multiplies the element frame onto it.
void pushElementFrame(const element_s& e) {
    // Leaves one matrix on the stack: each caller must end with glPopMatrix, on every path.
    float frame[16];
    elementFrame(e, frame);
    glPushMatrix();
    glMultMatrixf(frame);
}

// Makes the element colour current.
void useElementColour(const element_s& e) {
    float colour[3];
    elementColour(e, colour);
    glColor3f(colour[0], colour[1], colour[2]);
}

}  // namespace

void dessine(element_s* e) {
    switch (e->type) {
        case TYPE_BOITE:
            dessineBoite(e);
            break;
        case TYPE_SPHERE:
            dessineSphere(e);
            break;
        case TYPE_PLAN:
            dessinePlan(e);
            break;
        case TYPE_CHARNIERE:
            dessineCharniere(e);
            break;
        case TYPE_ROTULE:
        case TYPE_GLISSIERE:
        case TYPE_CARDAN:
        case TYPE_CHARNIERE2:
            dessineArticulation(e);
            break;
        case TYPE_CYLINDRE:
            dessineCylindre(e);
            break;
        case TYPE_CAPSULE:
            dessineCapsule(e);
            break;
        default:
            break;
    }
}

void dessineBoite(element_s* e) {
    pushElementFrame(*e);
    // The unit cube spans -0.5 to 0.5, so the parameters are full edges: 2 gives -1 to 1.
    glScaled(e->param[0], e->param[1], e->param[2]);
    // Outline before solid: under GL's default depth test (less), solid fragments at equal depth
    // do not cover the lines.
    glColor3f(0.0f, 0.0f, 0.0f);
    glutWireCube(1.0);
    useElementColour(*e);
    glutSolidCube(1.0);
    glPopMatrix();
}

void dessineSphere(element_s* e) {
    pushElementFrame(*e);
    glScaled(e->param[0], e->param[0], e->param[0]);
    glColor3f(0.0f, 0.0f, 0.0f);
    glutWireSphere(1.0, WIRE_SPHERE_SLICES, WIRE_SPHERE_STACKS);
    useElementColour(*e);
    glutSolidSphere(1.0, SOLID_SPHERE_SLICES, SOLID_SPHERE_STACKS);
    glPopMatrix();
}

void dessinePlan(element_s* e) {
    float corners[PLAN_CORNER_COUNT][3];
    const int n = planCorners(*e, corners);
    // Returns before any GL call, leaving the current colour untouched.
    if (n == 0) return;
    useElementColour(*e);
    glBegin(GL_QUADS);
    for (int i = 0; i < n; ++i) glVertex3f(corners[i][0], corners[i][1], corners[i][2]);
    glEnd();
}

void dessineCharniere(element_s* e) {
    const double* p = e->param;
    pushElementFrame(*e);
    glLineWidth(kHingeLineWidth);
    useElementColour(*e);
    glBegin(GL_LINES);
    glVertex3d(p[0], p[1], p[2]);
    glVertex3d(p[0] + p[3], p[1] + p[4], p[2] + p[5]);
    glEnd();
    // The matrix stack does not save the line width; left at 4, it would thicken later wire
    // outlines.
    glLineWidth(1.0f);
    // Moved only now, since the line's end points already include the anchor.
    glTranslated(p[0], p[1], p[2]);
    glutSolidCube(kHingeCubeSize);
    glPopMatrix();
}

void dessineArticulation(element_s* e) {
    const double* p = e->param;
    pushElementFrame(*e);
    glLineWidth(kHingeLineWidth);
    useElementColour(*e);
    glBegin(GL_LINES);
    for (int axis = 0; axis < 2; ++axis) {
        const double* a = p + 3 * axis;
        // Skipping both vertices together keeps the GL_LINES pairs matched.
        if (a[0] == 0 && a[1] == 0 && a[2] == 0) continue;
        glVertex3d(0, 0, 0);
        glVertex3d(a[0], a[1], a[2]);
    }
    glEnd();
    glLineWidth(1.0f);
    glutSolidCube(kHingeCubeSize);
    glPopMatrix();
}

void dessineCylindre(element_s* e) {
    const double r = e->param[0], length = e->param[1];
    pushElementFrame(*e);
    // GLUT's cylinder runs from z = 0 to its length; a length of 2 is thus centred as -1 to 1.
    glTranslated(0, 0, -length / 2);
    glColor3f(0.0f, 0.0f, 0.0f);
    glutWireCylinder(r, length, CYLINDER_SLICES, CYLINDER_STACKS);
    useElementColour(*e);
    glutSolidCylinder(r, length, CYLINDER_SLICES, CYLINDER_STACKS);
    glPopMatrix();
}

void dessineCapsule(element_s* e) {
    const double r = e->param[0], length = e->param[1];
    pushElementFrame(*e);
    glColor3f(0.0f, 0.0f, 0.0f);
    glTranslated(0, 0, -length / 2);
    glutWireCylinder(r, length, CYLINDER_SLICES, CYLINDER_STACKS);
    glutWireSphere(r, WIRE_SPHERE_SLICES, WIRE_SPHERE_STACKS);
    glTranslated(0, 0, length);
    glutWireSphere(r, WIRE_SPHERE_SLICES, WIRE_SPHERE_STACKS);
    useElementColour(*e);
    glutSolidSphere(r, SOLID_SPHERE_SLICES, SOLID_SPHERE_STACKS);
    // Back to the lower end, where the cylinder starts; for a length of 2 the origin goes to -1,
    // 1, then -1.
    glTranslated(0, 0, -length);
    glutSolidSphere(r, SOLID_SPHERE_SLICES, SOLID_SPHERE_STACKS);
    glutSolidCylinder(r, length, CYLINDER_SLICES, CYLINDER_STACKS);
    glPopMatrix();
}
