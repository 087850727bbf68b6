"""The Monte Carlo tolerance study, its reference harmonic named by pole count, and its result: a record of
its figures with the command line's tidy table."""

from . import _core
from ._conventions import ref_poles_of, refuse_order_keyword

class ToleranceResult(dict):
    """A Monte Carlo tolerance study: per order (1 = dipole) in units of 1e-4 of the nominal reference harmonic.

    Keys (also attributes): orders (one dict per order: nominal_normal/skew, mean_normal/skew, rms_normal/skew,
    rms_magnitude with its standard error rms_magnitude_error, p95_normal/skew/magnitude, estimate_normal/skew/
    magnitude), columns and table (the tidy CSV's header and rows, as to_frame() gives them), reference_order,
    reference_harmonic_T (T), strength_mean_percent, strength_spread_percent, trials, blocks, wall_time (s),
    iron_wires.
    """

    def __getattr__(self, key):
        try:
            return self[key]
        except KeyError:
            raise AttributeError(key) from None

    def to_frame(self):
        """The study as a pandas DataFrame with the columns of the command line's BASE_tolerance.csv (order,
        poles, name, nominal, mean, rms with its standard error, 95th percentiles and first-order estimates, by
        source too), one row per order."""
        import pandas as pd

        return pd.DataFrame(self["table"], columns=self["columns"])

    def __repr__(self):
        return (f"<wedgeopt.ToleranceResult: {self['trials']} trials on {self['blocks']} blocks, {len(self['orders'])} "
                f"orders, reference order {self['reference_order']}, strength spread "
                f"{self['strength_spread_percent']:.3g} %>")


def tolerance(magnet, gfr, trials=1000, dbr=0.0, dangle=0.0, dpos=0.0, drot=0.0, seed=1, cx=0.0, cy=0.0, orders=20,
              ref=None, threads=0, iron="file", bsat=2.1, *, ref_poles=None, mur=None):
    """Monte Carlo tolerance study of the magnet's blocks on the circle of radius gfr (m) about (cx, cy) (m).

    Errors are normal draws truncated at 3 sigma: dbr relative remanence, dangle easy-axis and drot rotation in
    degrees, dpos displacement in m; ref_poles: the reference harmonic by pole count (4) or name ('quadrupole'),
    default the largest; iron: 'dipole' or 'induced' magnetises the iron wires anew in every trial (bsat in T);
    mur: the blocks' relative permeability, for the nominal field and the spreads (None: the magnet's own,
    m.mur).  Returns a ToleranceResult.
    """
    if ref is not None:
        refuse_order_keyword("tolerance", "ref", ref)
    return ToleranceResult(_core._tolerance(magnet, gfr, trials, dbr, dangle, dpos, drot, seed, cx, cy, orders,
                                            ref_poles_of(ref_poles, orders), threads, iron, bsat,
                                            magnet.mur if mur is None else mur))
