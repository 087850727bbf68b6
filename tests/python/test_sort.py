"""Sorting measured blocks from Python: the same result as the command line for the same inputs (one sort
behind both doors), the built magnet's harmonics equal to the prediction, and bad rows refused."""

import json
import os
import random
import subprocess

import numpy as np
import pytest

import wedgeopt

SOURCE = os.environ.get("WEDGEOPT_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
GOLDEN = os.path.join(SOURCE, "tests", "golden", "quadrupole", "magnet.csv")


def measured_rows(per_piece, seed):
    draw = random.Random(seed)
    return [(f"M{k}-{q}", q, 1.07 * (1 + 0.01 * draw.gauss(0, 1)), draw.gauss(0, 1))
            for k in range(per_piece) for q in range(1, 17)]


def test_python_and_command_line_give_the_same_sort(tmp_path):
    rows = measured_rows(2, 4)
    path = tmp_path / "measured.csv"
    path.write_text("block,piece,br_T,angle_deg\n" + "".join(f"{b},{q},{br!r},{a!r}\n" for b, q, br, a in rows))
    table = tmp_path / "magnet.csv"
    table.write_text(open(GOLDEN).read())
    exe = os.environ.get("WEDGEOPT_EXE", os.path.join(SOURCE, "build", "wedgeopt"))
    run = subprocess.run([exe, "sort", "magnet.csv", "blocks=measured.csv", "gfr=0.02", "ref=4", "random=100"],
                         cwd=tmp_path, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    assert run.returncode == 0, run.stdout + run.stderr
    line = json.loads((tmp_path / "magnet_sort.json").read_text())

    magnet = wedgeopt.read_block_table(str(table))
    from_file = wedgeopt.sort(magnet, str(path), gfr=0.02, ref_poles=4, random=100)
    from_rows = wedgeopt.sort(magnet, rows, gfr=0.02, ref_poles=4, random=100)
    for result in (from_file, from_rows):
        assert result.after_units == pytest.approx(line["worst_units"]["after"], rel=1e-12)
        assert [p[1] for p in result.placements[0]] == [p["block"] for p in line["magnets"][0]["placements"]]
        assert result.random_median == pytest.approx(line["random"]["median_units"], rel=1e-12)

    built = from_rows.built[0]
    normal, skew = built.harmonics(0.02, orders=20)
    unit = from_rows.unit_T
    assert np.max(np.abs(normal - from_rows.predicted[0].normal)) / unit < 1e-6
    assert np.max(np.abs(skew - from_rows.predicted[0].skew)) / unit < 1e-6
    assert from_rows.after_units < from_rows.random_median


def test_bad_rows_are_refused_with_the_readers_message():
    magnet = wedgeopt.read_block_table(GOLDEN)
    with pytest.raises(wedgeopt.Error, match="the remanence must be greater than 0"):
        wedgeopt.sort(magnet, [("A", 1, -1.0, 0.0)], gfr=0.02)
    with pytest.raises(wedgeopt.Error, match="piece 2 has 0 measured blocks"):
        wedgeopt.sort(magnet, [("A", 1, 1.07, 0.0)], gfr=0.02)
