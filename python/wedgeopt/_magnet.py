"""The parts of the Magnet class written in Python: the harmonics record, the
blocks as records and the matplotlib drawing."""

import math
from typing import NamedTuple, Optional

import numpy as np

from ._harmonics import Harmonics


class Block(NamedTuple):
    """One uniformly magnetised block: remanence (Bx, By) in T and clockwise vertices (n, 2) in m."""

    remanence: np.ndarray
    vertices: np.ndarray
    name: Optional[str]


def _harmonics(self, r, cx=0.0, cy=0.0, orders=20, mur=None, iron="file", bsat=2.1, temp=None):
    """Harmonics of the field on the circle of radius r (m) about (cx, cy): orders 1 (dipole) to `orders`;
    mur: relative recoil permeability of the blocks (None: the magnet's own, m.mur); iron: the iron wires as held
    ('file'), or magnetised by the magnet's field as dipoles ('dipole') or with their induced higher moments
    ('induced'), saturating at bsat (T); temp: working temperature in C (None: the magnet's own, m.temp), the
    blocks' 20 C remanence scaled by 1 + alpha_br/100 (temp - 20)."""
    normal, skew = self._harmonics(r, cx, cy, orders, mur, iron, bsat, temp)
    return Harmonics(normal, skew, r, (cx, cy))


class Forces(NamedTuple):
    """Force and torque on every block and iron wire from all the other elements (what its holder must resist),
    in the order the block table lists them (rectangular blocks, polygon blocks, iron wires): forces in N per
    metre of length, torques in N m per metre (N) about the element's centroid and about the magnet's axis,
    counter-clockwise positive; with a length (m), fx_N, fy_N and the torques_N_m are for that length."""

    name: list
    kind: list
    centroid: np.ndarray
    fx: np.ndarray
    fy: np.ndarray
    torque_centroid: np.ndarray
    torque_axis: np.ndarray
    length: Optional[float]

    @property
    def magnitude(self):
        """|F| in N/m."""
        return np.hypot(self.fx, self.fy)

    def _for_length(self, values):
        if self.length is None:
            raise ValueError("no length given: call forces(length=...) for the forces over the magnet's length")
        return values * self.length

    @property
    def fx_N(self):
        return self._for_length(self.fx)

    @property
    def fy_N(self):
        return self._for_length(self.fy)

    @property
    def torque_centroid_N_m(self):
        return self._for_length(self.torque_centroid)

    @property
    def torque_axis_N_m(self):
        return self._for_length(self.torque_axis)


def _forces(self, mur=None, iron="file", bsat=2.1, length=None):
    """Forces (N/m) and torques (N m / m) on every block and iron wire from all the other elements, the
    numbers `wedgeopt analyse` writes to BASE_forces.csv: mur, the blocks' relative recoil permeability (None: the
    magnet's own, m.mur); iron,
    the iron wires as held ('file') or magnetised ('dipole', 'induced', saturating at bsat in T); length (m),
    the magnet's length for fx_N, fy_N and the torques over it."""
    if length is not None and not (0.0 < float(length) <= 1000.0):
        raise ValueError(f"length={length}: the magnet length must be greater than 0 and at most 1000 m")
    names, kinds, centroids, fx, fy, torque_centroid, torque_axis = self._forces(self.mur if mur is None else mur,
                                                                                  iron, bsat)
    return Forces(list(names), list(kinds), centroids, fx, fy, torque_centroid, torque_axis,
                  None if length is None else float(length))


def _blocks(self):
    """The blocks: polygon blocks, then rectangular blocks as four corners."""
    return [Block(np.array([bx, by]), vertices, name) for bx, by, vertices, name in self._blocks()]


def _plot(self, ax=None, goal_radius=None, aperture_radius=None, arrows=True, colorbar=True):
    """Draws the blocks coloured by magnetisation angle, with arrows along the remanence, the iron wires as
    circles of their radius (shaded by their filled proportion) and the goal circle (dashed) when goal_radius (m)
    is given; lengths in cm.  Returns the axes."""
    import matplotlib.pyplot as plt
    from matplotlib.collections import PolyCollection
    from matplotlib.colors import Normalize

    if ax is None:
        _, ax = plt.subplots(figsize=(6, 6))
    blocks = self.blocks
    angles = np.array([math.degrees(math.atan2(b.remanence[1], b.remanence[0])) for b in blocks])
    norm = Normalize(-180.0, 180.0)
    polygons = PolyCollection([b.vertices * 100.0 for b in blocks], array=angles, cmap="hsv", norm=norm,
                              edgecolors="black", linewidths=0.5)
    ax.add_collection(polygons)
    if arrows and blocks:
        centres = np.array([b.vertices.mean(axis=0) * 100.0 for b in blocks])
        directions = np.array([b.remanence / (np.hypot(*b.remanence) or 1.0) for b in blocks])
        size = np.sqrt(max(self.area, 1e-30) / len(blocks)) * 100.0 * 0.6
        ax.quiver(centres[:, 0], centres[:, 1], directions[:, 0] * size, directions[:, 1] * size, angles="xy",
                  scale_units="xy", scale=1.0, pivot="middle", width=0.004, color="black")
    # Iron wires as the drawings of the command line show them: a circle of the wire's radius, here shaded by
    # the filled proportion of its area.
    wires = self.iron_wires
    for cx, cy, r, proportion in wires:
        ax.add_patch(plt.Circle((cx * 100.0, cy * 100.0), r * 100.0, facecolor=(0.3, 0.3, 0.3, 0.8 * proportion),
                                edgecolor="black", linewidth=0.6))
    for radius, style in ((goal_radius, "--"), (aperture_radius, ":")):
        if radius:
            ax.add_patch(plt.Circle((0.0, 0.0), radius * 100.0, fill=False, linestyle=style, color="black"))
    wire_extent = max((math.hypot(cx, cy) + r for cx, cy, r, _ in wires), default=0.0)
    extent = max(self.max_radius, goal_radius or 0.0, wire_extent) * 100.0 * 1.05 or 1.0
    ax.set_xlim(-extent, extent)
    ax.set_ylim(-extent, extent)
    ax.set_aspect("equal")
    ax.set_xlabel("x (cm)")
    ax.set_ylabel("y (cm)")
    if colorbar:
        ax.figure.colorbar(polygons, ax=ax, label="magnetisation angle (degrees)")
    return ax


def attach_magnet_methods(magnet_class):
    magnet_class.harmonics = _harmonics
    magnet_class.blocks = property(_blocks, doc=_blocks.__doc__)
    magnet_class.forces = _forces
    magnet_class.plot = _plot
