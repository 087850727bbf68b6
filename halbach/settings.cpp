#include "halbach/design_parameters.h"

// Defaults before the design loop installs the tool's request.
HalbachSpec halbach_spec = {0.025, 1.07, 16, 2, 1, 1, 2, 0.0, 0.0};
double halbach_yoval = 0.0;
double halbach_clearance = 0.0;
