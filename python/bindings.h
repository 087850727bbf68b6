// The pieces of the Python module: the Magnet object shared by every part,
// and one binder per part of the library.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <future>
#include <memory>

#include "core/cancel.h"
#include "magnet/magnet.h"
#include "magnet/material.h"

namespace py = pybind11;

// A magnet owned by a Python object.  Never changed after it is made (a
// modifier returns a new one), so any number of Python threads may read it
// with the GIL released.
struct PyMagnet {
    explicit PyMagnet(OwnedMagnet owned, Material material_ = {})
        : magnet(std::move(owned)), material(material_) {}
    OwnedMagnet magnet;
    Material material;  // what field() and harmonics() take unless the call gives mur=
};
using PyMagnetHandle = std::shared_ptr<PyMagnet>;

// Runs work(cancel) -- a long computation that never touches Python objects
// without taking the GIL, and reads the flag between its chunks -- on a
// worker thread, while the calling thread waits with the GIL released and
// takes it every 0.05 s to run Python's signal handlers (Ctrl-C is then
// answered within that wait plus the rest of the worker's chunk).  When a handler
// raises (Ctrl-C: KeyboardInterrupt), the flag is set, the worker is waited
// for (it stops at its next chunk) and the handler's exception is raised;
// the worker's Interrupted is dropped.  Otherwise the work's result is
// returned, or its exception raised.  No thread outlives the call.
template <class Work>
auto call_interruptible(Work&& work) {
    CancelFlag cancel{false};
    auto done = std::async(std::launch::async, [&work, &cancel] { return work(&cancel); });
    for (;;) {
        {
            const py::gil_scoped_release unlocked;
            if (done.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready) break;
        }
        if (PyErr_CheckSignals() != 0) {
            cancel.store(true, std::memory_order_relaxed);
            {
                const py::gil_scoped_release unlocked;
                done.wait();
            }
            throw py::error_already_set();
        }
    }
    return done.get();
}

// The Magnet class: fields, harmonics, size, blocks and the writers.
void bind_magnet(py::module_& module);
// The design request (switches checked as on the command line) and the design run.
void bind_design(py::module_& module);
// read_block_table, the modifiers (methods of Magnet) and the tolerance study.
void bind_analysis(py::module_& module);
// The rotating coil (flux table and its harmonics) and the iron-rod shim.
void bind_shim(py::module_& module);
// The measured-block reader and the sort of measured blocks into a design.
void bind_sort(py::module_& module);
