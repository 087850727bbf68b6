"""Harmonics named by pole count at every interface, as the command line's ref= and keep= name them; the
keywords that took an order are refused rather than read with a new meaning."""

from . import _core

_NAMES = ["dipole", "quadrupole", "sextupole", "octupole", "decapole", "dodecapole"]


def _poles_name(poles):
    order = poles // 2
    return _NAMES[order - 1] if 1 <= order <= len(_NAMES) else f"{poles}-pole"


def ref_poles_of(value, orders, key="ref_poles"):
    """The pole count of a reference given as a pole count (4) or a name ('quadrupole', '14-pole');
    None: 0, the largest harmonic.  Checked by the command line's rule (even, 2 to 2 orders)."""
    if value is None:
        return 0
    if isinstance(value, str):
        name = value.strip().lower()
        if name in _NAMES:
            poles = 2 * (_NAMES.index(name) + 1)
        elif name.endswith("-pole") and name[:-5].isdigit():
            poles = int(name[:-5])
        else:
            raise ValueError(f"{key}={value!r} names no harmonic: give a pole count (4) or a name such as "
                             f"'quadrupole', 'sextupole' or '14-pole'")
    elif isinstance(value, bool) or int(value) != value:
        raise ValueError(f"{key}={value!r}: give the reference by its even pole count (4 = quadrupole) or its name")
    else:
        poles = int(value)
    _core._reference_index(poles, orders, key)
    return poles


def refuse_order_keyword(function, keyword, order):
    """The TypeError for a keyword that took a harmonic order (1 = dipole): scripts written for it must not
    silently read another harmonic now that references are pole counts."""
    try:
        poles = 2 * int(order)
    except (TypeError, ValueError):
        poles = 4
    if poles < 2:
        poles = 4
    raise TypeError(f"{function}: {keyword}= took a harmonic order (1 = dipole, 2 = quadrupole) and is no longer "
                    f"read; give the reference as ref_poles=, a pole count or a name: order {order!r} is "
                    f"ref_poles={poles} or ref_poles='{_poles_name(poles)}'")
