// The viewer: connects to a simulation server and shows its scene live in an
// OpenGL window, orbiting the camera with the mouse.
#include <GL/freeglut.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "arguments.h"
#include "client/client.h"
#include "gl/batches.h"
#include "gl/drawing.h"
#include "gl/globals.h"
#include "gl/input.h"
#include "gl/mesh_drawing.h"
#include "gl/window.h"
#include "math/view_volume.h"

namespace {

constexpr std::int32_t kDefaultPort = 1500;

// Prints the usage line naming the program as it was started.
void printUsage(const char* program) {
    std::printf("Usage : %s [serveur=localhost] [port=1500] [debug=3]\n", program);
    std::fflush(stdout);
}

}  // namespace

// Starts the viewer; returns 0 when the window's main loop returns.
int main(int argc, char** argv) {
    if (argc < 2) {
        printUsage(argv[0]);
        return 1;
    }
    // A reader of standard output that goes away must not end the window.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc >= 4) debug = lowBits8(parseDecimal(argv[3]));
    const char* pacing = std::getenv("QUOREL_VIEWER_UNPACED");
    unpaced = pacing != nullptr && *pacing != '\0' && std::strcmp(pacing, "0") != 0;
    proche = VIEW_NEAR;
    loin = VIEW_FAR;
    droit = VIEW_RIGHT;
    gauche = VIEW_LEFT;
    haut = VIEW_TOP;
    bas = VIEW_BOTTOM;

    const int left = init_gl(argc, argv);
    Client::printLine("Initialisation OpenGL r\xe9ussie.\n");
    if (left < 2) {
        // GLUT took every argument as its own: there is no server to name.
        printUsage(argv[0]);
        return 1;
    }
    const std::int32_t port = left >= 3 ? parseDecimal(argv[2]) : kDefaultPort;
    std::printf("Connection \xe0 %s:%d\n", argv[1], static_cast<int>(port));
    std::fflush(stdout);

    client = new Client(argv[1], lowBits16(port), dessineElement);
    client->setMeshSink(uploadMeshes);
    if (unpaced) client->setPaced(false);
    if (batchedDrawing) client->setListDrawer(dessineListe);
    Client::printLine("Connect\xe9\n");
    _debug(batchedDrawing ? "dessin par lots" : "dessin \xe9l\xe9ment par \xe9l\xe9ment", 4);
    client->setFrustum(static_cast<float>(gauche), static_cast<float>(droit), static_cast<float>(bas),
                       static_cast<float>(haut), static_cast<float>(proche), static_cast<float>(loin));
    motion(0, 0);
    glutMainLoop();

    delete client;
    client = nullptr;
    return 0;
}
