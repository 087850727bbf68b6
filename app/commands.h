// The subcommands of the command line; each returns the exit status and
// throws WedgeoptError for a fatal report.
#pragma once

#include <vector>

#include "core/containers.h"

int analyse_main(int argc, const char* const* argv);
int coil_main(int argc, const char* const* argv);
int shim_main(int argc, const char* const* argv);
int tolerance_main(int argc, const char* const* argv);
int export_main(int argc, const char* const* argv);
int sort_main(int argc, const char* const* argv);

// A Vector holding the values (for the writers that take Vectors).
inline OwnedVector vector_from_std(const std::vector<double>& values) {
    OwnedVector v(vector_alloc(static_cast<uint32_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i) v[static_cast<int>(i)] = values[i];
    return v;
}
