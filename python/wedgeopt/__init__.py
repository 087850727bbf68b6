"""wedgeopt: design of two-dimensional Halbach permanent-magnet multipole magnets.

    import wedgeopt
    d = wedgeopt.design(R=0.03, quad=30)      # keywords named like the command-line switches
    d.summary.converged, d.summary.stop_reason
    d.harmonics.units()                      # on the goal circle, 1e-4 of the reference harmonic
    bx, by = d.magnet.field(x, y)            # numpy arrays in and out
    d.magnet.plot()

Lengths in metres, fields in tesla, gradients in T/m^(n-1).  Arguments name a
harmonic by its pole count (ref_poles=4, keep=[4, 12]) or its name ('quadrupole'),
as the command line's switches do; results number orders from 1 (dipole),
2 (quadrupole), 3 (sextupole), ... beside the pole count.  Blocks are indexed from
0, negative indices from the end.  Errors in a request or a file raise
wedgeopt.Error (a ValueError) with the tool's message.
"""

try:
    from . import _core
except ImportError as _error:
    from ._load import core_import_error

    raise core_import_error(_error) from _error

from ._core import __version__
from ._core import DesignIteration, DesignSummary, Error, Magnet, Request, read_block_table, switches
from ._design import ConvergenceError, ConvergenceWarning, Design, DesignWarning, design, request
from ._harmonics import Harmonics, multipole_name
from ._magnet import Block, Forces, attach_magnet_methods
from ._shim import CoilFlux, ShimResult, coil_analyse, coil_simulate, shim
from ._tolerance import ToleranceResult, tolerance
from ._sort import SortResult, sort

attach_magnet_methods(Magnet)

__all__ = [
    "__version__",
    "read_block_table",
    "tolerance",
    "ToleranceResult",
    "Block",
    "Forces",
    "CoilFlux",
    "ShimResult",
    "coil_analyse",
    "coil_simulate",
    "shim",
    "SortResult",
    "sort",
    "ConvergenceError",
    "ConvergenceWarning",
    "Design",
    "DesignIteration",
    "DesignSummary",
    "DesignWarning",
    "Error",
    "Harmonics",
    "Magnet",
    "Request",
    "design",
    "multipole_name",
    "request",
    "switches",
]
