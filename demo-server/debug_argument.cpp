#include "debug_argument.h"

#include <cctype>

unsigned char readDebugLevel(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (std::isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    unsigned value = 0;  // arithmetic modulo 2^32 keeps the low 8 bits exact
    for (; std::isdigit(*p); ++p) value = value * 10u + static_cast<unsigned>(*p - '0');
    if (negative) value = 0u - value;
    return static_cast<unsigned char>(value);
}
