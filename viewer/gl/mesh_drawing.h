// Drawing mesh elements: each whole mesh uploaded once as a display list of
// its flat-shaded triangles, and every element naming it drawn from that one
// copy through its own matrix (frame and scale), lit by a directional light
// from above the camera plus an ambient term, with no outlines. An element
// whose mesh has not arrived whole draws nothing.
#pragma once

#include <quorel/records.h>

#include <cstdint>
#include <vector>

#include "math/draw_list.h"
#include "math/mesh_store.h"

// Uploads the meshes (on the GL thread, in the current context); a mesh
// already uploaded is kept as it is.
void uploadMeshes(std::vector<WholeMesh>&& meshes);

// Draws one mesh element with its lighting set up and put back around it.
void dessineMaillage(const quorel::element_s& e);

// Draws the mesh elements among the list's loose records (`loose`, indices
// into list.elements), the lighting set up once for all of them.
void dessineMaillages(const DrawList& list);

// Draws one element by its type: a mesh element as above, any other through
// dessine().
void dessineElement(quorel::element_s* e);
