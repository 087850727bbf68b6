/*
 * Maps the iron choice between its text and its enum, and turns a non-file mode into its
 * magnetisation model.
 */
#include "analysis/iron_mode.h"

#include <cassert>

#include "core/error.h"

IronMode IronMode_parse(const std::string& text, const char* source) {
    std::string lower = text;
    // Only ASCII capitals are lowered, so "Dipole" or "INDUCED" parse; the error quotes the text
    // as given.
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "file") return IronMode::file;
    if (lower == "dipole") return IronMode::dipole;
    if (lower == "induced") return IronMode::induced;
    throw_error(source, "iron=" + text +
                            " is not a choice: iron=file (each wire's B_here as the table writes it), iron=dipole "
                            "(magnetised in the magnet's field, dipoles alone) or iron=induced (magnetised, with the "
                            "induced higher moments)");
}

const char* IronMode_name(IronMode mode) {
    switch (mode) {
        case IronMode::file: return "file";
        case IronMode::dipole: return "dipole";
        case IronMode::induced: return "induced";
    }
    // Reached only for a value that is none of the enumerators.
    return "";
}

IronModel IronMode_model(IronMode mode) {
    // file has no model; this precondition is checked only where assert is active.
    assert(mode != IronMode::file);
    return mode == IronMode::dipole ? IronModel::dipole : IronModel::induced;
}

const char* IronStop_name(IronStop stop) {
    switch (stop) {
        case IronStop::converged: return "converged";
        case IronStop::iteration_limit: return "iteration_limit";
        case IronStop::diverged: return "diverged";
    }
    return "";
}
