/*
 * Draws from the fixed generator, singly and as scaled uniform values.
 */
#include "lsq/random.h"

int random_draw15(Random15* generator) {
    generator->state = generator->state * 214013u + 2531011u;
    return static_cast<int>((generator->state >> 16) & 32767u);
}

double random_uniform(Random15* generator, double x) {
    constexpr double scale = 1.0 / 32768.0;  // 2^-15
    const double a = random_draw15(generator);
    const double b = random_draw15(generator);
    // This is b/2^15 + a/2^30, which stays below 1 even at a = b = 32767.
    return x * scale * (a * scale + b);
}
