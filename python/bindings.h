// The pieces of the Python module: the Magnet object shared by every part,
// and one binder per part of the library.
#pragma once

#include <pybind11/pybind11.h>

#include <memory>

#include "magnet/magnet.h"

namespace py = pybind11;

// A magnet owned by a Python object.  Never changed after it is made (a
// modifier returns a new one), so any number of Python threads may read it
// with the GIL released.
struct PyMagnet {
    explicit PyMagnet(OwnedMagnet owned) : magnet(std::move(owned)) {}
    OwnedMagnet magnet;
};
using PyMagnetHandle = std::shared_ptr<PyMagnet>;

// The Magnet class: fields, harmonics, size, blocks and the writers.
void bind_magnet(py::module_& module);
// The design request (switches checked as on the command line) and the design run.
void bind_design(py::module_& module);
// read_block_table, the modifiers (methods of Magnet) and the tolerance study.
void bind_analysis(py::module_& module);
// The rotating coil (flux table and its harmonics) and the iron-rod shim.
void bind_shim(py::module_& module);
