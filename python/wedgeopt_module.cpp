// The compiled part of the Python package `wedgeopt`: thin bindings over the
// library calls the command line makes.  The library's errors become
// wedgeopt.Error (a RuntimeError) with the tool's message; the package's
// Python part adds the harmonics record, the plots and the warnings.
#include <pybind11/pybind11.h>

#include "core/error.h"
#include "python/bindings.h"

PYBIND11_MODULE(_core, module) {
    module.doc() = "Compiled core of wedgeopt: Halbach multipole magnet design";
    py::register_exception<WedgeoptError>(module, "Error", PyExc_RuntimeError);
    bind_magnet(module);
    bind_design(module);
    bind_analysis(module);
    bind_shim(module);
    bind_sort(module);
}
