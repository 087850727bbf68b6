// The fixed 15-bit linear congruential generator, so that the design's
// random choices repeat on every platform.
#pragma once

#include <cstdint>

// Generator state; 1 at the start of a design.  Each caller owns its own.
struct Random15 {
    uint32_t state = 1;
};

// Advances state = state*214013 + 2531011 (mod 2^32) and returns bits 16..30.
int random_draw15(Random15* generator);
// x times a uniform draw in [0, 1) built from two 15-bit draws.
double random_uniform(Random15* generator, double x);
