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

namespace {

using namespace std::chrono_literals;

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
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = readU32(file, at);
        if (at + 12 + length > file.size()) break;
        const std::uint8_t* typeAndData = file.data() + at + 4;
        EXPECT_EQ(crc32(0L, typeAndData, 4 + length), readU32(file, at + 8 + length));
        out.push_back({std::string(typeAndData, typeAndData + 4),
                       std::vector<std::uint8_t>(typeAndData + 4, typeAndData + 4 + length)});
        at += 12 + length;
    }
    return out;
}

TEST(X11Support, PrivateServersGetTheirOwnDisplays) {
    auto a = testsupport::XvfbSession::start(64, 48);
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
    const std::string path = testing::TempDir() + "x11_test_" + std::to_string(::getpid()) + ".png";
    auto tool = testsupport::ChildProcess::start({X11_SCREENSHOT_PATH, path}, {x->environmentEntry()});
    ASSERT_TRUE(tool);
    int status = 0;
    ASSERT_TRUE(tool->waitForExit(60s, &status));
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << tool->errorOutput();

    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                         std::istreambuf_iterator<char>());
    std::remove(path.c_str());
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
    std::vector<std::uint8_t> raw(30 * (1 + 3 * 40));
    uLongf rawSize = raw.size();
    ASSERT_EQ(uncompress(raw.data(), &rawSize, parts[1].data.data(), parts[1].data.size()), Z_OK);
    ASSERT_EQ(rawSize, raw.size());
    testsupport::Image screen;
    ASSERT_TRUE(testsupport::captureWindow(x->display(), 0, &screen));
    for (int y = 0; y < 30; ++y) {
        EXPECT_EQ(raw[y * 121], 0) << "filter of row " << y;
        EXPECT_TRUE(
            std::equal(raw.begin() + y * 121 + 1, raw.begin() + (y + 1) * 121, screen.rgb.begin() + y * 120))
            << "row " << y;
    }
}

}  // namespace
