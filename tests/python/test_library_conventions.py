"""The module behaves as scientific Python does: exception and warning types, pickle and deepcopy round trips,
paths as os.PathLike, data frames with the tidy CSVs' columns, and stubs that list what the module has."""

import ast
import copy
import inspect
import os
import pathlib
import pickle
import re
import subprocess
import sys
import warnings

import numpy as np
import pandas as pd
import pytest

import wedgeopt

STUBS = pathlib.Path(wedgeopt.__file__).with_name("__init__.pyi")


@pytest.fixture(scope="module")
def quad():
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a converged design warns of nothing
        return wedgeopt.design(R=0.03, quad=30, wedges=12, threads=1)


@pytest.fixture(scope="module")
def shimmed(quad):
    return wedgeopt.shim(quad.magnet, gfr=0.02, sites=12, rs=0.025, rmax=0.0005, orders=12)


@pytest.mark.parametrize("switches, error, message", [
    ({"R": "0.03", "quad": 30}, TypeError, r"R='0.03': R takes a number in m, not str"),
    ({"R": "3cm", "quad": 30}, TypeError, r"R='3cm': R takes a number in m, not str"),
    ({"R": 0.03, "quad": [30]}, TypeError, r"quad takes a number in T/m"),
    ({"R": 0.03, "quad": 30, "name": 3}, TypeError, r"name takes a text"),
    ({"R": 0.03, "quad": 30, "wedges": None}, TypeError, r"wedges takes a number, not NoneType"),
    ({"R": 0.03, "quad": 30, "p4": 40}, wedgeopt.Error,
     r"^quad=30 and p4=40 set the same wanted quadrupole: give one of them$"),
    ({"R": 0.03, "r": 0.04, "quad": 30}, wedgeopt.Error, r"^R=0.03 and r=0.04 set the same switch R"),
    ({"R": 0.03, "dipole": 0.1, "p2S": 0.1, "p2s": 0.2}, wedgeopt.Error, r"same wanted skew dipole"),
    ({"R": 0.03, "quad": 30, "symmetry": 3}, wedgeopt.Error, r"symmetry"),
    ({"R": 0.03, "quad": 30, "qaud": [1]}, wedgeopt.Error, r"qaud is not a design switch"),
])
def test_mistakes_raise_the_python_exception_of_their_kind(switches, error, message):
    with pytest.raises(error, match=message):
        wedgeopt.design(**switches)


def test_error_is_a_value_error_and_the_convergence_warning_a_user_warning():
    assert issubclass(wedgeopt.Error, ValueError)
    assert issubclass(wedgeopt.ConvergenceError, wedgeopt.Error)
    assert issubclass(wedgeopt.ConvergenceWarning, UserWarning)


def test_a_design_that_does_not_converge_warns_or_raises_with_its_verdict():
    with pytest.warns(wedgeopt.ConvergenceWarning, match=r"^Not converged: quadrupole 30 T/m") as caught:
        result = wedgeopt.design(R=0.03, quad=30, iters=1, threads=1)
    assert not result.converged and str(caught[0].message) == result.verdict
    with pytest.raises(wedgeopt.ConvergenceError, match=r"^Not converged: quadrupole 30 T/m"):
        wedgeopt.design(R=0.03, quad=30, iters=1, threads=1, check=True)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert not wedgeopt.design(R=0.03, quad=30, iters=1, threads=1, warn=False).converged


def same_magnet(a, b):
    return a._state() == b._state()


def test_pickle_and_deepcopy_give_equal_objects(quad, shimmed, tmp_path):
    permeable = wedgeopt.design(R=0.03, quad=30, wedges=12, mur=1.05, hcj=900, threads=1, warn=False)
    study = wedgeopt.tolerance(quad.magnet, gfr=0.02, trials=50, dbr=0.01, seed=2, threads=1)
    for copied in (lambda o: pickle.loads(pickle.dumps(o)), copy.deepcopy):
        for design in (quad, permeable):
            again = copied(design)
            assert same_magnet(again.magnet, design.magnet) and again.magnet is not design.magnet
            assert again.summary == design.summary and again.request == design.request
            assert again.summary.history[-1].error == design.summary.history[-1].error
            assert [p.field_error for p in again.summary.passes] == [p.field_error for p in design.summary.passes]
            assert again.summary.working_points == design.summary.working_points
            assert again.harmonics == design.harmonics and again.quality == design.quality
            assert again.verdict == design.verdict and again.request.gfr == design.request.gfr
        assert copied(study) == study and copied(study).to_frame().equals(study.to_frame())
        rods = copied(shimmed)
        assert same_magnet(rods.magnet, shimmed.magnet) and rods.after == shimmed.after
        assert np.array_equal(rods.proportions, shimmed.proportions)
    # A magnet with every kind of element: iron wires, named polygons and rectangles survive.
    table = tmp_path / "mixed.csv"
    shimmed.magnet.write(table)
    mixed = wedgeopt.read_block_table(table)
    assert "Iron wire" in table.read_text()
    assert same_magnet(pickle.loads(pickle.dumps(mixed)), mixed)
    x, y = np.array([0.001, -0.004]), np.array([0.002, 0.003])
    assert np.array_equal(pickle.loads(pickle.dumps(mixed)).field(x, y), mixed.field(x, y))


def test_every_path_may_be_a_path_object(quad, tmp_path):
    magnet = quad.magnet
    magnet.write(tmp_path / "m.csv")
    magnet.write_drawing(tmp_path / "m.ps", goal_radius=0.02)
    magnet.write_opera2d(tmp_path / "m.comi", mesh_length=0.0015)
    magnet.write_opera3d(tmp_path / "m_3d.comi", length=0.2)
    from_path = wedgeopt.read_block_table(tmp_path / "m.csv")
    assert same_magnet(from_path, wedgeopt.read_block_table(str(tmp_path / "m.csv")))
    wedgeopt.design(R=0.03, quad=30, wedges=12, threads=1, folder=tmp_path / "run")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["m.comi", "m.csv", "m.ps", "m_3d.comi", "run"]
    assert (tmp_path / "run" / "magnet.csv").is_file()


def test_frames_hold_the_tidy_csv_columns(quad, wedgeopt_exe, tmp_path):
    import subprocess
    quad.magnet.write(tmp_path / "magnet.csv")
    subprocess.run([str(wedgeopt_exe), "analyse", "magnet.csv", "gfr=0.02", "ref=4"], cwd=tmp_path, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    tidy = pd.read_csv(tmp_path / "magnet_analyse_harmonics.csv", float_precision="round_trip")
    table = wedgeopt.read_block_table(tmp_path / "magnet.csv")
    frame = table.harmonics(0.02).to_frame(ref_poles=4)
    assert list(frame.columns) == list(tidy.columns) and frame["skew_T"].dtype == float
    pd.testing.assert_frame_equal(frame, tidy, check_dtype=False, rtol=0, atol=0)
    assert quad.harmonics.to_frame()["normal_units"][1] == 1e4

    subprocess.run([str(wedgeopt_exe), "tolerance", "magnet.csv", "gfr=0.02", "trials=200", "dbr=0.01",
                    "dangle=1", "seed=4", "threads=1"], cwd=tmp_path, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL)
    tidy = pd.read_csv(tmp_path / "magnet_tolerance.csv")
    study = wedgeopt.tolerance(table, gfr=0.02, trials=200, dbr=0.01,
                               dangle=1.0, seed=4, threads=1)
    frame = study.to_frame()
    assert list(frame.columns) == list(tidy.columns)
    pd.testing.assert_frame_equal(frame, tidy, check_dtype=False, rtol=1e-5)  # the CSV holds 6 digits
    assert study.reference_order == 2 and study.trials == 200


def test_reprs_say_what_an_object_is(quad):
    assert repr(quad.request) == "<wedgeopt.Request: R=0.03 quad=30 wedges=12>"
    assert re.fullmatch(r"<wedgeopt\.Design R=0\.03 quad=30 wedges=12: Converged: quadrupole 30 T/m .*; 12 blocks, "
                        r"area [0-9.]+ cm\^2>", repr(quad))
    assert re.fullmatch(r"<wedgeopt\.Magnet: 12 blocks, area [0-9.]+ cm\^2, max radius [0-9.]+ cm, mur=1>",
                        repr(quad.magnet))
    assert repr(quad.harmonics) == ("<wedgeopt.Harmonics: 20 orders at r = 0.02 m about (0, 0) m, units of the "
                                    "quadrupole (4-pole)>")


def test_a_magnet_from_arrays_is_the_magnet_its_table_gives(quad):
    # A design's blocks as arrays: the same record and field, the material carried.
    copy_of = wedgeopt.Magnet(blocks=quad.magnet.blocks, material={"mur": 1.05, "hcj": 900})
    assert copy_of._state()[1:7] == quad.magnet._state()[1:7] and copy_of.mur == 1.05
    assert repr(copy_of).endswith("mur=1.05>")
    x, y = np.linspace(-0.01, 0.01, 7), 0.003
    assert np.array_equal(wedgeopt.Magnet(blocks=quad.magnet.blocks).field(x, y), quad.magnet.field(x, y))
    rod = wedgeopt.Magnet(blocks=[(b.remanence, b.vertices) for b in quad.magnet.blocks], iron=[(0.0, 0.025, 0.0005)])
    assert rod._state()[3] == [(0.0, 0.025, 0.0, 0.0, 0.0005, 1.0)]
    # Counter-clockwise vertices are read clockwise with the table reader's warning.
    square = [[0.04, 0.0], [0.05, 0.0], [0.05, 0.01], [0.04, 0.01]]
    with pytest.warns(UserWarning, match=r"^blocks\[0\]: 1 polygon block listed counter-clockwise"):
        ccw = wedgeopt.Magnet(blocks=[((1.0, 0.0), square, "S")])
    assert ccw.blocks[0].name == "S" and ccw.blocks[0].vertices[0].tolist() == [0.04, 0.01]


@pytest.mark.parametrize("arguments, error, message", [
    ({"blocks": [((1, 0), [[0, 0], [1, 1], [1, 0], [0, 1]])]}, wedgeopt.Error,
     r"^blocks\[0\]: block 'Poly 1' is not a simple polygon"),
    ({"blocks": [((1, 0), [[0, 0], [1, 1]])]}, ValueError, r"^blocks\[0\]: the vertices are an \(n, 2\) array"),
    ({"blocks": [((1, 0), [[0, 0], [0, 1], [1, 0]], "a,b")]}, ValueError, r"holds a comma or a line end"),
    ({"blocks": [((float("nan"), 0), [[0, 0], [0, 1], [1, 0]])]}, wedgeopt.Error, r"^blocks\[0\]: "),
    ({"iron": [(0, 0, 0.001), (0, 0.1, -1)]}, wedgeopt.Error, r"^iron\[1\]: field 6 '-1': the radius"),
    ({"material": 0.0}, wedgeopt.Error, r"^mur=0 out of range"),
    ({"material": {"mu": 1.05}}, ValueError, r"'mu' is not a material key"),
])
def test_a_magnet_from_arrays_refuses_what_a_table_may_not_hold(arguments, error, message):
    with pytest.raises(error, match=message):
        wedgeopt.Magnet(**arguments)


def stub_tree():
    return ast.parse(STUBS.read_text())


def stub_names(body):
    names = {}
    for node in body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            names[node.name] = node
        elif isinstance(node, ast.AnnAssign):
            names[node.target.id] = node
        elif isinstance(node, ast.Assign):
            names.update({target.id: node for target in node.targets})
    return names


def test_stubs_cover_the_module():
    stubs = stub_names(stub_tree().body)
    missing = [name for name in wedgeopt.__all__ if name not in stubs]
    assert missing == []
    for name in wedgeopt.__all__:
        value = getattr(wedgeopt, name)
        node = stubs[name]
        if inspect.isclass(value):
            assert isinstance(node, ast.ClassDef), name
            public = {n for n in dir(value) if not n.startswith("_")} - set(dir(tuple)) - set(dir(dict))
            public -= set(dir(Exception)) | set(dir(Warning))
            assert sorted(public - set(stub_names(node.body))) == [], name
        elif callable(value):
            assert isinstance(node, ast.FunctionDef), name
            stubbed = [a.arg for a in node.args.args + node.args.kwonlyargs]
            if inspect.isbuiltin(value):  # compiled: the parameters of pybind11's signature line
                actual = re.findall(r"(\w+):", value.__doc__.splitlines()[0].split("->")[0])
            else:
                actual = [p.name for p in inspect.signature(value).parameters.values()
                          if p.kind is not inspect.Parameter.VAR_KEYWORD]
            assert stubbed == actual, name


def test_stub_of_design_lists_every_switch_with_its_unit():
    stubs = stub_names(stub_tree().body)
    for function in ("design", "request"):
        node = stubs[function]
        keywords = [a.arg for a in node.args.kwonlyargs]
        doc = ast.get_docstring(node)
        for row in wedgeopt.switches("design"):
            line = re.search(rf"^ *{re.escape(row['key'])}(?: \((.*?)\))?: (.*)$", doc, re.MULTILINE)
            assert line, (function, row["key"])
            assert (line.group(1) or "") == row["unit"], row["key"]
            if "<" not in row["key"]:
                assert row["key"] in keywords, (function, row["key"])
        assert node.args.kwarg is not None  # p<N>= and p<N>s= arrive as further keywords
    assert inspect.signature(wedgeopt.design).parameters.keys() >= {row["key"] for row in wedgeopt.switches("design")
                                                                   if "<" not in row["key"]}


def test_copies_of_the_switch_table_are_up_to_date():
    """The README's switch tables, the guide's design keywords, the stubs and the fuzz dictionary are written from
    the program's switch table by tools/switch-docs: a switch added to the table alone fails here."""
    tool = pathlib.Path(__file__).resolve().parents[2] / "tools" / "switch-docs"
    env = dict(os.environ, PYTHONPATH=str(pathlib.Path(wedgeopt.__file__).resolve().parents[1]))
    run = subprocess.run([sys.executable, str(tool), "--check"], capture_output=True, text=True, env=env)
    assert run.returncode == 0, run.stderr
