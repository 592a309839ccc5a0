// The viewer program's tests: a fixture with a scripted server and the real
// viewer under its own Xvfb (testsupport's ViewerRun), and where the
// start-up window puts a world point.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "math/view_volume.h"
#include "process.h"
#include "replies.h"
#include "scripted_server.h"
#include "viewer_peer.h"
#include "viewer_run.h"
#include "xdotool.h"

using namespace quorel;

namespace viewertest {

using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;
constexpr int kWindowSize = 600;

const std::string kViewer = testsupport::viewerProgram();
const std::string kInitialised = "Initialisation OpenGL r\xe9ussie.\n";
const std::string kConnected = "Connect\xe9\n";

inline std::string connectionLine(const std::string& host, long port) {
    return "Connection \xe0 " + host + ":" + std::to_string(port) + "\n";
}

struct Pixel {
    int x, y;
};

// Where the world point lands in the 600 x 600 window for the camera.
inline Pixel project(float theta, float phi, float distance, float x, float y, float z) {
    float view[16];
    viewMatrix(theta, phi, distance, view);
    const float world[4] = {x, y, z, 1.0f};
    float eye[4];
    mult44_41(view, world, eye);
    const float ndcX = VIEW_NEAR * eye[0] / -eye[2] / VIEW_RIGHT;
    const float ndcY = VIEW_NEAR * eye[1] / -eye[2] / VIEW_TOP;
    return {static_cast<int>(std::floor((ndcX + 1) / 2 * kWindowSize)),
            static_cast<int>(std::floor((1 - ndcY) / 2 * kWindowSize))};
}

// A fixture with a scripted server; tests start an X server and the viewer.
// xvfb, viewer and window are those of the run, for the tests to use.
class ViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = testsupport::ScriptedServer::start();
        ASSERT_TRUE(server);
    }

    void startX() {
        run = testsupport::ViewerRun::withDisplay(700, 700);
        ASSERT_TRUE(run) << "Xvfb did not start";
        xvfb = run->xvfb();
    }

    // Starts the viewer with args after the program name (and no display
    // unless startX came first).
    void startViewer(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {}) {
        if (!run) run = testsupport::ViewerRun::withoutDisplay();
        ASSERT_TRUE(run->launch({args, prefix, {}}));
        viewer = run->viewer();
    }

    // Starts the viewer on the scripted server and waits for its window.
    void startConnected(const std::vector<std::string>& extra = {}) {
        if (!run) startX();
        std::vector<std::string> args = {"127.0.0.1", std::to_string(server->port())};
        args.insert(args.end(), extra.begin(), extra.end());
        startViewer(args);
        ASSERT_TRUE(run->waitForWindow(kDeadline)) << "no viewer window\n" << run->output();
        window = run->window();
    }

    testsupport::Image capture() {
        testsupport::Image image = run->capture();
        EXPECT_GT(image.width, 0) << "the window could not be read";
        return image;
    }

    // Captures the window until the picture satisfies check, or the deadline
    // passes; returns the last picture.
    testsupport::Image waitForPicture(const std::function<bool(const testsupport::Image&)>& check,
                                      int width = kWindowSize, int height = kWindowSize) {
        return run->waitForPicture(check, width, height, kDeadline);
    }

    // Waits for the viewer to end; returns its exit status or -1.
    int exitStatus() { return run->exitStatus(kDeadline); }

    std::unique_ptr<testsupport::ScriptedServer> server;
    std::unique_ptr<testsupport::ViewerRun> run;
    testsupport::XvfbSession* xvfb = nullptr;
    testsupport::ChildProcess* viewer = nullptr;
    unsigned long window = 0;
};

}  // namespace viewertest
