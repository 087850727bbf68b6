"""The Monte Carlo tolerance study, its reference harmonic named by pole count."""

from . import _core
from ._conventions import ref_poles_of, refuse_order_keyword


def tolerance(magnet, gfr, trials=1000, dbr=0.0, dangle=0.0, dpos=0.0, drot=0.0, seed=1, cx=0.0, cy=0.0, orders=20,
              ref=None, threads=0, iron="file", bsat=2.1, *, ref_poles=None, mur=None):
    """Monte Carlo tolerance study: per order (1 = dipole) mean, rms and 95th percentile of the harmonics in
    units of 1e-4 of the reference; errors are normal draws truncated at 3 sigma (dbr relative, dangle and drot
    in degrees, dpos in m); iron='dipole' or 'induced' magnetises the iron wires anew in every trial.
    ref_poles: the reference harmonic by pole count (4) or name ('quadrupole'); default the largest.
    mur: the blocks' relative permeability, for the nominal field and the spreads (None: the magnet's own, m.mur)."""
    if ref is not None:
        refuse_order_keyword("tolerance", "ref", ref)
    return _core._tolerance(magnet, gfr, trials, dbr, dangle, dpos, drot, seed, cx, cy, orders,
                            ref_poles_of(ref_poles, orders), threads, iron, bsat,
                            magnet.mur if mur is None else mur)
