"""The package as users get it: installed by pip into a venv or by cmake --install beside the program, its
version that of the program, and a clear message when its compiled core belongs to another Python."""

import os
import pathlib
import shutil
import subprocess
import sys

import pytest

import wedgeopt
from conftest import ROOT

PACKAGE = pathlib.Path(wedgeopt.__file__).resolve().parent


@pytest.fixture(scope="module")
def build_tree():
    """The CMake build tree the package under test was loaded from (build/python/wedgeopt)."""
    tree = PACKAGE.parents[1]
    if not (tree / "CMakeCache.txt").is_file():
        pytest.skip(f"the package under test ({PACKAGE}) is not that of a CMake build tree")
    return tree


def program_version(exe):
    text = subprocess.run([str(exe), "--version"], stdout=subprocess.PIPE, text=True, check=True).stdout
    return text.split()[1]


def without_pythonpath():
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    return env


def test_pip_installs_into_a_venv_and_the_suite_runs_against_it(build_tree, wedgeopt_exe, tmp_path):
    # About 8 s (20 s on a busy machine): the venv takes Debian's numpy, pip and setuptools from the system;
    # the compiled core comes from the tree under test (WEDGEOPT_BUILD_DIR), whose target is only brought up to
    # date.
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--without-pip", "--system-site-packages", str(venv)],
                   check=True)
    python = str(venv / "bin" / "python")
    env = without_pythonpath()
    env["WEDGEOPT_BUILD_DIR"] = str(build_tree)
    subprocess.run([python, "-m", "pip", "install", "--no-build-isolation", "--no-index", "--no-cache-dir",
                    "--quiet", str(ROOT)], cwd=ROOT, env=env, check=True)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    shown = subprocess.run([python, "-c", "import wedgeopt; print(wedgeopt.__version__, wedgeopt.__file__)"],
                           cwd=elsewhere, env=without_pythonpath(), stdout=subprocess.PIPE, text=True, check=True)
    version, location = shown.stdout.split()
    assert version == program_version(wedgeopt_exe)
    assert pathlib.Path(location).is_relative_to(venv)
    assert (pathlib.Path(location).parent / "__init__.pyi").is_file()
    # The tests run against the installed package as they do against the build tree.
    env = without_pythonpath()
    env["WEDGEOPT_EXE"] = str(wedgeopt_exe)
    done = subprocess.run([python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-k", "not pip_installs",
                           str(ROOT / "tests" / "python" / "test_package.py"),
                           str(ROOT / "tests" / "python" / "test_conventions.py")],
                          cwd=elsewhere, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert done.returncode == 0, done.stdout


def test_cmake_install_puts_the_package_beside_the_program(build_tree, tmp_path):
    subprocess.run(["cmake", "--install", str(build_tree), "--prefix", str(tmp_path / "prefix")], check=True,
                   stdout=subprocess.DEVNULL)
    exe = tmp_path / "prefix" / "bin" / "wedgeopt"
    site = tmp_path / "prefix" / f"lib/python{sys.version_info[0]}.{sys.version_info[1]}"
    packages = list(site.glob("*-packages/wedgeopt/__init__.py"))
    assert len(packages) == 1, list(site.rglob("*"))
    env = without_pythonpath()
    env["PYTHONPATH"] = str(packages[0].parents[1])
    shown = subprocess.run(["/usr/bin/python3", "-c", "import wedgeopt; print(wedgeopt.__version__)"],
                           cwd=tmp_path, env=env, stdout=subprocess.PIPE, text=True, check=True)
    assert shown.stdout.strip() == program_version(exe)
    assert (packages[0].parent / "py.typed").is_file()


@pytest.mark.parametrize("core_name, message", [
    ("_core.cpython-39-x86_64-linux-gnu.so", r"\(_core.cpython-39-x86_64-linux-gnu.so\) was built for another Python"),
    (None, "compiled core is missing"),
])
def test_a_core_this_python_cannot_load_is_named(core_name, message, tmp_path):
    package = tmp_path / "wedgeopt"
    shutil.copytree(PACKAGE, package, ignore=shutil.ignore_patterns("_core.*", "__pycache__"))
    if core_name:
        core = next(PACKAGE.glob("_core.*.so"))
        shutil.copyfile(core, package / core_name)
    env = without_pythonpath()
    env["PYTHONPATH"] = str(tmp_path)
    done = subprocess.run([sys.executable, "-c", "import wedgeopt"], cwd=tmp_path, env=env,
                          stderr=subprocess.PIPE, text=True)
    assert done.returncode != 0
    last = done.stderr.strip().splitlines()[-1]
    assert last.startswith("ImportError: wedgeopt's compiled core")
    import re
    assert re.search(message, last), last
    assert f"this is Python {sys.version_info[0]}.{sys.version_info[1]}" in last or not core_name
