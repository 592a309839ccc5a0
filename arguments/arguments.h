// Reading numbers from the command line, as both programs do: a decimal
// integer narrowed by keeping its low bits (8 for a debug level, 16 for a
// port).
#pragma once

#include <cstdint>

// Reads a decimal integer: leading white space and one optional sign are
// skipped, digits are taken up to the first character that is not a digit.
// Text that does not begin with a number (or a null pointer) gives 0; a value
// beyond the signed 32-bit range gives the nearest limit of that range.
std::int32_t parseDecimal(const char* text);

// The low 8 bits of a parsed number, as a debug level keeps them.
std::uint8_t lowBits8(std::int32_t value);

// The low 16 bits of a parsed number, as a port keeps them.
std::uint16_t lowBits16(std::int32_t value);
