// Writing pictures as PNG files.
#pragma once

#include <string>

#include "screenshot.h"

namespace testsupport {

// Writes image as an 8-bit RGB PNG file at path. Returns false on failure.
bool writePng(const std::string& path, const Image& image);

}  // namespace testsupport
