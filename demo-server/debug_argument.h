// Reading the demonstration server's one command-line argument.
#pragma once

// The debug level written as `text`: leading white space and one sign are
// skipped, decimal digits are read up to the first other character, a number
// beyond the signed 32-bit range reads as the nearest limit, and the low 8 bits
// are kept (260 gives 4, -1 gives 255). Text that does not begin with a number
// gives 0.
unsigned char readDebugLevel(const char* text);
