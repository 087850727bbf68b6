#include "app/run.h"

int main(int argc, char** argv) { return wedgeopt_main(argc, argv); }
