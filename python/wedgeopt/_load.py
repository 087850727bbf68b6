"""The message of a compiled core that this interpreter cannot load."""

import importlib.machinery
import pathlib
import sys


def core_import_error(error):
    """An ImportError saying why wedgeopt._core did not load: missing, or built for another Python."""
    folder = pathlib.Path(__file__).resolve().parent
    present = sorted(p.name for p in folder.glob("_core.*") if p.suffix in (".so", ".pyd"))
    wanted = "_core" + importlib.machinery.EXTENSION_SUFFIXES[0]
    version = "%d.%d" % sys.version_info[:2]
    if not present:
        return ImportError(f"wedgeopt's compiled core is missing from {folder} (Python {version} loads {wanted}): "
                           "build the CMake target wedgeopt_python, or install the package with pip")
    loadable = [name for name in present if any(name == "_core" + s for s in importlib.machinery.EXTENSION_SUFFIXES)]
    if not loadable:
        return ImportError(f"wedgeopt's compiled core in {folder} ({', '.join(present)}) was built for another "
                           f"Python; this is Python {version} ({sys.executable}), which loads {wanted}: build "
                           "the module with this interpreter (cmake -DPython3_EXECUTABLE=...; pip install "
                           "--no-build-isolation . does) or run the interpreter it was built for")
    return ImportError(f"wedgeopt's compiled core {folder / loadable[0]} did not load: {error}")
