"""The rotating coil and the iron-rod shim: flux tables, the harmonics found in them, and the rods that
cancel a magnet's unwanted harmonics."""

from typing import NamedTuple

import numpy as np

from . import _core
from ._conventions import ref_poles_of, refuse_order_keyword
from ._harmonics import Harmonics


class CoilFlux(NamedTuple):
    """Flux of a rotating coil over one turn: angles in degrees, flux in Wb per metre of length (all turns)."""

    angle_deg: np.ndarray
    flux: np.ndarray


def coil_simulate(magnet, r1, r2, turns=1, points=360, iron="induced", bsat=2.1):
    """The flux that a radial coil with sides at radii r1 and r2 (m, both on the x axis at angle 0) links at
    `points` equally spaced angles as it turns once about the axis.  iron: how the magnet's iron wires are
    magnetised ('induced' or 'dipole' by the magnet's field, as the command line does; 'file': as held)."""
    angles, flux = _core._coil_simulate(magnet, r1, r2, turns, points, iron, bsat)
    return CoilFlux(angles, flux)


def coil_analyse(flux, r1, r2, gfr, turns=1, orders=20):
    """Harmonics at the radius gfr (m) from a flux table (a CoilFlux or (angles, flux)): the Fourier
    coefficients of the flux over the turns and the coil's sensitivity to each order."""
    angles, values = flux
    normal, skew = _core._coil_analyse(np.asarray(angles, float), np.asarray(values, float), r1, r2, gfr, turns,
                                       orders)
    return Harmonics(normal, skew, gfr)


class ShimResult(NamedTuple):
    """The shim solve: why it ended, the rods per site and the harmonics (Harmonics, T) before and after."""

    stop: str  # 'settled', 'round_limit' or 'iron_not_converged'
    message: str
    rounds: int
    sites: list  # (x, y) in m
    proportions: np.ndarray  # filled fraction of each site, 0 to 1
    rods: np.ndarray  # whole standard rods per site
    before: Harmonics  # measured, or the magnet's own
    target: Harmonics  # designed (with measured), else zero; `before` where kept
    after: Harmonics  # with the solved proportions
    with_rods: Harmonics  # with whole standard rods
    cancelled: np.ndarray  # per order (element 0 = dipole): in the objective
    unit_T: float  # 1e-4 of the reference harmonic before shimming
    largest_before: float  # units: largest |before - target| over the cancelled orders
    largest_after: float
    largest_rods: float
    reference_change: float  # units
    magnet: object  # the shimmed Magnet (one iron wire per used site)
    magnet_rods: object  # the same with whole rods


def shim(magnet, gfr, sites=0, rs=0.0, phase=0.0, site_list=None, rmax=0.001, rod=0.001, bsat=2.1, orders=20,
         ref=None, keep=None, measured=None, model="induced", *, ref_poles=None):
    """Rods in sites about the aperture (sites= on the circle rs= (m) from phase= (degrees), or site_list of
    (x, y) in m) whose magnetisation cancels the unwanted harmonics at gfr (m): the magnet's own, or with
    measured= those measured minus the magnet's.  measured: Harmonics about the axis (taken at their own
    radius and rescaled to gfr, B_n (gfr / r)^(n-1)) or (normal, skew) in T at gfr.  ref_poles: the reference
    harmonic by pole count (4) or name ('quadrupole'; default the largest); keep: pole counts left out of the
    cancellation (default the reference); model: 'induced' or 'dipole' magnetisation of the rods."""
    if ref is not None:
        refuse_order_keyword("shim", "ref", ref)
    poles = ref_poles_of(ref_poles, orders)
    if poles == 0:
        normal, skew = magnet.harmonics(gfr, orders=orders)
        poles = 2 * (int(np.argmax(np.hypot(normal, skew))) + 1)
    order = poles // 2
    if measured is None:
        measured_normal, measured_skew = [], []
    elif isinstance(measured, Harmonics):
        if measured.centre != (0.0, 0.0):
            raise ValueError(f"measured= harmonics about {measured.centre} m: the shims work about the magnet's "
                             f"axis (0, 0)")
        scale = (gfr / measured.r) ** np.arange(len(measured.normal))
        measured_normal, measured_skew = list(measured.normal * scale), list(measured.skew * scale)
    else:
        measured_normal, measured_skew = list(measured[0]), list(measured[1])
    site_points = [] if site_list is None else [(float(x), float(y)) for x, y in site_list]
    r = _core._shim(magnet, gfr, sites, rs, phase, site_points, rmax, rod, bsat, orders, poles, list(keep or []),
                    measured_normal, measured_skew, model)

    def harmonics(pair):
        return Harmonics(pair[0], pair[1], gfr, reference=order)

    return ShimResult(r["stop"], r["message"], r["rounds"], r["sites"], np.asarray(r["proportions"]),
                      np.asarray(r["rods"]), harmonics(r["before"]), harmonics(r["target"]), harmonics(r["after"]),
                      harmonics(r["with_rods"]), np.asarray(r["cancelled"]), r["unit_T"], r["largest_before"],
                      r["largest_after"], r["largest_rods"], r["reference_change"], r["magnet"], r["magnet_rods"])
