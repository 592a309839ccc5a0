// What drawing needs from an element record, computed without OpenGL: the
// element's frame matrix, its colour and the corners of a plane's square.
#pragma once

#include <quorel/records.h>

// Half the edge of the square drawn for a plane, centred on the world origin.
constexpr float PLAN_HALF_SIZE = 4.0f;
constexpr int PLAN_CORNER_COUNT = 4;

// The column-major 4x4 frame matrix of an element: the rows of the rotation
// part are the first three entries of each rotation row, the translation is
// the position; every double is rounded to float.
void elementFrame(const element_s& e, float out[16]);

// The element colour: each couleur byte divided by 255, rounded to float.
void elementColour(const element_s& e, float out[3]);

// Corners of the square drawn for a plane record a*x + b*y + c*z = d (param
// 0..3), in drawing order. When c is not 0 the square lies over
// -4 <= x, y <= 4 with corners (4, 4), (-4, 4), (-4, -4), (4, -4) and each
// z = (d - a*x - b*y) / c, the numerator rounded to float first. When c is 0
// the plane is solved for x (|a| >= |b|) or for y (otherwise) over the same
// square in the two remaining coordinates. Returns the number of corners
// written: PLAN_CORNER_COUNT, or 0 when a, b and c are all 0.
int planCorners(const element_s& e, float out[PLAN_CORNER_COUNT][3]);
