"""The design call: keyword arguments named like the command-line switches."""

import numbers
import os
import warnings as _warnings

from . import _core
from ._harmonics import Harmonics


class DesignWarning(UserWarning):
    """A warning of the request checks (the command line's [WARNING] lines)."""


def _switch_text(key, value):
    if isinstance(value, bool):
        return "1" if value else "0"
    if isinstance(value, numbers.Integral):
        return str(int(value))
    if isinstance(value, numbers.Real):
        return repr(float(value))  # the shortest text that reads back as the same double
    if isinstance(value, str):
        return value
    raise TypeError(f"{key}={value!r}: a switch value must be a number (or a text for name and jacobian)")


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
        return f"<wedgeopt.Design: {self.summary.message}>"


def design(*, threads=0, folder=None, pdf=False, warn=True, progress=None, **switches):
    """Designs the magnet of the switches (R=0.03, quad=30, wedges=24, ...; names and checks as on the command line).

    threads: threads per evaluation batch (0: every processor); the GIL is released while designing.
    folder: write the command line's files there (made when missing); name=ABC alone writes them to the working
    directory.  No files otherwise.  pdf: also convert the drawing with ps2pdf.
    warn: also send the request's warnings to Python's warnings module (they are always on Design.warnings).
    progress: a callable receiving each progress line.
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
    return Design(checked, raw)
