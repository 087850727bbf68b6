"""The design's companion files opened by their consumers as they are: pandas.read_csv with its defaults reads
each CSV with the documented column labels and the numbers of the specified files, and pdflatex compiles a
document that \\input's the LaTeX fragment."""

import os
import pathlib
import shutil
import subprocess

import numpy as np
import pandas as pd
import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
EXE = pathlib.Path(os.environ.get("WEDGEOPT_EXE", ROOT / "build" / "wedgeopt"))

BLOCK_COLUMNS = ["block", "name", "brx_T", "bry_T", "vertex", "x_m", "y_m"]
HARMONICS_COLUMNS = ["order", "poles", "name", "normal_T", "skew_T", "normal_units", "skew_units",
                     "reference_order", "reference_part", "radius_m", "cx_m", "cy_m"]

# A round quadrupole and a skew quadrupole, whose units count in the skew part of the reference.
REQUESTS = {"quad": ["R=0.03", "quad=30", "iters=6"],
            "skew": ["R=0.03", "p4s=30", "symmetry=1", "iters=4", "name=skewed"]}


@pytest.fixture(scope="module", params=sorted(REQUESTS))
def design(request, tmp_path_factory):
    if not EXE.exists():
        pytest.skip(f"the command-line program {EXE} is not built")
    folder = tmp_path_factory.mktemp(request.param)
    switches = REQUESTS[request.param]
    subprocess.run([str(EXE)] + switches, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.STDOUT, timeout=300)
    name = next((s[5:] for s in switches if s.startswith("name=")), "magnet")
    return folder, name


def specified_blocks(path):
    """(name, brx, bry, vertices) per block row of the specified block table."""
    blocks = []
    for line in path.read_text().splitlines()[1:]:
        fields = line.split(",")
        numbers = [float(f) for f in fields[1:]]
        blocks.append((fields[0], numbers[0], numbers[1], np.reshape(numbers[2:], (-1, 2))))
    return blocks


def test_tidy_block_table_reads_with_its_labels(design):
    folder, name = design
    frame = pd.read_csv(folder / f"{name}_blocks_tidy.csv")
    assert list(frame.columns) == BLOCK_COLUMNS
    assert frame["block"].dtype.kind == "i" and frame["vertex"].dtype.kind == "i"
    blocks = specified_blocks(folder / f"{name}.csv")
    assert frame["block"].nunique() == len(blocks)
    for number, (label, brx, bry, vertices) in enumerate(blocks, start=1):
        rows = frame[frame["block"] == number]
        assert list(rows["vertex"]) == list(range(1, len(vertices) + 1))
        assert set(rows["name"]) == {label}
        # The specified table holds 9 significant digits; the companion every digit.
        np.testing.assert_allclose(rows[["brx_T", "bry_T"]].to_numpy(), [[brx, bry]] * len(vertices), rtol=1e-8)
        np.testing.assert_allclose(rows[["x_m", "y_m"]].to_numpy(), vertices, rtol=1e-8, atol=1e-15)


def test_tidy_harmonics_table_reads_with_its_labels(design):
    folder, name = design
    frame = pd.read_csv(folder / f"{name}_harmonics_tidy.csv")
    assert list(frame.columns) == HARMONICS_COLUMNS
    assert list(frame["order"]) == list(range(1, len(frame) + 1))
    assert list(frame["poles"]) == list(2 * frame["order"])
    assert frame["name"][1] == "quadrupole"
    # The units are those of the specified table (its first row is the reference component).
    specified = np.loadtxt(folder / f"{name}_harmonics.csv", delimiter=",")
    np.testing.assert_allclose(frame[["normal_units", "skew_units"]].to_numpy(), specified[1:], rtol=1e-12,
                               atol=1e-9)
    reference = frame["reference_order"][0] - 1
    part = frame["reference_part"][0]
    assert frame[f"{part}_units"][reference] == pytest.approx(1e4)
    assert part == ("skew" if name == "skewed" else "normal")


def test_latex_fragment_compiles_when_input(design, tmp_path):
    folder, name = design
    pdflatex = shutil.which("pdflatex")
    if pdflatex is None:
        pytest.skip("pdflatex is missing (Debian texlive-latex-base; tools/setup installs it)")
    fragment = folder / f"{name}_harmonics_fragment.tex"
    shutil.copy(fragment, tmp_path / "fragment.tex")
    (tmp_path / "paper.tex").write_text(
        "\\documentclass{article}\n\\begin{document}\n\\begin{table}[htb]\n\\centering\n"
        "\\input{fragment}\n\\caption{Field harmonics of the design.}\n\\end{table}\n\\end{document}\n")
    done = subprocess.run([pdflatex, "-interaction=nonstopmode", "-halt-on-error", "paper.tex"], cwd=tmp_path,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          timeout=120)
    assert done.returncode == 0, done.stdout[-2000:]
    assert (tmp_path / "paper.pdf").stat().st_size > 0
    assert "Overfull" not in done.stdout
    # Every order of the specified table is a row of the fragment.
    rows = [line for line in fragment.read_text().splitlines() if line.endswith("\\\\")][1:]
    specified = np.loadtxt(folder / f"{name}_harmonics.csv", delimiter=",")[1:]
    assert len(rows) == len(specified)
    shown = np.array([[float(cell) for cell in row[:-2].split("&")[1:]] for row in rows])
    np.testing.assert_allclose(shown, specified, atol=0.005 + 1e-9)
