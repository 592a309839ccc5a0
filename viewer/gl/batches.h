// Drawing a whole element list with instanced arrays: every box, ball and
// cylinder of a segment in two draw calls per shape (the black wire outline,
// then the solid), from the instances laid out once per reply and uploaded
// once per list. The shapes' meshes are those GLUT draws (see meshes.h).
// Planes, hinges and the types drawn one by one go through dessine() in
// their place in the list.
#pragma once

#include "math/draw_list.h"

// Sets batched drawing up in the current context: needs OpenGL 2.1 (shaders
// of GLSL 1.20) and instanced arrays (OpenGL 3.3 or GL_ARB_instanced_arrays).
// Returns false, with nothing left set up, when the GL lacks them or any
// step fails; the viewer then draws element by element.
bool initBatches();

// Draws the list as dessine() would draw its records one by one, in
// batches where the list has them (element by element otherwise); leaves
// the GL's buffers, program and arrays as it found them (none bound).
void dessineListe(const DrawList& list);
