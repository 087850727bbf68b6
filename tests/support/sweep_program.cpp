// The sweep subcommand as a program of its own, for the tests that run it
// through GNU parallel: `wedgeopt_sweep GRID.csv row=K` is `wedgeopt sweep
// GRID.csv row=K`.
#include "app/sweep.h"

int main(int argc, char** argv) { return sweep_main(argc, argv); }
