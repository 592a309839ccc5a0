// Mouse and keyboard callbacks: the orbit camera and Escape.
#pragma once

// Button press or release: updates mstate (see cameraButton).
void mouse(int button, int state, int x, int y);

// Pointer moved with a button held (and once from main with no button): one
// drag step of the camera, then the new view matrix goes to the Client and
// a redisplay is requested.
void motion(int x, int y);

// Escape (27) ends the process with status 0; any other key redraws.
void keyboard(unsigned char key, int x, int y);
