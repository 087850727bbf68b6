"""Sorting measured blocks into the positions of a design (or of a batch of magnets of it) so that the largest
unwanted harmonic of the worst magnet is smallest."""

from typing import NamedTuple

import numpy as np

from . import _core
from ._conventions import ref_poles_of, refuse_order_keyword
from ._harmonics import Harmonics


class SortResult(NamedTuple):
    """The sort: why it ended, each magnet's placements and harmonics, and the objective in units."""

    stop: str  # 'searched' or 'nothing_to_choose'
    message: str
    placements: list  # per magnet: (position, block id, piece, turned) per position, positions from 1
    before: list  # per magnet: Harmonics with the blocks in arrival order
    after: list  # per magnet: Harmonics of the built magnet (a whole field evaluation)
    predicted: list  # per magnet: Harmonics from the sensitivities
    built: list  # per magnet: the as-built Magnet
    worst_before: np.ndarray  # units, per magnet
    worst_after: np.ndarray  # units, per magnet
    before_units: float  # worst magnet, arrival order
    after_units: float  # worst magnet, sorted
    random_median: float  # units, over the random legal assignments
    random_p05: float
    random_p95: float
    check_difference: float  # units: largest |after - predicted|
    position_piece: list  # piece number of each position
    piece_turnable: list  # of each piece
    in_objective: np.ndarray  # per order (element 0 = dipole)
    unit_T: float  # 1e-4 of the design's reference harmonic
    spare_blocks: int
    assignments_tried: int


def sort(magnet, blocks, gfr, form="angle", cx=0.0, cy=0.0, orders=20, ref=None, keep=None, mur=None, magnets=1,
         seed=1, random=1000, tol=1e-6, *, ref_poles=None):
    """Assigns measured blocks to the magnet's positions, as `wedgeopt sort`.  blocks: the path of a measured-block
    CSV, or rows (block id, piece, br_T, angle_deg) with form='angle' or (block id, piece, brx_T, bry_T) with
    form='vector'; piece numbers as export format=pieces gives them.  ref_poles: the reference harmonic by
    pole count (4) or name ('quadrupole'); default the largest at gfr; keep: pole counts left out of the
    objective (default the reference); mur: the blocks' recoil permeability (None: the magnet's own, m.mur);
    magnets: a batch sharing the blocks, the objective the
    worst magnet; seed and random: the search's seed and the random assignments summarised."""
    if isinstance(blocks, (str, bytes)) or hasattr(blocks, "__fspath__"):
        form, rows = _core._read_measured_blocks(str(blocks))
    else:
        rows = [(str(b), int(p), float(x), float(y)) for b, p, x, y in blocks]
    if ref is not None:
        refuse_order_keyword("sort", "ref", ref)
    poles = ref_poles_of(ref_poles, orders)
    ref = poles // 2 if poles else None
    mur = magnet.mur if mur is None else mur
    ref_skew = False
    if ref is None:
        normal, skew = magnet.harmonics(gfr, orders=orders)
        ref = int(np.argmax(np.hypot(normal, skew))) + 1
        ref_skew = abs(skew[ref - 1]) > abs(normal[ref - 1])
    r = _core._sort(magnet, rows, form, gfr, cx, cy, orders, ref, ref_skew, list(keep or []), mur, magnets, seed,
                    random, tol)

    def harmonics(values):
        values = np.asarray(values)
        return Harmonics(values[:orders], values[orders:], gfr, reference=ref)

    median, p05, p95 = r["random"]
    return SortResult(r["stop"], r["message"], r["placements"], [harmonics(h) for h in r["before"]],
                      [harmonics(h) for h in r["analysed"]], [harmonics(h) for h in r["predicted"]], r["built"],
                      np.asarray(r["worst_before"]), np.asarray(r["worst_after"]), r["before_units"],
                      r["after_units"], median, p05, p95, r["check_difference"], r["position_piece"],
                      r["piece_turnable"], np.asarray(r["in_objective"]), r["unit_T"], r["spare_blocks"],
                      r["assignments_tried"])
