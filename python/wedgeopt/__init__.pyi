# Type stubs of the package wedgeopt (lengths in m, fields in T, gradients in T/m^(n-1); orders from 1 = dipole).
# tests/python/test_conventions.py checks them against the module and the design switch table.
import os
from typing import Any, Callable, Iterator, NamedTuple, Optional, Sequence, Union

import numpy as np
import numpy.typing as npt
import pandas

ArrayLike = npt.ArrayLike
PathLike = Union[str, os.PathLike[str]]

__version__: str

class Error(ValueError):
    """A value, a file or a request the tool refuses, with the command line's message."""

class ConvergenceError(Error):
    """design(check=True): the design ended without meeting its request (the verdict)."""

class ConvergenceWarning(UserWarning):
    """A design that ended without meeting its request (the command line's "Not converged")."""

class DesignWarning(UserWarning):
    """A warning of the request checks (the command line's [WARNING] lines)."""

def multipole_name(order: int) -> str:
    """Name of order `order` (1 = dipole) with its pole count, e.g. 'sextupole (6-pole)'."""

class Harmonics:
    """B_n (normal) and A_n (skew) in T on a circle: B_y + i B_x = sum_n (B_n + i A_n) ((z - c)/r)^(n-1)."""

    normal: np.ndarray
    skew: np.ndarray
    r: float
    centre: tuple[float, float]
    reference: Optional[int]
    reference_skew: bool
    def __init__(self, normal: ArrayLike, skew: ArrayLike, r: float, centre: tuple[float, float] = ...,
                 reference: Optional[int] = ..., reference_skew: bool = ...) -> None: ...
    def __iter__(self) -> Iterator[np.ndarray]: ...
    def __len__(self) -> int: ...
    @property
    def orders(self) -> np.ndarray: ...
    @property
    def poles(self) -> np.ndarray: ...
    @property
    def names(self) -> list[str]: ...
    def coefficients(self) -> tuple[np.ndarray, np.ndarray]:
        """(b, a) in T/m^(n-1)."""
    def units(self, reference: Optional[int] = ...) -> tuple[np.ndarray, np.ndarray]:
        """(normal, skew) in units of 1e-4 of the reference harmonic."""
    def table(self, reference: Optional[int] = ...) -> str: ...
    def to_frame(self, reference: Optional[int] = ...) -> pandas.DataFrame:
        """Columns of analyse's tidy CSV: order, poles, name, normal_T, skew_T, normal_units, skew_units,
        reference_order, reference_part, radius_m, cx_m, cy_m."""

class Block(NamedTuple):
    remanence: np.ndarray  # (Bx, By), T
    vertices: np.ndarray  # (n, 2), m, clockwise
    name: Optional[str]

class Magnet:
    """A two-dimensional magnet cross-section (lengths in m, fields in T); pickles and deep-copies."""

    def __init__(self, *, blocks: Optional[Sequence[Union[Block, tuple[ArrayLike, ArrayLike],
                                                          tuple[ArrayLike, ArrayLike, Optional[str]]]]] = ...,
                 iron: Optional[Sequence[Sequence[float]]] = ..., material: Union[float, dict[str, float], None] = ...
                 ) -> None:
        """Blocks as (remanence (Bx, By) in T, vertices (n, 2) in m[, name]), iron wires as (cx, cy, r[,
        proportion]) in m, material as mur or {'mur': ..., 'hcj': kA/m, 'temp': C, 'alpha_br': %/K,
        'beta_hcj': %/K} (Br and hcj at 20 C)."""

    def field(self, x: ArrayLike, y: ArrayLike, mur: Optional[float] = ...,
              temp: Optional[float] = ...) -> tuple[Any, Any]:
        """(bx, by) in T at the points (x, y) in m; arrays broadcast as in numpy; at the magnet's mur and
        temperature unless given."""
    def harmonics(self, r: float, cx: float = ..., cy: float = ..., orders: int = ..., mur: float = ...,
                  iron: str = ..., bsat: float = ..., temp: Optional[float] = ...) -> Harmonics:
        """Harmonics on the circle of radius r (m) about (cx, cy) (m); bsat in T; temp in C."""
    @property
    def blocks(self) -> list[Block]: ...
    @property
    def iron_wires(self) -> np.ndarray:
        """(n, 4): cx, cy, r in m and the filled proportion of each iron wire."""
    @property
    def area(self) -> float:
        """Cross-section area, m^2."""
    @property
    def max_radius(self) -> float:
        """Largest distance of a block vertex from the axis, m."""
    def plot(self, ax: Any = ..., goal_radius: Optional[float] = ..., aperture_radius: Optional[float] = ...,
             arrows: bool = ..., colorbar: bool = ...) -> Any: ...
    def write(self, path: PathLike) -> None: ...
    def write_drawing(self, path: PathLike, goal_radius: float = ...) -> None: ...
    def write_opera2d(self, path: PathLike, mesh_length: float) -> None: ...
    def write_opera3d(self, path: PathLike, length: float = ...) -> None: ...
    def moved_block(self, block: int, dx: float, dy: float = ...) -> Magnet:
        """A new magnet with the block moved by (dx, dy), m."""
    def rotated_block(self, block: int, degrees: float, unused: float = ...) -> Magnet: ...
    def rotated_remanence(self, block: int, degrees: float, unused: float = ...) -> Magnet: ...
    def scaled_remanence(self, block: int, factor: float, unused: float = ...) -> Magnet: ...
    def without_block(self, block: int) -> Magnet: ...
    @property
    def mur(self) -> float:
        """The blocks' relative recoil permeability, carried from the design or the table's JSON result."""
    @property
    def temp(self) -> float:
        """The working temperature, C: field() and harmonics() scale the blocks' 20 C remanence to it."""
    @property
    def material(self) -> dict[str, float]:
        """mur, hcj (kA/m at 20 C; 0: none), temp (C), alpha_br and beta_hcj (%/K)."""
    def forces(self, mur: Optional[float] = ..., iron: str = ..., bsat: float = ...,
               length: Optional[float] = ...) -> Forces:
        """Force (N/m) and torques (N m/m) on every block and iron wire from all the others; length in m."""

class Forces(NamedTuple):
    name: list[str]
    kind: list[str]
    centroid: np.ndarray  # (n, 2), m
    fx: np.ndarray  # N/m
    fy: np.ndarray  # N/m
    torque_centroid: np.ndarray  # N m / m
    torque_axis: np.ndarray  # N m / m
    length: Optional[float]  # m
    @property
    def magnitude(self) -> np.ndarray: ...
    @property
    def fx_N(self) -> np.ndarray: ...
    @property
    def fy_N(self) -> np.ndarray: ...
    @property
    def torque_centroid_N_m(self) -> np.ndarray: ...
    @property
    def torque_axis_N_m(self) -> np.ndarray: ...

class DesignIteration:
    iteration: int
    error: float  # T
    area: float  # m^2
    damping: float
    evaluations: int

class PermeablePass:
    number: int
    iterations: int
    model_error: float  # T
    field_error: float  # T
    field_requested_error: float

class DesignSummary:
    stop_reason: str
    message: str
    history: list[DesignIteration]
    model_evaluations: int
    wall_seconds: float  # s
    final_error: float  # T
    stop_tolerance: float  # T
    converged_tolerance: float  # T
    converged_requested_tolerance: float  # relative to the wanted field on its own circle
    material_fraction: float  # of the field an ideal ring of infinite outer radius gives at R
    converged: bool
    mur: float
    passes: list[PermeablePass]
    working_points: list[float]  # kA/m
    below_coercivity: list[int]

class Request:
    """A design request checked as the command line checks it; pickles as its switches."""

    # switch-docs: attributes
    R: float  # m
    gfr: float  # m
    Br: float  # T
    wedges: int
    symmetry: int
    halfoff: int
    ymidplane: float  # m
    midplanes: int
    removeadjacent: int
    thmidplane: float  # degrees
    yoval: float  # m
    clearance: float  # m
    iters: int
    length: float  # m
    name: str
    mur: float
    hcj: float  # kA/m
    temp: float  # C
    alpha_br: float  # %/K
    beta_hcj: float  # %/K
    jacobian: str
    # switch-docs: end
    normal: np.ndarray  # wanted b_n, T/m^(n-1), element 0 the dipole
    skew: np.ndarray  # wanted a_n
    reference_order: int
    reference_skew: bool
    warnings: list[str]
    switches: list[tuple[str, str]]
    switches_text: str

class Design:
    """A design's result: the request, the magnet, the summary and the harmonics on the goal circle."""

    request: Request
    magnet: Magnet
    summary: DesignSummary
    harmonics: Harmonics
    area: float  # m^2
    max_radius: float  # m
    quality: Optional[dict[str, Any]]
    base: Optional[str]
    verdict: str
    messages: list[str]
    warnings: list[str]
    @property
    def converged(self) -> bool: ...
    def plot(self, ax: Any = ..., **options: Any) -> Any: ...

def design(
    *,
    # switch-docs: signature
    R: float | None = ...,
    dipole: float | None = ...,
    quad: float | None = ...,
    sext: float | None = ...,
    oct: float | None = ...,
    dec: float | None = ...,
    dodec: float | None = ...,
    gfr: float | None = ...,
    Br: float | None = ...,
    wedges: int | None = ...,
    symmetry: int | None = ...,
    halfoff: int | None = ...,
    ymidplane: float | None = ...,
    midplanes: int | None = ...,
    removeadjacent: int | None = ...,
    thmidplane: float | None = ...,
    yoval: float | None = ...,
    clearance: float | None = ...,
    iters: int | None = ...,
    length: float | None = ...,
    name: str | None = ...,
    mur: float | None = ...,
    hcj: float | None = ...,
    temp: float | None = ...,
    alpha_br: float | None = ...,
    beta_hcj: float | None = ...,
    jacobian: str | None = ...,
    # switch-docs: end
    threads: int = ...,
    folder: Optional[PathLike] = ...,
    pdf: bool = ...,
    warn: bool = ...,
    check: bool = ...,
    progress: Optional[Callable[[str], Any]] = ...,
    **switches: float,
) -> Design:
    """Designs the magnet of the switches; errors: Error (ValueError), TypeError, ConvergenceError (check=True).

    Switches (keyword, unit, meaning, default):
        R (m): aperture (inner) radius; default none (required)
        dipole (T): wanted dipole field; default 0
        quad (T/m): wanted quadrupole gradient; default 0
        sext (T/m^2): wanted sextupole component; default 0
        oct (T/m^3): wanted octupole component; default 0
        dec (T/m^4): wanted decapole component; default 0
        dodec (T/m^5): wanted dodecapole component; default 0
        p<N> (T/m^(N/2-1)): wanted normal 2N-pole component, N even: p2 dipole, p4 quadrupole, ... up to p40; default 0
        p<N>s (T/m^(N/2-1)): wanted skew 2N-pole component (skew usually wants symmetry=1); default 0
        gfr (m): goal (good field) circle radius; default 2R/3
        Br (T): remanence of the magnet material; default 1.07
        wedges: initial number of angular wedges (a round ring's wedges span at most 120 degrees); default 16
        symmetry: none (1), top/bottom (2), quadrupole (4) symmetry; default 2
        halfoff: offset the wedges by half a wedge width; default 1 with an open midplane, else 0
        ymidplane (m): half-height of an open midplane gap; default 0 (closed)
        midplanes: open midplanes: left (1), horizontal (2), cross (4); default 2
        removeadjacent: remove the wedges next to an open midplane; default 1 with ymidplane, else 0
        thmidplane (degrees): half-angle of the open midplane; default 0
        yoval (m): half-height of an oval aperture (needs midplanes=2, symmetry=2); default off (0)
        clearance (m): full gap left between adjacent blocks; default 0
        iters: iteration limit; default 25, at least 50 with yoval
        length (m): magnet length for the 3-D Opera command file; default 1.23456
        name: base of every output file name; default magnet
        mur: relative recoil permeability of the blocks (B = mu0 mur H + Br); default 1 (other commands: the JSON result beside the table)
        hcj (kA/m): intrinsic coercivity: warn of a block whose lowest working point lies below -hcj; default no check (analyse: the JSON result beside the table)
        temp (C): working temperature of the magnet, degrees C: Br and hcj are given at 20 C and scaled to it; default 20 (other commands: the JSON result beside the table)
        alpha_br (%/K): temperature coefficient of the remanence, %/K: Br(T) = Br (1 + alpha_br/100 (T - 20)); default -0.12 (other commands: the JSON result beside the table)
        beta_hcj (%/K): temperature coefficient of the intrinsic coercivity, %/K: Hcj(T) = Hcj (1 + beta_hcj/100 (T - 20)); default -0.6 (other commands: the JSON result beside the table)
        jacobian: derivatives of the design loop: exact (closed form) or fd (finite differences); default fd
    """

def request(
    *,
    # switch-docs: signature
    R: float | None = ...,
    dipole: float | None = ...,
    quad: float | None = ...,
    sext: float | None = ...,
    oct: float | None = ...,
    dec: float | None = ...,
    dodec: float | None = ...,
    gfr: float | None = ...,
    Br: float | None = ...,
    wedges: int | None = ...,
    symmetry: int | None = ...,
    halfoff: int | None = ...,
    ymidplane: float | None = ...,
    midplanes: int | None = ...,
    removeadjacent: int | None = ...,
    thmidplane: float | None = ...,
    yoval: float | None = ...,
    clearance: float | None = ...,
    iters: int | None = ...,
    length: float | None = ...,
    name: str | None = ...,
    mur: float | None = ...,
    hcj: float | None = ...,
    temp: float | None = ...,
    alpha_br: float | None = ...,
    beta_hcj: float | None = ...,
    jacobian: str | None = ...,
    # switch-docs: end
    **switches: float,
) -> Request:
    """The checked request of the switches, without designing.

    Switches (keyword, unit, meaning, default):
        R (m): aperture (inner) radius; default none (required)
        dipole (T): wanted dipole field; default 0
        quad (T/m): wanted quadrupole gradient; default 0
        sext (T/m^2): wanted sextupole component; default 0
        oct (T/m^3): wanted octupole component; default 0
        dec (T/m^4): wanted decapole component; default 0
        dodec (T/m^5): wanted dodecapole component; default 0
        p<N> (T/m^(N/2-1)): wanted normal 2N-pole component, N even: p2 dipole, p4 quadrupole, ... up to p40; default 0
        p<N>s (T/m^(N/2-1)): wanted skew 2N-pole component (skew usually wants symmetry=1); default 0
        gfr (m): goal (good field) circle radius; default 2R/3
        Br (T): remanence of the magnet material; default 1.07
        wedges: initial number of angular wedges (a round ring's wedges span at most 120 degrees); default 16
        symmetry: none (1), top/bottom (2), quadrupole (4) symmetry; default 2
        halfoff: offset the wedges by half a wedge width; default 1 with an open midplane, else 0
        ymidplane (m): half-height of an open midplane gap; default 0 (closed)
        midplanes: open midplanes: left (1), horizontal (2), cross (4); default 2
        removeadjacent: remove the wedges next to an open midplane; default 1 with ymidplane, else 0
        thmidplane (degrees): half-angle of the open midplane; default 0
        yoval (m): half-height of an oval aperture (needs midplanes=2, symmetry=2); default off (0)
        clearance (m): full gap left between adjacent blocks; default 0
        iters: iteration limit; default 25, at least 50 with yoval
        length (m): magnet length for the 3-D Opera command file; default 1.23456
        name: base of every output file name; default magnet
        mur: relative recoil permeability of the blocks (B = mu0 mur H + Br); default 1 (other commands: the JSON result beside the table)
        hcj (kA/m): intrinsic coercivity: warn of a block whose lowest working point lies below -hcj; default no check (analyse: the JSON result beside the table)
        temp (C): working temperature of the magnet, degrees C: Br and hcj are given at 20 C and scaled to it; default 20 (other commands: the JSON result beside the table)
        alpha_br (%/K): temperature coefficient of the remanence, %/K: Br(T) = Br (1 + alpha_br/100 (T - 20)); default -0.12 (other commands: the JSON result beside the table)
        beta_hcj (%/K): temperature coefficient of the intrinsic coercivity, %/K: Hcj(T) = Hcj (1 + beta_hcj/100 (T - 20)); default -0.6 (other commands: the JSON result beside the table)
        jacobian: derivatives of the design loop: exact (closed form) or fd (finite differences); default fd
    """

def switches(command: str = ...) -> list[dict[str, Any]]:
    """The switch table: one dict per switch (key, type, unit, range, default, example, help, choices, commands)."""

def read_block_table(path: PathLike) -> Magnet: ...

class ToleranceResult(dict[str, Any]):
    """A tolerance study in units of 1e-4 of the nominal reference harmonic; keys are also attributes."""

    def __getattr__(self, key: str) -> Any: ...
    def to_frame(self) -> pandas.DataFrame:
        """The columns of the command line's BASE_tolerance.csv, one row per order."""

def tolerance(magnet: Magnet, gfr: float, trials: int = ..., dbr: float = ..., dangle: float = ..., dpos: float = ...,
              drot: float = ..., seed: int = ..., cx: float = ..., cy: float = ..., orders: int = ..., ref: None = ...,
              threads: int = ..., iron: str = ..., bsat: float = ..., *, ref_poles: Union[int, str, None] = ...,
              mur: Optional[float] = ...) -> ToleranceResult:
    """Monte Carlo tolerance study on the circle of radius gfr (m); dangle, drot in degrees, dpos in m; the
    reference by pole count or name (ref_poles); mur None: the magnet's own."""

class CoilFlux(NamedTuple):
    angle_deg: np.ndarray  # degrees
    flux: np.ndarray  # Wb per metre of length

def coil_simulate(magnet: Magnet, r1: float, r2: float, turns: int = ..., points: int = ..., iron: str = ...,
                  bsat: float = ...) -> CoilFlux:
    """Flux of a radial coil with sides at radii r1 and r2 (m) over one turn."""

def coil_analyse(flux: Union[CoilFlux, tuple[ArrayLike, ArrayLike]], r1: float, r2: float, gfr: float,
                 turns: int = ..., orders: int = ...) -> Harmonics: ...

class ShimResult(NamedTuple):
    stop: str
    message: str
    rounds: int
    sites: list[tuple[float, float]]  # m
    proportions: np.ndarray
    rods: np.ndarray
    before: Harmonics
    target: Harmonics
    after: Harmonics
    with_rods: Harmonics
    cancelled: np.ndarray
    unit_T: float  # T
    largest_before: float  # units
    largest_after: float
    largest_rods: float
    reference_change: float
    magnet: Magnet
    magnet_rods: Magnet

def shim(magnet: Magnet, gfr: float, sites: int = ..., rs: float = ..., phase: float = ...,
         site_list: Optional[Sequence[tuple[float, float]]] = ..., rmax: float = ..., rod: float = ...,
         bsat: float = ..., orders: int = ..., ref: None = ..., keep: Optional[Sequence[int]] = ...,
         measured: Union[Harmonics, tuple[ArrayLike, ArrayLike], None] = ..., model: str = ..., *,
         ref_poles: Union[int, str, None] = ...) -> ShimResult:
    """Iron rods in sites about the aperture (rs in m, phase in degrees) cancelling the unwanted harmonics at gfr (m)."""

class SortResult(NamedTuple):
    stop: str
    message: str
    placements: list
    before: list[Harmonics]
    after: list[Harmonics]
    predicted: list[Harmonics]
    built: list[Magnet]
    worst_before: np.ndarray  # units
    worst_after: np.ndarray  # units
    before_units: float
    after_units: float
    random_median: float
    random_p05: float
    random_p95: float
    check_difference: float
    position_piece: list[int]
    piece_turnable: list[bool]
    in_objective: np.ndarray
    unit_T: float  # T
    spare_blocks: int
    assignments_tried: int

def sort(magnet: Magnet, blocks: Union[PathLike, Sequence[tuple[str, int, float, float]]], gfr: float,
         form: str = ..., cx: float = ..., cy: float = ..., orders: int = ..., ref: None = ...,
         keep: Optional[Sequence[int]] = ..., mur: Optional[float] = ..., magnets: int = ..., seed: int = ...,
         random: int = ..., tol: float = ..., *, ref_poles: Union[int, str, None] = ...) -> SortResult:
    """Measured blocks into the magnet's positions minimising the worst unwanted harmonic at gfr (m)."""
