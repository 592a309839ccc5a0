// bench_mesh_server DIR ROBOTS: a scripted server on 127.0.0.1 whose every
// reply is the robots of bench::buildMeshRobots and which serves their
// meshes. Prints "port N" once listening, then "asked N" once every mesh has
// been asked for, then serves until killed.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "mesh_robots.h"
#include "replies.h"
#include "scripted_server.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s DIR ROBOTS\n", argv[0]);
        return 2;
    }
    bench::MeshRobots scene;
    std::string error;
    if (!bench::buildMeshRobots(argv[1], std::atoi(argv[2]), scene, &error)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        return 1;
    }
    auto server = testsupport::ScriptedServer::start();
    if (!server) return 1;
    for (const auto& mesh : scene.meshes) {
        testsupport::ScriptedServer::MeshAnswer answer;
        for (const quorel::MeshPiece& p : mesh.second) quorel::encodeMeshPiece(p, answer.bytes);
        server->serveMesh(mesh.first, answer);
    }
    testsupport::ScriptedServer::Reply reply;
    reply.bytes = testsupport::replyBytes(scene.elements);
    server->setDefaultReply(reply);
    std::printf("port %u\n", static_cast<unsigned>(server->port()));
    std::fflush(stdout);
    while (!server->waitForMeshRequests(scene.meshes.size(), std::chrono::hours(1))) {
    }
    std::printf("asked %zu\n", scene.meshes.size());
    std::fflush(stdout);
    for (;;) pause();
}
