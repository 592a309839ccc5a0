// The window and its frame loop.
#pragma once

// Initialises GLUT with a private copy of argc (GLUT takes its own options
// out of argv), creates the 600 x 600 double-buffered RGB window with a depth
// buffer, titled argv[0], sets the clear colour and depth test, registers
// the callbacks and builds the reference axes. Returns the number of
// arguments GLUT left in argv.
int init_gl(int argc, char** argv);

// Compiles the red, green and blue reference axes (0.3 long, width 2) into a
// display list whose name goes to repere.
void creeRepere();

// Viewport over the whole window and the fixed perspective volume.
void reshape(int width, int height);

// One frame: the camera transform, the axes, the current elements, then the
// buffer swap. At debug level 4 or more, a trace line once a second.
void display();

// The idle path: when a frame is due (see FramePacer), asks GLUT for one,
// or skips it when it would show what the last one showed (same list, same
// camera, no resize); until the next is due, lets GLUT sleep.
void idle();
