"""One convention at every Python interface: references named by pole count or name (the keywords that took
an order refused, naming their replacement), a reference too small to count units in refused, measured
harmonics taken at their own radius, and block indices counted as Python counts them."""

import os
import warnings

import numpy as np
import pytest

import wedgeopt

SOURCE = os.environ.get("WEDGEOPT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))


@pytest.fixture(scope="module")
def quad():
    return wedgeopt.read_block_table(os.path.join(SOURCE, "tests", "golden", "quadrupole", "magnet.csv"))


# Each call once with the keyword that took order 2 (the quadrupole): refused, never read as the dipole.
ORDER_KEYWORDS = [
    ("tolerance", lambda m: wedgeopt.tolerance(m, 0.02, trials=10, dbr=0.01, ref=2)),
    ("shim", lambda m: wedgeopt.shim(m, 0.02, sites=8, rs=0.025, ref=2)),
    ("Harmonics.units", lambda m: m.harmonics(0.02).units(reference=2)),
    ("Harmonics.table", lambda m: m.harmonics(0.02).table(2)),
]


@pytest.mark.parametrize("name,call", ORDER_KEYWORDS, ids=[n for n, _ in ORDER_KEYWORDS])
def test_keywords_that_took_an_order_are_refused_naming_the_replacement(quad, name, call):
    with pytest.raises(TypeError, match=rf"^{name}: .*order 2 is ref_poles=4 or ref_poles='quadrupole'$"):
        call(quad)


def test_reference_by_pole_count_or_name(quad):
    by_count = wedgeopt.tolerance(quad, 0.02, trials=50, dbr=0.01, ref_poles=4)
    by_name = wedgeopt.tolerance(quad, 0.02, trials=50, dbr=0.01, ref_poles="quadrupole")
    assert by_count == {**by_name, "wall_time": by_count["wall_time"]}
    assert (by_count["reference_order"], by_count["reference_poles"]) == (2, 4)
    harmonics = quad.harmonics(0.02)
    normal, skew = harmonics.units(ref_poles="quadrupole")
    assert normal[1] == pytest.approx(1e4)
    assert np.array_equal(normal, harmonics.units(ref_poles=4)[0])
    with pytest.raises(wedgeopt.Error, match="ref_poles=3: the reference is given by its even pole count"):
        wedgeopt.tolerance(quad, 0.02, trials=10, dbr=0.01, ref_poles=3)
    with pytest.raises(ValueError, match="names no harmonic"):
        harmonics.units(ref_poles="quadrupol")


TINY_REFERENCES = [
    ("tolerance", lambda m: wedgeopt.tolerance(m, 0.02, trials=10, dbr=0.01, ref_poles=8)),
    ("shim", lambda m: wedgeopt.shim(m, 0.02, sites=8, rs=0.025, ref_poles="octupole")),
    ("units", lambda m: m.harmonics(0.02).units(ref_poles=8)),
]


@pytest.mark.parametrize("name,call", TINY_REFERENCES, ids=[n for n, _ in TINY_REFERENCES])
def test_a_reference_far_below_the_largest_is_refused(quad, name, call):
    # The quadrupole's octupole is 1.7e-9 T beside 0.6 T: 1e10 "units" of nothing.
    with pytest.raises(wedgeopt.Error, match=r"octupole harmonic \(8 poles\).*take the quadrupole as the "
                                             r"reference \(4 poles\)"):
        call(quad)


def test_shim_takes_measured_harmonics_at_their_own_radius():
    # The open-midplane quadrupole "measured" as designed, at 15 mm, and shimmed at 20 mm: rescaled to the
    # shim's radius there is nothing to cancel.  Taken as if at 20 mm the sextupole alone would read 0.56 of
    # its true size and the 20-pole 0.075, some 10 units of false error.
    magnet = wedgeopt.read_block_table(os.path.join(SOURCE, "tests", "golden", "open_midplane", "magnet.csv"))
    measured = magnet.harmonics(0.015)
    result = wedgeopt.shim(magnet, 0.02, sites=48, rs=0.025, phase=3.75, rmax=0.0005, measured=measured)
    assert result.largest_before < 1e-6
    assert np.max(result.rods) == 0
    with pytest.raises(ValueError, match="about the magnet's axis"):
        wedgeopt.shim(magnet, 0.02, sites=48, rs=0.025, measured=magnet.harmonics(0.01, cx=0.001))


def test_block_indices_count_from_zero_and_from_the_end(quad):
    x, y = np.array([0.001, -0.004]), np.array([0.002, 0.005])
    for modify in ("moved_block", "rotated_block", "rotated_remanence", "scaled_remanence"):
        last = getattr(quad, modify)(15, 0.001)
        assert np.array_equal(np.array(getattr(quad, modify)(-1, 0.001).field(x, y)), np.array(last.field(x, y)))
        assert np.array_equal(np.array(getattr(quad, modify)(-16, 0.001).field(x, y)),
                              np.array(getattr(quad, modify)(0, 0.001).field(x, y)))
    assert np.array_equal(np.array(quad.without_block(-2).field(x, y)), np.array(quad.without_block(14).field(x, y)))
    for index in (16, -17):
        with pytest.raises(IndexError, match=rf"^block index {index} is out of range: the magnet has 16 polygon "
                                             r"blocks, indices 0 to 15 \(or -16 to -1\)$"):
            quad.scaled_remanence(index, 2.0)


def test_coercivity_warnings_name_the_index_of_working_points():
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        design = wedgeopt.design(R=0.03, quad=30, mur=1.05, hcj=900)
    below = design.summary.below_coercivity
    assert below
    texts = [w for w in design.warnings if "lowest working point" in w]
    assert [t.split(":")[0] for t in texts] == [f"Block {b + 1} (index {b} counting from 0)" for b in below]
    for b, text in zip(below, texts):
        assert f"H = {design.summary.working_points[b]:.0f} kA/m" in text
