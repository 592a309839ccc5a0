// Drawing of element records with OpenGL, on the thread that owns the
// context, with the model-view matrix selected and holding the view
// transform. Every solid and the hinge restore the matrix they change; a hinge
// leaves the line width at 1.
#pragma once

#include <quorel/records.h>

// GLUT's subdivisions of the balls (outline and solid) and of the
// cylinders. A cylinder's outline is its solid's own edges (the same
// slices), so that the sides seen edge-on and the end rings lie on the
// silhouette.
constexpr int WIRE_SPHERE_SLICES = 4, WIRE_SPHERE_STACKS = 4;
constexpr int SOLID_SPHERE_SLICES = 16, SOLID_SPHERE_STACKS = 16;
constexpr int CYLINDER_SLICES = 16, CYLINDER_STACKS = 1;

// Draws one element by its type; unknown types draw nothing.
void dessine(element_s* e);

// A box of edges param[0..2] in the element frame: black wire outline, then
// the solid in the element colour.
void dessineBoite(element_s* e);

// A ball of radius param[0] in the element frame: black wire outline (4
// slices, 4 stacks), then the solid (16, 16) in the element colour.
void dessineSphere(element_s* e);

// The 8 x 8 square of the world plane param[0..3] in the element colour;
// nothing when a, b and c are all 0.
void dessinePlan(element_s* e);

// A 4-pixel line from the anchor param[0..2] to anchor + axis param[3..5]
// and a cube of edge 0.1 on the anchor, in the element frame and colour.
void dessineCharniere(element_s* e);

// Any other joint (ball, prismatic, universal, revolute2): a cube of edge
// 0.1 on the anchor, the element's position, and a 4-pixel line from there
// along each axis param[0..2] and param[3..5] that is not zero, in the
// element frame and colour.
void dessineArticulation(element_s* e);

// A cylinder of radius param[0] and length param[1] along the element
// frame's z, centred on its origin: black wire outline, then the solid (16
// slices) in the element colour.
void dessineCylindre(element_s* e);

// A capsule: the cylinder of radius param[0] and length param[1] as above,
// with a half sphere of the same radius on each end (drawn as whole spheres
// centred on the ends), outlined in black, then solid in the element colour.
void dessineCapsule(element_s* e);
