// Checks of the sizes and masses handed to the library.
#pragma once

// `value` when it is finite and positive, else 1 with a level-1 trace naming
// `what` (for example "Boite edge").
double positiveOrOne(double value, const char* what);
