"""The design call: keyword arguments named like the command-line switches."""

import functools
import inspect
import numbers
import os
import re
import warnings as _warnings

from . import _core
from ._harmonics import Harmonics


class DesignWarning(UserWarning):
    """A warning of the request checks (the command line's [WARNING] lines)."""


class ConvergenceWarning(UserWarning):
    """A design that ended without meeting its request (the command line's "Not converged", exit status 1)."""


class ConvergenceError(_core.Error):
    """A design that ended without meeting its request, raised by design(check=True)."""


_TEXT_TYPES = ("text", "list")


@functools.lru_cache(maxsize=None)
def _switch_types():
    """Value type of every design key by its lower-case name, from the switch table."""
    return {row["key"].lower(): row for row in _core.switches("design")}


def _switch_row(key):
    rows = _switch_types()
    if re.fullmatch(r"p[0-9]+s", key, re.IGNORECASE):
        return rows["p<n>s"]
    if re.fullmatch(r"p[0-9]+", key, re.IGNORECASE):
        return rows["p<n>"]
    return rows.get(key.lower())


def _switch_text(key, value):
    row = _switch_row(key)
    if row is None:
        return str(value)  # an unknown key reaches the parser, which names it
    text_switch = row["type"] in _TEXT_TYPES
    if isinstance(value, str) and text_switch:
        return value
    if isinstance(value, (bool, numbers.Real)) and not isinstance(value, str) and not text_switch:
        if isinstance(value, bool):
            return "1" if value else "0"
        if isinstance(value, numbers.Integral):
            return str(int(value))
        return repr(float(value))  # the shortest text that reads back as the same double
    if text_switch:
        raise TypeError(f"{key}={value!r}: {key} takes a text ({row['help']}), not {type(value).__name__}")
    unit = f" in {row['unit']}" if row["unit"] else ""
    raise TypeError(f"{key}={value!r}: {key} takes a number{unit}, not {type(value).__name__}")


def request(**switches):
    """The checked request of the switches, without designing (raises wedgeopt.Error as the command line fails)."""
    return _core._parse([(key, _switch_text(key, value)) for key, value in switches.items()])


class Design:
    """The result of a design: the magnet, the summary and the harmonics on the goal circle."""

    def __init__(self, request, raw):
        self.request = request  # the checked request (wedgeopt.Request)
        self.magnet = raw["magnet"]  # the final magnet (wedgeopt.Magnet)
        self.summary = raw["summary"]  # converged, stop_reason, message, history, ...
        # B_n and A_n in T on the goal circle, order 1 = dipole; units refer to the request's reference order.
        # A request of skew components only refers them to its largest requested skew component.
        self.harmonics = Harmonics(raw["normal"], raw["skew"], request.gfr, reference=request.reference_order,
                                   reference_skew=request.reference_skew)
        self.area = raw["area"]  # m^2
        self.max_radius = raw["max_radius"]  # m
        # Round apertures: strength_error (relative), max_harmonic_units, fom_units, worst_unwanted_units,
        # worst_unwanted_order (1 = dipole), worst_unwanted_skew -- the statistics row's figures.
        self.quality = raw["quality"]
        self.base = raw["base"] or None  # block-table path the files are named after, or None
        self.verdict = raw["verdict"]  # the command line's verdict line, e.g. "Converged: quadrupole 30 T/m ..."
        self.messages = list(raw["messages"])  # progress lines
        self.warnings = list(request.warnings) + list(raw["warnings"])

    @property
    def converged(self):
        return self.summary.converged

    def plot(self, ax=None, **options):
        """The magnet drawing (see Magnet.plot) with the goal circle and the aperture."""
        return self.magnet.plot(ax, goal_radius=self.request.gfr, aperture_radius=self.request.R, **options)

    def __repr__(self):
        return (f"<wedgeopt.Design {self.request.switches_text}: {self.verdict}; {len(self.magnet.blocks)} blocks, "
                f"area {self.area * 1e4:.6g} cm^2>")


def design(*, threads=0, folder=None, pdf=False, warn=True, check=False, progress=None, **switches):
    """Designs the magnet of the switches (R=0.03, quad=30, wedges=24, ...; names and checks as on the command line).

    threads: threads per evaluation batch (0: every processor); the GIL is released while designing.
    folder: write the command line's files there (made when missing, str or os.PathLike); name=ABC alone writes
    them to the working directory.  No files otherwise.  pdf: also convert the drawing with ps2pdf.
    warn: send the request's warnings (DesignWarning) and a design that did not converge (ConvergenceWarning) to
    Python's warnings module; the request's warnings are always on Design.warnings.
    check: raise ConvergenceError (a wedgeopt.Error) with the verdict when the design did not converge.
    progress: a callable receiving each progress line.
    Errors: wedgeopt.Error (a ValueError) for a value the command line refuses, TypeError for a value of the
    wrong type (R="0.03"), wedgeopt.Error for two keywords of one setting (quad=30, p4=40).
    """
    checked = request(**switches)
    if warn:
        for text in checked.warnings:
            _warnings.warn(text, DesignWarning, stacklevel=2)
    write_files = folder is not None or any(key.lower() == "name" for key in switches)
    raw = _core._run(checked, int(threads), "" if folder is None else os.fspath(folder), write_files, bool(pdf),
                     progress)
    if warn:
        for text in raw["warnings"]:
            _warnings.warn(text, DesignWarning, stacklevel=2)
    result = Design(checked, raw)
    if not result.converged:
        if check:
            raise ConvergenceError(result.verdict)
        if warn:
            _warnings.warn(result.verdict, ConvergenceWarning, stacklevel=2)
    return result


def _keyword_list():
    """The design keywords of the switch table with unit, help and default, for help() and the stubs."""
    lines = []
    for row in _core.switches("design"):
        unit = f" ({row['unit']})" if row["unit"] else ""
        lines.append(f"    {row['key']}{unit}: {row['help']}; default {row['default']}")
    return "\n".join(lines)


def _design_signature():
    """design()'s signature: its own options, then one keyword per scalar switch of the table (p<N>= and
    p<N>s= arrive through **switches), so that inspect.signature and editors list them."""
    own = [p for p in inspect.signature(design).parameters.values() if p.kind is inspect.Parameter.KEYWORD_ONLY]
    keys = [row["key"] for row in _core.switches("design") if "<" not in row["key"]]
    switch_parameters = [inspect.Parameter(key, inspect.Parameter.KEYWORD_ONLY, default=None) for key in keys]
    return inspect.Signature(switch_parameters + own + [inspect.Parameter("switches", inspect.Parameter.VAR_KEYWORD)])


design.__doc__ += "\n    Switches (keyword, unit, meaning, default):\n" + _keyword_list() + "\n"
design.__signature__ = _design_signature()
request.__signature__ = inspect.Signature([p for p in design.__signature__.parameters.values()
                                           if p.name in {r["key"] for r in _core.switches("design")}
                                           or p.kind is inspect.Parameter.VAR_KEYWORD])
