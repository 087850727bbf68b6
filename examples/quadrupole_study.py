#!/usr/bin/env python3
"""A quadrupole study: design a Halbach quadrupole, look at its harmonics and its gradient,
compare wedge counts, and save a figure.

    PYTHONPATH=build/python /usr/bin/python3 examples/quadrupole_study.py [OUTPUT_FOLDER]

Writes quadrupole_study.png (and the design's files under OUTPUT_FOLDER/design/).
"""

import pathlib
import sys
import threading

import numpy as np

import wedgeopt

output = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
output.mkdir(parents=True, exist_ok=True)

# 1. The design: 30 mm aperture radius, 30 T/m, good-field radius 20 mm (the default 2R/3).
design = wedgeopt.design(R=0.03, quad=30, folder=output / "design")
summary = design.summary
print(f"{summary.stop_reason} after {len(summary.history)} iterations; converged: {summary.converged}")
print(f"area {design.area * 1e4:.2f} cm^2, outer radius {design.max_radius * 100:.2f} cm")

# 2. Harmonics on the goal circle, in units of 1e-4 of the quadrupole.
print(design.harmonics.table())
q = design.quality
print(f"strength error {q['strength_error']:.2e}; worst unwanted harmonic "
      f"{q['worst_unwanted_units']:.3f} units ({wedgeopt.multipole_name(q['worst_unwanted_order'])})")

# 3. The gradient along the horizontal midplane from the field map: dBy/dx against 30 T/m.
x = np.linspace(-0.02, 0.02, 81)
bx, by = design.magnet.field(x, np.zeros_like(x))
gradient = np.gradient(by, x)
print(f"gradient on |x| <= 20 mm: {gradient.min():.4f} .. {gradient.max():.4f} T/m")

# 4. Wedge counts side by side, in threads (the designs release the GIL).
wedge_counts = [8, 12, 16, 24]
studies = {}


def run(wedges):
    studies[wedges] = wedgeopt.design(R=0.03, quad=30, wedges=wedges, threads=1, warn=False)


threads = [threading.Thread(target=run, args=(n,)) for n in wedge_counts]
for thread in threads:
    thread.start()
for thread in threads:
    thread.join()
for n in wedge_counts:
    d = studies[n]
    print(f"wedges={n:2d}: area {d.area * 1e4:6.2f} cm^2, worst unwanted "
          f"{d.quality['worst_unwanted_units']:8.3f} units, converged {d.converged}")

# 4b. Tolerances: 1 % remanence and 1 degree easy-axis errors per block, 2000 trials.
study = wedgeopt.tolerance(design.magnet, gfr=0.02, trials=2000, dbr=0.01, dangle=1.0, seed=1)
worst = max(study["orders"][2:], key=lambda o: o["rms_magnitude"])
print(f"tolerances: strength spread {study['strength_spread_percent']:.3f} %; largest rms |c_n| "
      f"{worst['rms_magnitude']:.2f} units at order {worst['order']} (first order estimate "
      f"{worst['estimate_magnitude']:.2f})")

# 5. The figure: the magnet, the harmonics in units and the convergence history.
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt

figure, (ax_magnet, ax_harmonics, ax_history) = plt.subplots(1, 3, figsize=(17, 5.5))
design.plot(ax_magnet)
ax_magnet.set_title("R = 30 mm, 30 T/m")

normal_units, skew_units = design.harmonics.units()
orders = design.harmonics.orders
unwanted = orders != 2
ax_harmonics.bar(orders[unwanted] - 0.2, np.abs(normal_units[unwanted]), width=0.4, label="normal")
ax_harmonics.bar(orders[unwanted] + 0.2, np.abs(skew_units[unwanted]), width=0.4, label="skew")
ax_harmonics.set_yscale("log")
ax_harmonics.set_xticks(orders)
ax_harmonics.set_xlabel("order (1 = dipole, 2 = quadrupole, ...)")
ax_harmonics.set_ylabel("|harmonic| at r = 20 mm (units of 1e-4)")
ax_harmonics.legend()

ax_history.semilogy([i.iteration for i in summary.history], [i.error for i in summary.history], "o-")
ax_history.axhline(summary.converged_tolerance, linestyle="--", color="grey", label="converged below")
ax_history.set_xlabel("iteration")
ax_history.set_ylabel("largest harmonic residual (T)")
ax_history.legend()

figure.tight_layout()
figure.savefig(output / "quadrupole_study.png", dpi=120)
print(f"figure: {output / 'quadrupole_study.png'}")
