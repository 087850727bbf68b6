// The compiled part of the Python package `wedgeopt`: thin bindings over the
// library calls the command line makes.  The library's errors become
// wedgeopt.Error (a ValueError) with the tool's message; the package's
// Python part adds the harmonics record, the plots and the warnings.
#include <pybind11/pybind11.h>

#include "core/error.h"
#include "io/json_result.h"
#include "python/bindings.h"

PYBIND11_MODULE(_core, module) {
    module.doc() = "Compiled core of wedgeopt: Halbach multipole magnet design";
    // The number `wedgeopt --version` prints.
    module.attr("__version__") = wedgeopt_version();
    py::register_exception<WedgeoptError>(module, "Error", PyExc_ValueError);
    bind_magnet(module);
    bind_design(module);
    bind_analysis(module);
    bind_shim(module);
    bind_sort(module);
}
