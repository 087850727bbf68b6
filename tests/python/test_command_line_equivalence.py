"""A design from Python gives the command line's results for the same switches: the block
table, the harmonics table and every other result file, byte for byte; and a switch the
command line refuses raises wedgeopt.Error with the command line's message."""

import pathlib

import numpy as np
import pytest

import wedgeopt
from conftest import run_command_line

# Round and open-midplane rings, quadrupole symmetry, a combined-function magnet, a run that
# stops short of convergence, one with a warning (skew term under top/bottom symmetry) and
# permeable blocks with a coercivity check (the field at mu_r, working points on the drawing), and
# the exact Jacobian.
REQUESTS = [
    {"R": 0.03, "quad": 30},
    {"R": 0.03, "gfr": 0.00003, "quad": 30, "symmetry": 4},
    {"R": 0.025, "dipole": 0.2, "sext": 40, "wedges": 12, "iters": 6},
    {"R": 0.03, "quad": 30, "ymidplane": 0.003, "iters": 4},
    {"R": 0.02, "quad": 40, "iters": 2},
    {"R": 0.03, "quad": 30, "p4s": 0.5, "iters": 3},
    {"R": 0.03, "quad": 30, "mur": 1.05, "hcj": 900},
    {"R": 0.03, "quad": 30, "ymidplane": 0.003, "jacobian": "exact", "iters": 6},
]

RESULT_FILES = ["magnet.csv", "magnet.ps", "magnet.comi", "magnet.csv_3d.comi", "magnet.csv_hmidplane.csv",
                "magnet_harmonics.csv", "magnet_harmonics.tex"]


def harmonics_csv_text(design):
    """The command line's harmonics table: the reference component, then (normal, skew) in units."""
    harmonics = design.harmonics
    order = design.request.reference_order
    component = harmonics.normal[order - 1] * harmonics.r ** -(order - 1)
    normal, skew = harmonics.units()
    lines = ["%.16g,%.16g" % (component, 0.0)] + ["%.16g,%.16g" % pair for pair in zip(normal, skew)]
    return "\n".join(lines) + "\n\n"


@pytest.mark.parametrize("switches", REQUESTS, ids=lambda s: " ".join(f"{k}={v}" for k, v in s.items()))
def test_python_design_equals_command_line_files(switches, wedgeopt_exe, tmp_path):
    cli_folder = tmp_path / "cli"
    cli_folder.mkdir()
    status, output = run_command_line(wedgeopt_exe, switches, cli_folder)

    design = wedgeopt.design(**switches, warn=False)
    design.magnet.write(str(tmp_path / "written.csv"))
    assert (tmp_path / "written.csv").read_bytes() == (cli_folder / "magnet.csv").read_bytes()
    assert harmonics_csv_text(design) == (cli_folder / "magnet_harmonics.csv").read_text()

    # The verdict and the warnings are those of the console.
    assert status == (0 if design.converged else 1)
    assert ("Not converged" in output) == (not design.converged)
    assert [line[len("[WARNING] "):] for line in output.splitlines() if line.startswith("[WARNING] ")] == \
        design.warnings
    assert design.messages == [line for line in output.splitlines()
                               if line.startswith(("Designing", "Iteration", "Pass "))]

    # Asked for files, the design writes the command line's set (the drawing stays PostScript).
    py_folder = tmp_path / "py"
    wedgeopt.design(**switches, folder=py_folder, warn=False)
    for name in RESULT_FILES:
        assert (py_folder / name).read_bytes() == (cli_folder / name).read_bytes(), name
    assert not (py_folder / "magnet.pdf").exists()
    stats_cli = (cli_folder / "magnet_stats.csv").read_text().splitlines()
    stats_py = (py_folder / "magnet_stats.csv").read_text().splitlines()
    assert stats_py[0] == stats_cli[0]
    assert stats_py[1].split(",")[1:] == stats_cli[1].split(",")[1:]  # all but the file name
    assert stats_py[1].split(",")[0] == str(py_folder / "magnet.csv")


def fatal_message(output):
    lines = output.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith("[FATAL ERROR] "))
    return "\n".join([lines[start][len("[FATAL ERROR] "):]] + lines[start + 1:]).strip()


@pytest.mark.parametrize("switches", [
    {"R": 0.03, "symmetry": 3, "quad": 30},
    {"R": 0.03, "wedges": 0, "quad": 30},
    {"quad": 30},
    {"R": 0.03, "gfr": -0.01, "quad": 30},
    {"R": 0.03, "quad": float("nan")},
    {"R": 0.03, "p5": 3},
    {"R": 0.03, "yoval": 0.04, "dipole": 0.1},
    {"R": 0.03, "quad": 30, "clearance": 0.05},
    {"R": 0.03, "quad": 30, "name": "out/"},
])
def test_refused_switch_raises_the_command_line_message(switches, wedgeopt_exe, tmp_path):
    status, output = run_command_line(wedgeopt_exe, switches, tmp_path)
    assert status == 1
    with pytest.raises(wedgeopt.Error) as raised:
        wedgeopt.design(**switches)
    assert str(raised.value) == fatal_message(output)
    assert isinstance(raised.value, ValueError)
    assert list(tmp_path.glob("magnet*")) == []


@pytest.mark.parametrize("switches, message", [
    ({"R": 0.03, "quadd": 30}, "quadd is not a design switch"),
    ({"R": 0.03, "quad": 30, "wedges": 16.5}, "wedges=16.5 is not a whole number"),
    ({"R": 0.03, "quad": 30, "name": "a=b"}, "a value may not hold"),
])
def test_switches_the_command_line_would_misread_are_refused(switches, message):
    # The command line ignores unknown keys and reads "16.5" wedges as 16; from Python they are errors (and
    # R="3cm", which it reads as 3 m, a TypeError: test_conventions.py).
    with pytest.raises(wedgeopt.Error, match=message):
        wedgeopt.design(**switches)


def test_values_reach_the_parser_unchanged():
    request = wedgeopt.request(R=np.float64(0.1) / 3, quad=np.int64(30), wedges=20.0, symmetry=True, p6s=0.0)
    assert request.R == 0.1 / 3 and request.wedges == 20 and request.symmetry == 1
    assert list(request.normal) == [0.0, 30.0, 0.0] and request.reference_order == 2
    with pytest.raises(TypeError):
        wedgeopt.request(R=[0.03])


def test_every_request_property_holds_the_value_in_effect():
    # Settings not given read as their defaults (mur, hcj, jacobian, temp were missing before).
    request = wedgeopt.request(R=0.03, quad=30)
    keys = [row["key"] for row in wedgeopt.switches("design") if hasattr(wedgeopt.Request, row["key"])]
    values = {key: getattr(request, key) for key in keys}
    assert {k: values[k] for k in ("mur", "hcj", "jacobian", "length", "temp")} == \
        {"mur": 1.0, "hcj": 0.0, "jacobian": "fd", "length": 1.23456, "temp": 20.0}
    assert wedgeopt.request(R=0.03, quad=30, jacobian="exact", hcj=900).jacobian == "exact"


def test_warnings_reach_python_warnings_when_asked():
    with pytest.warns(wedgeopt.DesignWarning, match="symmetry=1"):
        wedgeopt.design(R=0.03, quad=30, p4s=0.5, iters=1)
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        design = wedgeopt.design(R=0.03, quad=30, p4s=0.5, iters=1, warn=False)
    assert design.warnings == ["Typically magnets with skew components require symmetry=1 to be set"]


def test_permeable_design_reports_its_passes_and_working_points():
    import warnings
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        result = wedgeopt.design(R=0.03, quad=30, mur=1.05, hcj=900)
    summary = result.summary
    assert result.converged and summary.mur == 1.05
    assert len(summary.passes) >= 2
    assert summary.passes[0].field_requested_error > 0.02 > 1e-4 > summary.passes[-1].field_requested_error
    points = summary.working_points
    assert len(points) == 16
    assert sorted(summary.below_coercivity) == [b for b, h in enumerate(points) if h < -900]
    assert summary.below_coercivity
    gradient = result.harmonics.normal[1] / result.harmonics.r
    assert abs(gradient - 30) < 30e-4


# One design path: a normal, a skew-only, an oval and a permeable request (with a coercivity warning, so
# that the logs are compared too).
PATH_REQUESTS = [
    {"R": 0.03, "quad": 30},
    {"R": 0.03, "p4s": 30, "symmetry": 1},
    {"R": 0.03, "dipole": 0.2, "yoval": 0.01},
    {"R": 0.03, "quad": 30, "mur": 1.05, "hcj": 900},
]


def without_dates(log):
    """A warning log without the date and time that open each line."""
    return [line.split(" ", 2)[2] for line in log.splitlines()]


def without_pdf_dates(pdf):
    # The trailer's file identifier is hex or a literal string of any bytes (brackets included).
    import re
    pdf = re.sub(rb"/ID \[[\s\S]*?\]\n>>", b"/ID #\n>>", pdf)
    return re.sub(rb"(D:\d{14}[^)>]*|\d{4}-\d\d-\d\dT[\d:+\-Z.]+|uuid:[0-9a-f\-]+|<[0-9A-Fa-f]{32}>)", b"#", pdf)


@pytest.mark.parametrize("switches", PATH_REQUESTS, ids=lambda s: " ".join(f"{k}={v}" for k, v in s.items()))
def test_design_folder_holds_the_command_line_files(switches, wedgeopt_exe, tmp_path):
    cli_folder = tmp_path / "cli"
    cli_folder.mkdir()
    status, output = run_command_line(wedgeopt_exe, switches, cli_folder)
    py_folder = tmp_path / "py"
    design = wedgeopt.design(**switches, folder=py_folder, pdf=True, warn=False)

    assert status == (0 if design.converged else 1)
    assert design.verdict in output.splitlines()
    assert sorted(p.name for p in py_folder.iterdir()) == sorted(p.name for p in cli_folder.iterdir())
    for path in cli_folder.iterdir():
        mine = (py_folder / path.name).read_bytes()
        if path.name == "magnet_stats.csv":
            header, row = path.read_text().splitlines()
            py_header, py_row = mine.decode().splitlines()
            assert py_header == header
            assert py_row.split(",")[0] == str(py_folder / "magnet.csv")
            assert py_row.split(",")[1:] == row.split(",")[1:]
        elif path.name == "warnings.log":
            assert without_dates(mine.decode()) == without_dates(path.read_text())
        elif path.name == "magnet.pdf":
            assert without_pdf_dates(mine) == without_pdf_dates(path.read_bytes())
        else:
            assert mine == path.read_bytes(), path.name

    if design.quality is not None:
        # The figures refer to the request's reference harmonic: finite, and the reference within 1e-3.
        assert np.isfinite(design.quality["strength_error"])
        assert abs(design.quality["strength_error"]) < 1e-3
        k = design.request.reference_order - 1
        b, a = design.harmonics.coefficients()
        wanted = design.request.skew if design.request.reference_skew else design.request.normal
        assert abs((a if design.request.reference_skew else b)[k] / wanted[k] - 1) < 1e-3
        # Units of that harmonic: every other one small (no 8.9e6 "units" of a ~0 normal quadrupole).
        normal, skew = design.harmonics.units()
        others = (np.concatenate([normal, np.delete(skew, k)]) if design.request.reference_skew
                  else np.concatenate([np.delete(normal, k), skew]))
        assert np.all(np.abs(others) < 50)
