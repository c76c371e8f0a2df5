// Internal consistency check of the sound side: a broken invariant that the callers keep writes a
// CRITICAL entry ("Assertion "<expr>" failed at <file>:<line>; "), which ends the process.
// Never used for input from outside the process.
#pragma once

#include <string>

#include "corvelog/log.h"

#define CV_SOUND_ASSERT(expr, channel)                                                         \
    do {                                                                                         \
        if (!(expr)) {                                                                           \
            writeLogEntry(std::string("Assertion \"") + #expr + "\" failed at " + __FILE__ + ":" + \
                              std::to_string(__LINE__) + "; ",                                   \
                          LogLevel_CRITICAL, channel, 0);                                        \
        }                                                                                        \
    } while (0)
