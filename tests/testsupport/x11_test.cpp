/*
 * Checks the screenshot support against private Xvfb servers, each started at a known size. The
 * tool runs as a child process on such a server and writes a PNG file, which screenshotFile()
 * reads back and deletes. A small PNG reader, chunks() and then pngRows(), turns the file into
 * rows of RGB bytes. These are compared with what captureWindow() reads from the same screen, or
 * with the colour of a window the test drew itself.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "process.h"
#include "screenshot.h"
#include "xvfb.h"

// Last: its macros (None, Bool, Status) would clash with the test framework.
#include <X11/Xlib.h>

namespace {

using namespace std::chrono_literals;

// Reads four bytes, highest first: 00 00 00 28 gives 40. The caller must make sure that at + 3 is
// inside the vector. The cast keeps a first byte of 0x80 or more out of the sign bit of an int.
std::uint32_t readU32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | b[at + 1] << 16 | b[at + 2] << 8 | b[at + 3];
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

// Splits a PNG file into its chunks, checking each CRC.
std::vector<Chunk> chunks(const std::vector<std::uint8_t>& file) {
    std::vector<Chunk> out;
    // The first chunk follows the 8-byte signature. Each chunk has 12 bytes besides its data:
    // length, type and CRC, 4 each. With 13 bytes of data, the next one starts at 8 + 12 + 13 =
    // 33.
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = readU32(file, at);
        // A chunk that runs past the end stops the walk, and the ones before it are still
        // returned. Callers therefore check the number of chunks.
        if (at + 12 + length > file.size()) break;
        const std::uint8_t* typeAndData = file.data() + at + 4;
        // The CRC covers the type and the data but not the length field, hence 4 + length bytes.
        EXPECT_EQ(crc32(0L, typeAndData, 4 + length), readU32(file, at + 8 + length));
        out.push_back({std::string(typeAndData, typeAndData + 4),
                       std::vector<std::uint8_t>(typeAndData + 4, typeAndData + 4 + length)});
        at += 12 + length;
    }
    return out;
}

// Runs x11-screenshot on the session with `args` after the file's path and
// returns the file it wrote (empty when it failed).
std::vector<std::uint8_t> screenshotFile(const testsupport::XvfbSession& x,
                                         const std::vector<std::string>& args) {
    // The process id keeps test processes that run at the same time from sharing a file.
    const std::string path = testing::TempDir() + "x11_test_" + std::to_string(::getpid()) + ".png";
    std::vector<std::string> argv = {X11_SCREENSHOT_PATH, path};
    argv.insert(argv.end(), args.begin(), args.end());
    auto tool = testsupport::ChildProcess::start(argv, {x.environmentEntry()});
    int status = 0;
    // The exit status means something only after a normal exit, so WIFEXITED is asked first.
    if (!tool || !tool->waitForExit(60s, &status) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        ADD_FAILURE() << (tool ? tool->errorOutput() : "not started");
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return file;
}

// The unfiltered RGB rows of a PNG file of width x height, or an empty vector.
std::vector<std::uint8_t> pngRows(const std::vector<std::uint8_t>& file, int width, int height) {
    const std::vector<Chunk> parts = chunks(file);
    // Accepts just a header, one block of image data and an end chunk. Data split over several
    // IDAT chunks gives an empty vector.
    if (parts.size() != 3 || parts[1].type != "IDAT") return {};
    // A row is one filter byte and 3 bytes a pixel: 40 x 30 takes 30 * 121 = 3630 bytes.
    std::vector<std::uint8_t> raw(static_cast<std::size_t>(height) * (1 + 3 * width));
    uLongf rawSize = raw.size();
    // rawSize goes in as the room available and comes out as the bytes written, so both too much
    // and too little image data are refused.
    if (uncompress(raw.data(), &rawSize, parts[1].data.data(), parts[1].data.size()) != Z_OK ||
        rawSize != raw.size())
        return {};
    return raw;
}

TEST(X11Support, PrivateServersGetTheirOwnDisplays) {
    auto a = testsupport::XvfbSession::start(64, 48);
    // Both servers are alive at once, so they cannot share a display.
    auto b = testsupport::XvfbSession::start(64, 48);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_NE(a->display(), b->display());
    testsupport::Image image;
    ASSERT_TRUE(testsupport::captureWindow(a->display(), 0, &image));
    EXPECT_EQ(image.width, 64);
    EXPECT_EQ(image.height, 48);
}

TEST(X11Support, ScreenshotToolWritesTheRootWindowAsPng) {
    auto x = testsupport::XvfbSession::start(40, 30);
    ASSERT_TRUE(x);
    const std::vector<std::uint8_t> file = screenshotFile(*x, {});
    const std::vector<std::uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    ASSERT_GE(file.size(), signature.size());
    EXPECT_TRUE(std::equal(signature.begin(), signature.end(), file.begin()));
    const std::vector<Chunk> parts = chunks(file);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[0].type, "IHDR");
    EXPECT_EQ(readU32(parts[0].data, 0), 40u);
    EXPECT_EQ(readU32(parts[0].data, 4), 30u);
    EXPECT_EQ(parts[0].data[8], 8);  // bits per channel
    EXPECT_EQ(parts[0].data[9], 2);  // RGB
    EXPECT_EQ(parts[1].type, "IDAT");
    EXPECT_EQ(parts[2].type, "IEND");

    // The rows hold what the screen shows.
    const std::vector<std::uint8_t> raw = pngRows(file, 40, 30);
    ASSERT_FALSE(raw.empty());
    testsupport::Image screen;
    ASSERT_TRUE(testsupport::captureWindow(x->display(), 0, &screen));
    for (int y = 0; y < 30; ++y) {
        // File rows are 121 bytes apart and screen rows 120, as only the file has filter bytes.
        // Filter 0 leaves the bytes unchanged, so they compare directly.
        EXPECT_EQ(raw[y * 121], 0) << "filter of row " << y;
        EXPECT_TRUE(
            std::equal(raw.begin() + y * 121 + 1, raw.begin() + (y + 1) * 121, screen.rgb.begin() + y * 120))
            << "row " << y;
    }
}

TEST(X11Support, ScreenshotToolWritesTheNamedWindowAlone) {
    // A red 60 x 40 window away from the corner of a larger screen.
    auto x = testsupport::XvfbSession::start(200, 150);
    ASSERT_TRUE(x);
    Display* d = XOpenDisplay(x->display().c_str());
    ASSERT_NE(d, nullptr);
    XColor red{};
    red.red = 0xffff;
    ASSERT_NE(XAllocColor(d, DefaultColormap(d, DefaultScreen(d)), &red), 0);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 20, 30, 60, 40, 0, 0, red.pixel);
    XStoreName(d, w, "shot target");
    // Must come before the mapping: an Expose event sent before it was selected would be lost, and
    // XWindowEvent would wait forever.
    XSelectInput(d, w, ExposureMask);
    XMapWindow(d, w);
    XEvent event;
    XWindowEvent(d, w, ExposureMask, &event);  // mapped and painted

    const std::vector<std::uint8_t> file = screenshotFile(*x, {"shot target"});
    // Closing the connection destroys the window, so the screenshot has to be taken first.
    XCloseDisplay(d);
    const std::vector<Chunk> parts = chunks(file);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(readU32(parts[0].data, 0), 60u);
    EXPECT_EQ(readU32(parts[0].data, 4), 40u);
    const std::vector<std::uint8_t> raw = pngRows(file, 60, 40);
    ASSERT_FALSE(raw.empty());
    for (int y = 0; y < 40; ++y)
        for (int px = 0; px < 60; ++px) {
            // 181 is the filter byte and 60 pixels of 3 bytes.
            const std::uint8_t* rgb = &raw[y * 181 + 1 + 3 * px];
            ASSERT_TRUE(rgb[0] == 255 && rgb[1] == 0 && rgb[2] == 0) << "pixel " << px << ", " << y;
        }
}

}  // namespace
