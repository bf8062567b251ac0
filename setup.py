"""The compiled core quelmar._core for pip and python3 -m build: the sources
the CMake build compiles into it (python/CMakeLists.txt), with the flags
that keep every result exact (no contraction, no fast-math)."""

import re
import shutil
import subprocess
from pathlib import Path

import pybind11
from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext
from setuptools import setup

ROOT = Path(__file__).parent
# Sources compiled side by side, on every core (QUELMAR_BUILD_JOBS to say how many).
ParallelCompile("QUELMAR_BUILD_JOBS", default=0).install()
# One version for every artifact: the resource script's FILEVERSION.
VERSION = ".".join(re.search(r"^FILEVERSION\s+(\d+),\s*(\d+),\s*(\d+),\s*(\d+)",
                             (ROOT / "resources/quelmar.rc").read_text(), re.M).groups())

SOURCES = (["python/quelmar_core.cpp"]
           + [f"form/{name}.cpp" for name in ("number_text", "cpu_features", "fallback_conversions", "star_transform",
                                              "result_texts", "star_columns", "transform_texts",
                                              "transform_command")]
           + sorted(str(path.relative_to(ROOT)) for path in (ROOT / "catalogue").glob("*.cpp"))
           + ["batch/shared/star_bins.cpp", "batch/shared/hess_diagram.cpp"])

core = Pybind11Extension(
    "quelmar._core", SOURCES, include_dirs=[str(ROOT)], cxx_std=20,
    define_macros=[("QUELMAR_VERSION", f'"{VERSION}"')],
    # -O3 and -fno-trapping-math let the column loop vectorise, as CMake
    # builds it; neither changes a value.
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math", "-O3", "-fno-trapping-math"])

# quelmar-batch's engine (transform_file, Dask's transform_files), over
# zlib, expat and cfitsio (Debian's zlib1g-dev, libexpat1-dev,
# libcfitsio-dev).
def libraries_found(*names):
    return all(subprocess.run(["pkg-config", "--exists", name]).returncode == 0 for name in names)


extensions = [core]
# Without them the package would lack transform_file and Dask's
# transform_files: the build stops and says what to install instead.
if not (shutil.which("pkg-config") and libraries_found("zlib", "expat", "cfitsio")):
    raise SystemExit("quelmar: the catalogue engine needs zlib, expat and cfitsio with their "
                     "development files and pkg-config: on Debian, sudo apt-get install "
                     "pkg-config zlib1g-dev libexpat1-dev libcfitsio-dev")
batch = sorted(str(path.relative_to(ROOT)) for path in (ROOT / "batch").rglob("*.cpp")
               if path.name not in ("batch_main.cpp", "fits_unavailable.cpp"))
flags = subprocess.run(["pkg-config", "--cflags", "--libs", "zlib", "expat", "cfitsio"],
                       capture_output=True, text=True, check=True).stdout.split()
extensions.append(Pybind11Extension(
    "quelmar._engine", ["python/quelmar_engine.cpp", "python/block_buffers.cpp"]
    + [f"python/engine_{name}.cpp" for name in ("files", "fits_rows", "options", "summary",
                                                 "text_blocks")] + batch
    + [source for source in SOURCES[1:] if source not in batch],
    include_dirs=[str(ROOT)] + [f[2:] for f in flags if f.startswith("-I")], cxx_std=20,
    define_macros=[("QUELMAR_VERSION", f'"{VERSION}"')],
    libraries=[f[2:] for f in flags if f.startswith("-l")] + ["pthread"],
    extra_compile_args=["-ffp-contract=off", "-fno-fast-math", "-O3", "-fno-trapping-math"]))

setup(version=VERSION, license="BSD-3-Clause", packages=["quelmar", "quelmar.samp"], package_dir={"": "python"},
      package_data={"quelmar": ["py.typed", "__init__.pyi", "dask.pyi"]}, ext_modules=extensions,
      cmdclass={"build_ext": build_ext}, zip_safe=False,
      # Beside CMake's build folders, not among them; a folder for each
      # pybind11, so that a build with another (Debian's for numpy 1, a
      # newer one for numpy 2) never takes the objects of the last.
      options={"build": {"build_base": f"build/setuptools-pybind11-{pybind11.__version__}"}})
