// The library's trace level, shared with the programs that link it.
#pragma once

// Trace level of the library, 0 at load. A trace of level L is written to
// standard output as "Debug : " + message when L <= debug: 1 errors, 2 viewers
// connecting and leaving, 3 a line of statistics once a second, 4 and more
// start-up details and each request served. Write it before start() and
// before making a Serveur: the library's threads read it without a lock.
extern unsigned char debug;
