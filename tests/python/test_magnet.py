"""The Magnet object checked against independent results: the field from the harmonics
expansion, the area and radius from the block vertices, numpy broadcasting, the writers."""

import numpy as np
import pytest

import wedgeopt


@pytest.fixture(scope="module")
def magnet():
    # A combined-function magnet without symmetry: every order, normal and skew, is present.
    return wedgeopt.design(R=0.03, dipole=0.1, quad=20, p4s=2, symmetry=1, iters=3, warn=False).magnet


@pytest.mark.parametrize("centre", [(0.0, 0.0), (0.004, -0.003)])
def test_field_inside_the_circle_is_the_harmonics_series(magnet, centre):
    # B_y + i B_x = sum_n (B_n + i A_n) ((z - c) / r)^(n - 1) inside the circle of radius r.
    r = 0.02
    normal, skew = magnet.harmonics(r, *centre, orders=40)
    rng = np.random.default_rng(7)
    radius = 0.6 * r * np.sqrt(rng.random(50))
    angle = 2 * np.pi * rng.random(50)
    x = centre[0] + radius * np.cos(angle)
    y = centre[1] + radius * np.sin(angle)
    w = ((x - centre[0]) + 1j * (y - centre[1])) / r
    series = sum((normal[k] + 1j * skew[k]) * w ** k for k in range(40))
    bx, by = magnet.field(x, y)
    scale = np.max(np.abs(series))
    assert np.max(np.abs(by - series.real)) < 1e-9 * scale
    assert np.max(np.abs(bx - series.imag)) < 1e-9 * scale


def test_harmonics_record_numbers_orders_from_the_dipole(magnet):
    harmonics = magnet.harmonics(0.02, orders=6)
    normal, skew = harmonics
    assert list(harmonics.orders) == [1, 2, 3, 4, 5, 6] and list(harmonics.poles) == [2, 4, 6, 8, 10, 12]
    assert harmonics.names[:3] == ["dipole (2-pole)", "quadrupole (4-pole)", "sextupole (6-pole)"]
    units_normal, units_skew = harmonics.units(ref_poles=4)
    assert units_normal[1] == pytest.approx(1e4)
    assert units_skew[1] == pytest.approx(1e4 * skew[1] / normal[1])
    b, a = harmonics.coefficients()
    assert b[1] == pytest.approx(normal[1] / 0.02)  # T/m
    with pytest.raises(wedgeopt.Error, match="radius"):
        magnet.harmonics(-1.0)


def test_field_broadcasts_like_numpy(magnet):
    x = np.linspace(-0.01, 0.01, 3).reshape(3, 1)
    y = np.linspace(-0.01, 0.01, 4)
    bx, by = magnet.field(x, y)
    assert bx.shape == (3, 4) and by.shape == (3, 4)
    for i in range(3):
        for j in range(4):
            assert (bx[i, j], by[i, j]) == magnet.field(float(x[i, 0]), float(y[j]))
    assert isinstance(magnet.field(0.0, 0.0)[0], float)


def test_area_and_radius_are_those_of_the_block_vertices(magnet):
    blocks = magnet.blocks
    assert len(blocks) > 0
    area = 0.0
    for block in blocks:
        x, y = block.vertices[:, 0], block.vertices[:, 1]
        signed = 0.5 * np.sum(x * np.roll(y, -1) - np.roll(x, -1) * y)
        assert signed < 0  # clockwise
        area -= signed
    assert magnet.area == pytest.approx(area, rel=1e-12)
    radius = max(np.max(np.hypot(b.vertices[:, 0], b.vertices[:, 1])) for b in blocks)
    assert magnet.max_radius == pytest.approx(radius, rel=1e-12)


def test_block_table_lists_every_block(magnet, tmp_path):
    path = tmp_path / "m.csv"
    magnet.write(str(path))
    rows = [line for line in path.read_text().splitlines() if line.strip()][1:]  # after the header
    blocks = magnet.blocks
    assert len(rows) == len(blocks)
    for row, block in zip(rows, blocks):
        numbers = np.array([float(v) for v in row.split(",")[1:]])  # after the block name
        assert numbers[:2] == pytest.approx(block.remanence, rel=1e-8)
        assert numbers[2:].reshape(-1, 2) == pytest.approx(block.vertices, rel=1e-8, abs=1e-12)
    with pytest.raises(wedgeopt.Error, match="Cannot open"):
        magnet.write(str(tmp_path / "missing" / "m.csv"))


@pytest.mark.parametrize("writer", ["write", "write_drawing", "write_opera2d", "write_opera3d"])
def test_writers_replace_a_link_and_refuse_a_fifo(magnet, tmp_path, writer):
    # Each writer stages its file and renames it into place: a link named like the file is replaced and
    # what it pointed to is left alone; a FIFO in its place is refused, never opened (the alarm only
    # breaks a wait that would otherwise hang the test).
    import os
    import signal

    args = (0.0015,) if writer == "write_opera2d" else ()
    victim = tmp_path / "victim.txt"
    victim.write_text("victim\n")
    path = tmp_path / "out.file"
    path.symlink_to(victim)
    getattr(magnet, writer)(str(path), *args)
    assert victim.read_text() == "victim\n"
    assert not path.is_symlink() and path.stat().st_size > 0
    assert sorted(p.name for p in tmp_path.iterdir()) == ["out.file", "victim.txt"]

    fifo = tmp_path / "fifo.file"
    os.mkfifo(fifo)
    previous = signal.signal(signal.SIGALRM, lambda *_: None)
    signal.alarm(30)
    try:
        with pytest.raises(wedgeopt.Error, match="not a regular file \\(a FIFO\\)"):
            getattr(magnet, writer)(str(fifo), *args)
    finally:
        signal.alarm(0)
        signal.signal(signal.SIGALRM, previous)


def test_plot_draws_blocks_and_circles(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    design = wedgeopt.design(R=0.03, quad=30, iters=2)
    ax = design.plot()
    assert len(ax.collections[0].get_paths()) == len(design.magnet.blocks)
    assert len(ax.patches) == 2  # goal circle and aperture
    ax.figure.savefig(tmp_path / "magnet.png")
    assert (tmp_path / "magnet.png").stat().st_size > 1000


@pytest.fixture(scope="module")
def permeable_quad():
    return wedgeopt.design(R=0.0125, quad=30, Br=1.2, mur=1.05)


def test_magnet_keeps_its_material_in_field_and_harmonics(permeable_quad, tmp_path):
    # The design's magnet carries mu_r = 1.05: its harmonics and a Fourier analysis of its field on the goal
    # circle give the design's harmonics (main within 1e-6, the others within 0.01 units); mur= overrides.
    d = permeable_quad
    m = d.magnet
    assert m.mur == 1.05
    r = d.request.gfr
    design = d.harmonics
    main = design.normal[1]
    unit = 1e-4 * main
    h = m.harmonics(r)
    assert h.normal[1] == pytest.approx(main, rel=1e-6)
    np.testing.assert_allclose(np.delete(h.normal, 1) / unit, np.delete(design.normal, 1) / unit, rtol=0, atol=0.01)
    np.testing.assert_allclose(h.skew / unit, design.skew / unit, rtol=0, atol=0.01)
    # B_y + i B_x = sum_n (B_n + i A_n) (z / r)^(n - 1) on |z| = r: the Fourier coefficients of the samples.
    theta = 2 * np.pi * np.arange(512) / 512
    bx, by = m.field(r * np.cos(theta), r * np.sin(theta))
    c = np.fft.fft(by + 1j * bx) / theta.size
    assert c[1].real == pytest.approx(main, rel=1e-6)
    n = len(design.normal)
    np.testing.assert_allclose(np.delete(c[:n].real, 1) / unit, np.delete(design.normal, 1) / unit, rtol=0, atol=0.01)
    np.testing.assert_allclose(c[:n].imag / unit, design.skew / unit, rtol=0, atol=0.01)
    assert m.harmonics(r, mur=1.0).normal[1] > 1.02 * main
    # A moved block keeps the material; a table read beside its design's result takes it from there.
    assert m.moved_block(1, 1e-6, 0).mur == 1.05
    folder = tmp_path / "q"
    wedgeopt.design(R=0.0125, quad=30, Br=1.2, mur=1.05, folder=str(folder))
    assert wedgeopt.read_block_table(str(folder / "magnet.csv")).mur == 1.05


def test_magnet_at_sixty_degrees_keeps_its_temperature(tmp_path):
    # A design at temp=60 holds its blocks at 20 C and carries the temperature: its harmonics and a Fourier
    # analysis of its field give the requested 0.6 T at 60 C; temp= overrides it, and the field is linear in the
    # remanence, Br(20 C)/Br(60 C) = 1/(1 - 0.0012 * 40); the material survives pickling, the modifiers and a
    # table read beside its design's result.
    import pickle

    folder = tmp_path / "hot"
    with pytest.warns(wedgeopt.DesignWarning, match="below -hcj = -760 kA/m"):
        d = wedgeopt.design(R=0.03, quad=30, hcj=1000, temp=60, folder=str(folder))
    m = d.magnet
    assert m.temp == 60 and m.material["hcj"] == 1000 and m.material["alpha_br"] == -0.12
    assert "temp=60 C" in repr(m)
    bx0, by0 = m.blocks[0].remanence
    assert np.hypot(bx0, by0) == pytest.approx(1.07, rel=1e-9)
    r = d.request.gfr
    assert m.harmonics(r).normal[1] == pytest.approx(0.6, rel=1e-6)
    theta = 2 * np.pi * np.arange(256) / 256
    bx, by = m.field(r * np.cos(theta), r * np.sin(theta))
    assert (np.fft.fft(by + 1j * bx) / theta.size)[1].real == pytest.approx(0.6, rel=1e-6)
    cold = m.harmonics(r, temp=20).normal[1]
    assert cold * (1 - 0.0012 * 40) == pytest.approx(m.harmonics(r).normal[1], rel=1e-12)
    for copy in (pickle.loads(pickle.dumps(m)), m.moved_block(1, 1e-6, 0),
                 wedgeopt.read_block_table(str(folder / "magnet.csv"))):
        assert copy.temp == 60
    with pytest.raises(wedgeopt.Error, match="-1.28 Hcj"):
        wedgeopt.Magnet(blocks=[b[:2] for b in m.blocks], material={"hcj": 1000, "temp": 400})


def test_plot_draws_the_iron_wires_at_their_radius(tmp_path):
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    block = ((0.0, 1.2), [[0.02, 0.0], [0.02, 0.01], [0.03, 0.01], [0.03, 0.0]])
    wires = [(0.0, 0.025, 0.0005, 1.0), (0.0, -0.04, 0.001, 0.25)]
    m = wedgeopt.Magnet(blocks=[block], iron=wires)
    np.testing.assert_array_equal(m.iron_wires, np.array(wires))
    ax = m.plot(goal_radius=0.01, colorbar=False)
    circles = [p for p in ax.patches if p.get_radius() in (0.05, 0.1)]  # the wires, in cm
    assert sorted((c.center, c.get_radius()) for c in circles) == [((0.0, -4.0), 0.1), ((0.0, 2.5), 0.05)]
    assert ax.get_ylim()[0] <= -4.1  # the outer wire lies inside the drawing
    ax.figure.savefig(tmp_path / "wires.png")
