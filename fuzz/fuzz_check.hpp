// The invariant check every fuzz target shares.
#pragma once

#include <cstdio>
#include <cstdlib>

// Stops the run with the broken invariant's place and text; active in every build type.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: invariant broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)
