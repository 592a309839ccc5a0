// The once-a-second trace line of the frame loop (frames and replies per
// second, elements in the current list), in the viewer's French.
#pragma once

#include <cstddef>
#include <string>

// Rates over an interval of `seconds` (> 0): "<f> images/s, <r> r\xe9ponses/s,
// <n> \xe9l\xe9ments", rates with one decimal, in ISO-8859-1.
std::string formatTrace(double seconds, unsigned long frames, unsigned long replies, std::size_t elements);
