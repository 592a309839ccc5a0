// Colours the library gives to elements that were not given one.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorel {

// Body colours, taken in creation order and repeated after the last.
constexpr std::size_t PALETTE_SIZE = 8;

// The body colours, as red, green, blue.
constexpr std::uint8_t PALETTE[PALETTE_SIZE][3] = {
    {214, 39, 40},    // red
    {31, 119, 180},   // blue
    {255, 127, 14},   // orange
    {148, 103, 189},  // purple
    {23, 190, 207},   // cyan
    {227, 119, 194},  // pink
    {140, 86, 75},    // brown
    {188, 189, 34},   // olive
};

// Colour of fixed planes: a muted grey green.
constexpr std::uint8_t GROUND_COLOR[3] = {128, 150, 120};

// Colour of hinges: a bright yellow.
constexpr std::uint8_t HINGE_COLOR[3] = {255, 215, 0};

}  // namespace quorel
