"""The rotating coil and the iron-rod shim from Python: a simulated coil's flux analysed back to the
magnet's harmonics, and rods that cancel the open-midplane quadrupole's unwanted harmonics."""

import os

import numpy as np
import pytest

import wedgeopt

SOURCE = os.environ.get("WEDGEOPT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


def golden(case):
    return wedgeopt.read_block_table(os.path.join(SOURCE, "tests", "golden", case, "magnet.csv"))


def test_coil_simulate_then_analyse_gives_the_magnets_harmonics():
    quad = golden("quadrupole")
    flux = wedgeopt.coil_simulate(quad, 0.005, 0.025, turns=10, points=256)
    assert len(flux.angle_deg) == 256 and flux.angle_deg[1] == pytest.approx(360 / 256)
    found = wedgeopt.coil_analyse(flux, 0.005, 0.025, gfr=0.02, turns=10, orders=20)
    normal, skew = quad.harmonics(0.02, orders=20)
    unit = 1e-4 * normal[1]
    assert np.max(np.abs(found.normal - normal)) / unit < 1e-9
    assert np.max(np.abs(found.skew - skew)) / unit < 1e-9


def test_coil_analyse_refuses_tables_too_short_for_the_orders():
    with pytest.raises(wedgeopt.Error):
        wedgeopt.coil_analyse(([0.0, 90.0, 180.0, 270.0], [0.0, 1.0, 0.0, -1.0]), 0.005, 0.025, gfr=0.02, orders=20)


@pytest.fixture(scope="module")
def shimmed():
    # 20-pole -13 units and 24-pole -9 units before; 48 sites of 0.5 mm off the midplanes.
    magnet = golden("open_midplane")
    return magnet, wedgeopt.shim(magnet, gfr=0.02, sites=48, rs=0.025, phase=3.75, rmax=0.0005)


def test_shim_cancels_the_unwanted_harmonics(shimmed):
    magnet, result = shimmed
    assert result.stop == "settled", result.message
    before, _ = result.before.units(ref_poles=4)
    after_normal, after_skew = result.after.units(ref_poles=4)
    assert abs(before[9]) > 5 and abs(before[11]) > 5  # the 20-pole and the 24-pole
    cancelled = result.cancelled
    assert np.max(np.abs(after_normal[cancelled])) < 1 and np.max(np.abs(after_skew[cancelled])) < 1
    assert result.largest_after < result.largest_before / 5
    assert result.magnet.area > magnet.area  # the rods joined the magnet


def test_shimmed_magnet_analysed_with_the_induced_model_gives_the_solved_harmonics(shimmed):
    _, result = shimmed
    normal, skew = result.magnet.harmonics(0.02, iron="induced")
    unit = 1e-4 * result.before.normal[1]
    assert np.max(np.abs(normal - result.after.normal)) / unit < 1e-3
    assert np.max(np.abs(skew - result.after.skew)) / unit < 1e-3
    # The dipole model leaves out the rods' induced moments: a small difference.
    dipole, _ = result.magnet.harmonics(0.02, iron="dipole")
    assert 1e-4 < np.max(np.abs(dipole - normal)) / unit < 1.0
    with pytest.raises(wedgeopt.Error, match="iron=magnetised is not a choice"):
        result.magnet.harmonics(0.02, iron="magnetised")
    with pytest.raises(wedgeopt.Error, match="not supported together"):
        result.magnet.harmonics(0.02, iron="induced", mur=1.05)


def test_shim_takes_the_coils_harmonics_as_measured():
    # A magnet measured as designed has nothing to cancel; the coil's Harmonics and a (normal, skew)
    # pair are the same request.
    quad = golden("quadrupole")
    measured = wedgeopt.coil_analyse(wedgeopt.coil_simulate(quad, 0.0, 0.02, points=256), 0.0, 0.02, gfr=0.02)
    as_harmonics = wedgeopt.shim(quad, 0.02, sites=16, rs=0.025, rmax=0.0005, measured=measured)
    as_pair = wedgeopt.shim(quad, 0.02, sites=16, rs=0.025, rmax=0.0005, measured=(measured.normal, measured.skew))
    assert as_harmonics.stop == "settled", as_harmonics.message
    assert np.max(as_harmonics.proportions) < 1e-3
    assert np.array_equal(as_harmonics.proportions, as_pair.proportions)


@pytest.mark.parametrize(
    "switches, message",
    [
        # Both used to end the interpreter: a rod count per site beyond int, and a NaN measurement that
        # left the whole-rod rounding with no site to pick.
        (dict(rod=1e-9), "too fine for sites"),
        (dict(measured=([float("nan")] * 20, [0.0] * 20)), "not a finite number"),
    ],
)
def test_shim_refuses_what_used_to_crash_the_interpreter(switches, message):
    with pytest.raises(wedgeopt.Error, match=message):
        wedgeopt.shim(golden("quadrupole"), 0.02, sites=16, rs=0.025, **switches)


@pytest.mark.parametrize(
    "call, message",
    [
        # A coil side at 35 mm sweeps through the blocks of the 30 mm aperture.
        (lambda q: wedgeopt.coil_simulate(q, 0.005, 0.035), r"rcoil=0.005,0.035 out of range: the circle of radius 35 mm"),
        (lambda q: wedgeopt.shim(q, 0.04, sites=16, rs=0.025), r"gfr=0.04 out of range: .* clear radius, 30 mm\)"),
    ],
)
def test_coil_and_shim_refuse_circles_through_the_blocks(call, message):
    with pytest.raises(wedgeopt.Error, match=message):
        call(golden("quadrupole"))
