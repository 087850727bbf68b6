"""The harmonics of a field on a circle, numbered from 1 (dipole)."""

import numpy as np

from . import _core
from ._conventions import ref_poles_of, refuse_order_keyword

_NAMES = ["dipole", "quadrupole", "sextupole", "octupole", "decapole", "dodecapole"]


def multipole_name(order):
    """Name of harmonic order `order` (1 = dipole) with its pole count, e.g. 'sextupole (6-pole)'."""
    if 1 <= order <= len(_NAMES):
        return f"{_NAMES[order - 1]} ({2 * order}-pole)"
    return f"{2 * order}-pole"


class Harmonics:
    """Harmonics B_n (normal) and A_n (skew) in T of a field on a circle.

    B_y + i B_x = sum_n (B_n + i A_n) ((z - c) / r)^(n - 1), z = x + i y, so
    normal[0] is the dipole (order 1), normal[1] the quadrupole (order 2), ...
    Unpacks as `normal, skew = harmonics`.
    """

    def __init__(self, normal, skew, r, centre=(0.0, 0.0), reference=None, reference_skew=False):
        self.normal = np.asarray(normal, dtype=float)  # B_n on the circle, T
        self.skew = np.asarray(skew, dtype=float)  # A_n on the circle, T
        self.r = float(r)  # circle radius, m
        self.centre = (float(centre[0]), float(centre[1]))  # m
        self.reference = reference  # order the units refer to (1 = dipole), or None
        self.reference_skew = bool(reference_skew)  # the default reference is the skew harmonic of that order

    def __iter__(self):
        yield self.normal
        yield self.skew

    def __len__(self):
        return len(self.normal)

    @property
    def orders(self):
        """Harmonic orders 1 (dipole), 2 (quadrupole), ... of the elements."""
        return np.arange(1, len(self.normal) + 1)

    @property
    def poles(self):
        """Pole counts 2, 4, 6, ... of the elements."""
        return 2 * self.orders

    @property
    def names(self):
        return [multipole_name(int(n)) for n in self.orders]

    def coefficients(self):
        """(b, a): the coefficients b_n = B_n / r^(n-1), a_n = A_n / r^(n-1) in T/m^(n-1)."""
        scale = self.r ** -(self.orders - 1.0)
        return self.normal * scale, self.skew * scale

    def _reference(self, ref_poles):
        """(order, skew) of the reference harmonic of the units, named by ref_poles as units() takes it; a
        reference below 1e-6 of the largest harmonic is refused."""
        poles = ref_poles_of(ref_poles, len(self.normal))
        skew_reference = poles == 0 and self.reference_skew
        order = poles // 2 if poles else self.reference
        if order is None:
            order = int(np.argmax(np.abs(self.normal))) + 1
        if not 1 <= order <= len(self.normal):
            raise ValueError(f"reference order {order} out of range 1..{len(self.normal)}")
        _core._check_reference(list(self.normal), list(self.skew), order - 1)
        return order, skew_reference

    def to_frame(self, ref_poles=None):
        """The harmonics as a pandas DataFrame with the columns of the tidy CSV that `wedgeopt analyse` writes:
        order, poles, name, normal_T, skew_T, normal_units, skew_units, reference_order, reference_part,
        radius_m, cx_m, cy_m; one row per order, every number exact.  ref_poles names the reference as in
        units()."""
        import io

        import pandas as pd

        order, skew_reference = self._reference(ref_poles)
        text = _core._harmonics_table(list(map(float, self.normal)), list(map(float, self.skew)), self.r,
                                      self.centre[0], self.centre[1], order, skew_reference)
        numbers = {column: float for column in ("normal_T", "skew_T", "normal_units", "skew_units", "radius_m", "cx_m",
                                                "cy_m")}
        return pd.read_csv(io.StringIO(text), dtype=numbers, float_precision="round_trip")

    def units(self, reference=None, *, ref_poles=None):
        """(normal, skew) in units of 1e-4 of the normal harmonic named by ref_poles: a pole count (4) or a
        name ('quadrupole').

        The default reference is the request's (the quadrupole for d = design(R=..., quad=...); the skew
        component of that order for a request of skew components only, as in the command line's tables).
        A reference below 1e-6 of the largest harmonic is refused.
        """
        if reference is not None:
            refuse_order_keyword("Harmonics.units", "reference", reference)
        order, skew_reference = self._reference(ref_poles)
        scale = 1.0 / ((self.skew if skew_reference else self.normal)[order - 1] * 1e-4)
        return self.normal * scale, self.skew * scale

    def table(self, reference=None, *, ref_poles=None):
        """The harmonics as text: order, poles, name, B_n and A_n in T and in units of the reference named
        by ref_poles (a pole count or a name; default as units())."""
        if reference is not None:
            refuse_order_keyword("Harmonics.table", "reference", reference)
        normal_units, skew_units = self.units(ref_poles=ref_poles)
        lines = [f"Harmonics at r = {self.r * 1000:g} mm",
                 f"{'order':>5} {'name':<22} {'normal (T)':>13} {'skew (T)':>13} {'normal units':>13} {'skew units':>13}"]
        for k in range(len(self.normal)):
            lines.append(f"{k + 1:>5} {multipole_name(k + 1):<22} {self.normal[k]:>13.6g} {self.skew[k]:>13.6g} "
                         f"{normal_units[k]:>13.4f} {skew_units[k]:>13.4f}")
        return "\n".join(lines)

    def __eq__(self, other):
        if not isinstance(other, Harmonics):
            return NotImplemented
        return (np.array_equal(self.normal, other.normal) and np.array_equal(self.skew, other.skew)
                and (self.r, self.centre, self.reference, self.reference_skew)
                == (other.r, other.centre, other.reference, other.reference_skew))

    __hash__ = None

    def __repr__(self):
        reference = "" if self.reference is None else (
            f", units of the {'skew ' if self.reference_skew else ''}{multipole_name(self.reference)}")
        return (f"<wedgeopt.Harmonics: {len(self.normal)} orders at r = {self.r:g} m about "
                f"({self.centre[0]:g}, {self.centre[1]:g}) m{reference}>")
