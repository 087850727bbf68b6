// A fixture of the layering test: core/ includes only core/.  Never compiled.
#pragma once

#include "core/containers.h"
