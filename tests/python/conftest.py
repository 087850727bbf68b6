"""Shared pieces of the Python tests: the command-line program and a way to run it."""

import os
import pathlib
import subprocess

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def wedgeopt_exe():
    """The command-line program (WEDGEOPT_EXE, else build/wedgeopt of this checkout)."""
    path = pathlib.Path(os.environ.get("WEDGEOPT_EXE", ROOT / "build" / "wedgeopt"))
    if not path.exists():
        pytest.skip(f"the command-line program {path} is not built")
    return path


def run_command_line(exe, switches, folder):
    """Runs the program with key=value switches in `folder` (stdin closed); returns (status, output)."""
    args = [str(exe)] + [f"{key}={value}" for key, value in switches.items()]
    done = subprocess.run(args, cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=300)
    return done.returncode, done.stdout
