// A fixture of the layering test: an io/ header that includes analysis/,
// which tools/check-layering must name.  Never compiled.
#pragma once

#include <nlohmann/json.hpp>

#include "analysis/tolerance.h"
#include "magnet/magnet.h"
