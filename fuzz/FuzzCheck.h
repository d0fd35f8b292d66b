#ifndef VELA_FUZZ_FUZZCHECK_H
#define VELA_FUZZ_FUZZCHECK_H

#include <cstdio>
#include <cstdlib>

// Ends the run as a finding, naming the property that failed.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

#endif
