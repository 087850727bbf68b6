"""The DXF drawing of a magnet read back by ezdxf, a DXF reader independent
of the library that writes it: the file loads and audits clean, its units
are millimetres, each layer holds the entities it should, and the block
outlines are the block table's vertices in millimetres.

Run by CTest with WEDGEOPT_DXF_PROBE (the program that writes the drawings)
and WEDGEOPT_SOURCE_DIR set."""

import math
import os
import subprocess
from collections import Counter

import pytest

ezdxf = pytest.importorskip("ezdxf", reason="ezdxf (Debian package python3-ezdxf) is not installed")
from ezdxf import bbox  # noqa: E402

PROBE = os.environ.get("WEDGEOPT_DXF_PROBE", "")
SOURCE = os.environ.get("WEDGEOPT_SOURCE_DIR", "")
QUADRUPOLE = os.path.join(SOURCE, "tests", "golden", "quadrupole", "magnet.csv")

# Goal circle, aperture and two iron wires (metres) added to the design.
EXTRAS = ["goal=0,0,0.02", "aperture=0.03", "ironwire=0.07,0,0.002", "ironwire=-0.07,0.01,0.001"]


def polygon_rows(path):
    """(label, Bx, By, [(x, y), ...]) of each "Poly" row of a block table, metres."""
    rows = []
    with open(path) as table:
        for line in table:
            if not line.startswith("Poly "):
                continue
            fields = [f.strip() for f in line.split(",")]
            numbers = [float(f) for f in fields[1:]]
            points = list(zip(numbers[2::2], numbers[3::2]))
            rows.append(("Poly " + fields[0][5:], numbers[0], numbers[1], points))
    return rows


def write_dxf(directory, table, *switches):
    out = os.path.join(str(directory), "magnet.dxf")
    run = subprocess.run([PROBE, table, out, *switches], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    return out


@pytest.fixture(scope="module")
def quadrupole(tmp_path_factory):
    if not PROBE:
        pytest.fail("WEDGEOPT_DXF_PROBE is not set")
    return ezdxf.readfile(write_dxf(tmp_path_factory.mktemp("quad"), QUADRUPOLE, *EXTRAS))


def test_opens_without_errors_or_audit_findings(quadrupole):
    auditor = quadrupole.audit()
    assert [e.message for e in auditor.errors] == []
    assert [e.message for e in auditor.fixes] == []


def test_units_are_millimetres(quadrupole):
    assert quadrupole.header["$INSUNITS"] == 4
    assert quadrupole.units == ezdxf.units.MM
    assert quadrupole.header["$MEASUREMENT"] == 1


def test_entity_counts_per_layer(quadrupole):
    counts = Counter((e.dxf.layer, e.dxftype()) for e in quadrupole.modelspace())
    expected = Counter({("Poly %d" % k, "LWPOLYLINE"): 1 for k in range(1, 17)})
    expected.update({("magnetisation", "LINE"): 48, ("magnetisation", "TEXT"): 16, ("goal_circles", "CIRCLE"): 1,
                     ("aperture", "CIRCLE"): 1, ("iron_wires", "CIRCLE"): 2})
    assert counts == expected
    layers = {layer.dxf.name for layer in quadrupole.layers}
    assert {"0", "magnetisation", "goal_circles", "aperture", "iron_wires"} <= layers
    assert {"Poly %d" % k for k in range(1, 17)} <= layers


def test_outlines_are_closed_and_equal_the_block_table_in_mm(quadrupole):
    outlines = {e.dxf.layer: e for e in quadrupole.modelspace().query("LWPOLYLINE")}
    rows = polygon_rows(QUADRUPOLE)
    assert len(rows) == 16
    for label, _, _, points in rows:
        outline = outlines[label]
        assert outline.closed, label
        drawn = list(outline.get_points("xy"))
        assert len(drawn) == len(points), label
        for (x, y), (xd, yd) in zip(points, drawn):
            assert abs(xd - 1000 * x) <= 1e-6 and abs(yd - 1000 * y) <= 1e-6, (label, x, y, xd, yd)


def inside(point, polygon):
    """Even-odd rule: is the point inside the polygon?"""
    x, y = point
    result = False
    for (x0, y0), (x1, y1) in zip(polygon, polygon[1:] + polygon[:1]):
        if (y0 > y) != (y1 > y) and x < x0 + (y - y0) * (x1 - x0) / (y1 - y0):
            result = not result
    return result


def test_arrows_follow_the_remanence_and_texts_give_its_angle(quadrupole):
    lines = list(quadrupole.modelspace().query('LINE[layer=="magnetisation"]'))
    texts = list(quadrupole.modelspace().query('TEXT[layer=="magnetisation"]'))
    for k, (label, bx, by, points) in enumerate(polygon_rows(QUADRUPOLE)):
        shaft, arm1, arm2 = lines[3 * k:3 * k + 3]
        start, end = shaft.dxf.start, shaft.dxf.end
        dx, dy = end.x - start.x, end.y - start.y
        # The shaft points along the remanence and is centred inside the block.
        assert (dx * bx + dy * by) / (math.hypot(dx, dy) * math.hypot(bx, by)) > 1 - 1e-12, label
        middle = ((start.x + end.x) / 2, (start.y + end.y) / 2)
        assert inside(middle, [(1000 * x, 1000 * y) for x, y in points]), label
        # Both head lines end at the tip and lie behind it, one on each side.
        sides = []
        for arm in (arm1, arm2):
            assert arm.dxf.end.isclose(end, abs_tol=1e-9), label
            ax, ay = arm.dxf.start.x - end.x, arm.dxf.start.y - end.y
            assert ax * dx + ay * dy < 0, label
            sides.append(dx * ay - dy * ax)
        assert sides[0] * sides[1] < 0, label
        value = texts[k].dxf.text
        assert value.endswith("%%d"), value
        assert abs(float(value[:-3]) - math.degrees(math.atan2(by, bx))) <= 0.005, (label, value)


def test_circles_in_mm(quadrupole):
    def circles(layer):
        return sorted((round(c.dxf.center.x, 9), round(c.dxf.center.y, 9), round(c.dxf.radius, 9))
                      for c in quadrupole.modelspace().query('CIRCLE[layer=="%s"]' % layer))
    assert circles("goal_circles") == [(0.0, 0.0, 20.0)]
    assert circles("aperture") == [(0.0, 0.0, 30.0)]
    assert circles("iron_wires") == [(-70.0, 10.0, 1.0), (70.0, 0.0, 2.0)]


def test_oval_aperture_is_a_closed_racetrack(tmp_path):
    doc = ezdxf.readfile(write_dxf(tmp_path, QUADRUPOLE, "aperture=0.03", "oval=0.01"))
    assert not doc.audit().has_errors
    (aperture,) = doc.modelspace().query('*[layer=="aperture"]')
    assert aperture.dxftype() == "LWPOLYLINE" and aperture.closed
    box = bbox.extents([aperture])
    assert box.extmin.isclose((-30, -10, 0), abs_tol=1e-9) and box.extmax.isclose((30, 10, 0), abs_tol=1e-9)
    # The two semicircles of radius 10 mm about x = +/-20 mm: the point at
    # 45 degrees on the right one lies on the drawn path.
    path = ezdxf.path.make_path(aperture)
    on_arc = (20 + 10 * math.cos(math.pi / 4), 10 * math.sin(math.pi / 4))
    nearest = min(math.hypot(p.x - on_arc[0], p.y - on_arc[1]) for p in path.flattening(0.0001))
    assert nearest < 0.01


def test_named_blocks_get_their_layers(tmp_path):
    table = tmp_path / "named.csv"
    table.write_text("Block name, B_rx (T),B_ry, x1 (m),y1,x2,y2,...\n"
                     "Poly wedge/A, 0,1, 0,0,0,0.01,0.01,0\n"
                     "Poly Wedge/a, 1,0, 0.02,0,0.02,0.01,0.03,0\n"
                     "Poly magnetisation, 1,0, 0.04,0,0.04,0.01,0.05,0\n")
    doc = ezdxf.readfile(write_dxf(tmp_path, str(table)))
    assert [e.message for e in doc.audit().errors + doc.audit().fixes] == []
    counts = Counter((e.dxf.layer.lower(), e.dxftype()) for e in doc.modelspace())
    assert counts[("wedge_a", "LWPOLYLINE")] == 2
    assert counts[("block_magnetisation", "LWPOLYLINE")] == 1
    assert counts[("magnetisation", "LINE")] == 9
