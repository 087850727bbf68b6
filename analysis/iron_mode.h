// How the iron wires of a block table are magnetised for an analysis: as the
// table writes them, or by the magnetisation iteration in the magnet's own
// field with one of its two models.
#pragma once

#include <string>

#include "magnet/iron_magnetisation.h"

// file: each wire's B_here as written, its dipole field alone;
// dipole: the magnetisation iteration, each rod a dipole;
// induced: the iteration with the rods' induced higher moments.
enum class IronMode { file, dipole, induced };

// The mode named "file", "dipole" or "induced" (any case); any other text:
// WedgeoptError from `source` listing the three choices.
IronMode IronMode_parse(const std::string& text, const char* source);
// The mode's name as the switch takes it.
const char* IronMode_name(IronMode mode);
// The magnetisation model of a mode other than file.
IronModel IronMode_model(IronMode mode);
// The stop of a magnetisation iteration as a word: converged, iteration_limit, diverged.
const char* IronStop_name(IronStop stop);
