"""Builds the compiled core of the Python package with the project's CMake build.

The package's Python files come from python/wedgeopt/; the extension
wedgeopt._core is the CMake target wedgeopt_python, built for the interpreter
that runs this script.  WEDGEOPT_BUILD_DIR names an existing CMake build tree
to take it from (the target is brought up to date there; its interpreter must
be this one); otherwise a tree of its own is configured under build-pip/.
CMAKE_ARGS adds options to that configuration (e.g. the compiler launcher).
"""

import os
import pathlib
import re
import shlex
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


def project_version():
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(wedgeopt VERSION ([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        suffix = sysconfig.get_config_var("EXT_SUFFIX")
        tree = os.environ.get("WEDGEOPT_BUILD_DIR")
        if tree:
            tree = pathlib.Path(tree).resolve()
            if not (tree / "CMakeCache.txt").is_file():
                sys.exit(f"WEDGEOPT_BUILD_DIR={tree} is not a CMake build tree of wedgeopt")
        else:
            tree = pathlib.Path(self.build_temp).resolve() / "cmake"
            configure = ["cmake", "-S", str(ROOT), "-B", str(tree), "-DCMAKE_BUILD_TYPE=Release",
                         "-DWEDGEOPT_TESTS=OFF", "-DWEDGEOPT_BENCH=OFF", "-DWEDGEOPT_PYTHON=ON",
                         f"-DPython3_EXECUTABLE={sys.executable}"]
            subprocess.run(configure + shlex.split(os.environ.get("CMAKE_ARGS", "")), check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        subprocess.run(["cmake", "--build", str(tree), "--target", "wedgeopt_python", "-j", jobs], check=True)
        built = tree / "python" / "wedgeopt" / f"_core{suffix}"
        if not built.is_file():
            found = sorted(p.name for p in (tree / "python" / "wedgeopt").glob("_core*"))
            sys.exit(f"{tree} holds no compiled core for this Python ({sys.executable}, which loads "
                     f"_core{suffix}; found: {', '.join(found) or 'none'}): configure that tree with "
                     f"-DPython3_EXECUTABLE={sys.executable} or leave WEDGEOPT_BUILD_DIR unset")
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=project_version(),
    packages=["wedgeopt"],
    package_dir={"": "python"},
    package_data={"wedgeopt": ["py.typed", "*.pyi"]},
    ext_modules=[Extension("wedgeopt._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": "build-pip"}},
    zip_safe=False,
)
