/*
 * Defines three mutable design globals and their starting values.
 */
#include "design/design.h"

int design_iters = 25;
double design_length = 1.23456;
int design_harmonic_orders = 20;
