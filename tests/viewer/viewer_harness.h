// The real viewer program under test: its own Xvfb, a scripted server, the
// process with captured output, its window found by title, pictures read
// back as pixels and the camera's pixel projection of world points.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "math/view_volume.h"
#include "process.h"
#include "replies.h"
#include "screenshot.h"
#include "scripted_server.h"
#include "xdotool.h"
#include "xvfb.h"

namespace viewertest {

using namespace std::chrono_literals;

constexpr auto kDeadline = 60s;
constexpr int kWindowSize = 600;
constexpr float kLeft = -0.05f, kRight = 0.05f, kBottom = -0.05f, kTop = 0.05f, kNear = 0.1f, kFar = 20.1f;

const std::string kViewer = VIEWER_PATH;
const std::string kInitialised = "Initialisation OpenGL r\xe9ussie.\n";
const std::string kConnected = "Connect\xe9\n";

inline std::string connectionLine(const std::string& host, long port) {
    return "Connection \xe0 " + host + ":" + std::to_string(port) + "\n";
}

// The request a camera must produce.
inline frustum_s expectedRequest(float theta, float phi, float distance) {
    float view[16], inverse[16];
    viewMatrix(theta, phi, distance, view);
    invert44(view, inverse);
    return getFrustum(inverse, kLeft, kRight, kBottom, kTop, kNear, kFar);
}

inline bool samePlanes(const frustum_s& a, const frustum_s& b) {
    for (int p = 0; p < 6; ++p)
        for (int k = 0; k < 4; ++k)
            if (std::fabs(a.planes[p][k] - b.planes[p][k]) > 1e-5f) return false;
    return true;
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
    const float ndcX = kNear * eye[0] / -eye[2] / kRight;
    const float ndcY = kNear * eye[1] / -eye[2] / kTop;
    return {static_cast<int>(std::floor((ndcX + 1) / 2 * kWindowSize)),
            static_cast<int>(std::floor((1 - ndcY) / 2 * kWindowSize))};
}

inline bool near(testsupport::Rgb got, testsupport::Rgb want, int tolerance = 4) {
    return std::abs(got.r - want.r) <= tolerance && std::abs(got.g - want.g) <= tolerance &&
           std::abs(got.b - want.b) <= tolerance;
}

inline std::string describe(testsupport::Rgb c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

const testsupport::Rgb kSky = {153, 191, 255};

// In an address-sanitizer build, the viewer's leak check at exit is turned
// off: Mesa's software driver is unloaded before the check runs, so its
// allocations show as leaks of an unknown module that no suppression can
// name. The Client's own memory is checked in-process by client_test.
inline std::string leakCheckOff() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr ? options : "") + ":detect_leaks=0";
}

// A fixture with an X server and a scripted server; tests start the viewer.
class ViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        server = testsupport::ScriptedServer::start();
        ASSERT_TRUE(server);
    }

    void startX() {
        xvfb = testsupport::XvfbSession::start(700, 700);
        ASSERT_TRUE(xvfb) << "Xvfb did not start";
    }

    // Starts the viewer with args after the program name.
    void startViewer(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {kViewer};
        argv.insert(argv.end(), args.begin(), args.end());
        viewer = testsupport::ChildProcess::start(
            argv, {xvfb ? xvfb->environmentEntry() : "DISPLAY=", leakCheckOff()});
        ASSERT_TRUE(viewer);
    }

    // Starts the viewer on the scripted server and waits for its window.
    void startConnected(const std::vector<std::string>& extra = {}) {
        if (!xvfb) startX();
        std::vector<std::string> args = {"127.0.0.1", std::to_string(server->port())};
        args.insert(args.end(), extra.begin(), extra.end());
        startViewer(args);
        ASSERT_TRUE(viewer->waitForOutput(kConnected, kDeadline)) << viewer->output();
        for (auto start = std::chrono::steady_clock::now(); window == 0;) {
            window = testsupport::findWindowByName(xvfb->display(), kViewer);
            if (window != 0) break;
            ASSERT_LT(std::chrono::steady_clock::now() - start, kDeadline) << "no viewer window";
            std::this_thread::sleep_for(20ms);
        }
    }

    testsupport::Image capture() {
        testsupport::Image image;
        EXPECT_TRUE(testsupport::captureWindow(xvfb->display(), window, &image));
        return image;
    }

    // Captures the window until the picture satisfies check, or the deadline
    // passes; returns the last picture.
    testsupport::Image waitForPicture(const std::function<bool(const testsupport::Image&)>& check,
                                      int width = kWindowSize, int height = kWindowSize) {
        testsupport::Image image;
        for (auto start = std::chrono::steady_clock::now();;) {
            image = capture();
            if (image.width == width && image.height == height && check(image)) return image;
            if (std::chrono::steady_clock::now() - start > kDeadline) return image;
            std::this_thread::sleep_for(50ms);
        }
    }

    // Waits for the viewer to end; returns its exit status or -1.
    int exitStatus() {
        int status = 0;
        if (!viewer->waitForExit(kDeadline, &status)) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::unique_ptr<testsupport::XvfbSession> xvfb;
    std::unique_ptr<testsupport::ScriptedServer> server;
    std::unique_ptr<testsupport::ChildProcess> viewer;
    unsigned long window = 0;
};

}  // namespace viewertest
