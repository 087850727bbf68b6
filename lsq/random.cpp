// A fixed 15-bit linear congruential generator, so that the design's random
// choices repeat on every platform: state 1 at start, each draw advances
// state = state * 214013 + 2531011 (mod 2^32) and returns bits 16..30.
#include <cstdint>

#include "lsq/fl2problem.h"

namespace {
uint32_t random_state = 1;
}

int random_draw15() {
    random_state = random_state * 214013u + 2531011u;
    return static_cast<int>((random_state >> 16) & 32767u);
}

double random_uniform(double x) {
    constexpr double scale = 1.0 / 32768.0;  // 2^-15
    const double a = random_draw15();
    const double b = random_draw15();
    return x * scale * (a * scale + b);
}

void random_reset() { random_state = 1; }
