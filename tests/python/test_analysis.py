"""Block tables read back, the modifiers judged by their effect on the harmonics, and the
tolerance study from Python."""

import os

import numpy as np
import pytest

import wedgeopt

GOLDEN = os.path.join(os.environ.get("WEDGEOPT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", "..")),
                      "tests", "golden", "quadrupole", "magnet.csv")


@pytest.fixture(scope="module")
def quad():
    return wedgeopt.read_block_table(GOLDEN)


def test_read_table_gives_the_designed_gradient(quad):
    normal, skew = quad.harmonics(0.02)
    assert normal[1] == pytest.approx(30.0 * 0.02, rel=1e-6)
    assert np.max(np.abs(skew)) < 1e-9


def test_permeable_blocks_lower_the_gradient_as_the_solver_says(quad):
    # mu_r = 1.05 in the default design: 2.43 % below the request (a finite-element solution gives 29.27 T/m).
    normal, _ = quad.harmonics(0.02, mur=1.05)
    assert normal[1] / 0.02 == pytest.approx(29.27, abs=0.01)


def test_scaling_every_remanence_scales_every_harmonic(quad):
    scaled = quad
    for block in range(16):
        scaled = scaled.scaled_remanence(block, 1.5)
    before, _ = quad.harmonics(0.02)
    after, _ = scaled.harmonics(0.02)
    before, after = np.array(before), np.array(after)
    # Exact but for rounding of sums whose terms cancel: 1e-12 of the main harmonic.
    assert np.allclose(after, 1.5 * before, rtol=1e-9, atol=1e-12 * np.max(np.abs(before)))


def test_removing_a_block_subtracts_its_own_field(quad):
    without = quad.without_block(3)
    alone = quad
    for block in reversed(range(16)):
        if block != 3:
            alone = alone.without_block(block)
    x, y = np.array([0.001, -0.004]), np.array([0.002, 0.005])
    total = np.array(quad.field(x, y))
    assert np.allclose(np.array(without.field(x, y)) + np.array(alone.field(x, y)), total, atol=1e-14)


def test_tolerance_repeats_with_its_seed_and_grows_with_the_errors(quad):
    first = wedgeopt.tolerance(quad, gfr=0.02, trials=500, dbr=0.01, dangle=1.0, seed=5)
    again = wedgeopt.tolerance(quad, gfr=0.02, trials=500, dbr=0.01, dangle=1.0, seed=5, threads=1)
    larger = wedgeopt.tolerance(quad, gfr=0.02, trials=500, dbr=0.02, dangle=2.0, seed=5)
    assert first["orders"] == again["orders"]
    assert first["reference_order"] == 2
    sextupole = first["orders"][2]["rms_magnitude"]
    assert sextupole > 0
    assert larger["orders"][2]["rms_magnitude"] == pytest.approx(2 * sextupole, rel=0.02)



def test_tolerance_at_mur_studies_the_permeable_field(quad):
    # The nominal reference harmonic of the study is the permeable field's, as Magnet.harmonics gives it.
    permeable = quad.harmonics(0.02, mur=1.05).normal[1]
    study = wedgeopt.tolerance(quad, gfr=0.02, trials=1, mur=1.05)
    assert study["reference_harmonic_T"] == pytest.approx(abs(permeable), rel=1e-8)
    assert wedgeopt.tolerance(quad, gfr=0.02, trials=1)["reference_harmonic_T"] > 1.02 * abs(permeable)

def test_missing_table_raises_the_tool_error():
    with pytest.raises(wedgeopt.Error):
        wedgeopt.read_block_table("/nonexistent/magnet.csv")


def test_meaningless_requests_are_refused_as_on_the_command_line(quad):
    with pytest.raises(wedgeopt.Error, match=r"dpos=1 out of range: .* a tenth of the smallest block's size"):
        wedgeopt.tolerance(quad, gfr=0.02, trials=10, dpos=1.0)
    with pytest.raises(wedgeopt.Error, match=r"gfr=0.04 out of range: the goal circle must lie inside the round"):
        wedgeopt.request(R=0.03, gfr=0.04, quad=30)


def test_forces_are_the_numbers_analyse_writes(quad, wedgeopt_exe, tmp_path):
    # The same table through `wedgeopt analyse`: its BASE_forces.csv holds the numbers of Magnet.forces.
    import csv
    import shutil
    import subprocess
    shutil.copy(GOLDEN, tmp_path / "magnet.csv")
    subprocess.run([str(wedgeopt_exe), "analyse", "magnet.csv", "gfr=0.02", "name=A"], cwd=tmp_path, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    with open(tmp_path / "A_forces.csv", newline="") as f:
        rows = list(csv.DictReader(f))
    forces = quad.forces(length=0.05)
    assert [r["name"] for r in rows] == forces.name
    for column, values in [("fx_N_per_m", forces.fx), ("fy_N_per_m", forces.fy),
                           ("torque_centroid_N", forces.torque_centroid), ("torque_axis_N", forces.torque_axis)]:
        assert [float(r[column]) for r in rows] == list(values)
    np.testing.assert_array_equal(forces.fx_N, forces.fx * 0.05)
    assert abs(forces.fx.sum()) < 1e-9 * forces.magnitude.max()
    with pytest.raises(ValueError, match="no length given"):
        quad.forces().fx_N
    with pytest.raises(wedgeopt.Error, match="not supported together"):
        quad.forces(mur=1.05, iron="induced")
