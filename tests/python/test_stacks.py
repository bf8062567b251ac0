"""The package built from its source archive on both Python stacks a user
meets: Debian 12's (setuptools 66, pybind11 2.10.3, numpy 1.24) and a
virtual environment of today's wheels (setuptools 84, pybind11 3.1, numpy 2)
from ../shared/wheels beside the repository (QUELMAR_WHEELS names another
folder). Each takes the licence without a warning; the numpy 2 build passes
the numpy-only tests and gives the very bits of Debian's; a module built
with Debian's pybind11 refuses numpy 2 in one line."""

import glob
import os
import re
import subprocess
import sys
import tarfile
import zipfile

import pytest

import quelmar

ROOT = os.getcwd()
WHEELS = os.environ.get("QUELMAR_WHEELS") or os.path.join(ROOT, "..", "shared", "wheels")
CMAKE_PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(quelmar.__file__)))
DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"
# Results of a spread of stars, as bits: the same on every stack.
DIGEST = """
import hashlib, numpy as np, quelmar
rng = np.random.default_rng(7)
mags = [rng.uniform(-1, 31, 20000) for _ in range(4)]
sigmas = [rng.uniform(-0.1, 1.1, 20000) for _ in range(4)]
result = quelmar.transform(*mags, *sigmas)
digest = hashlib.sha256(result.status_code.tobytes())
for name in quelmar.RESULT_NAMES:
    digest.update(getattr(result, name).tobytes())
print(np.__version__.split(".")[0], digest.hexdigest())
"""


def user_environment(**changes):
    """The environment without the test command's PYTHONPATH and byte-code
    switch (a user has neither)."""
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("PYTHONPATH", "PYTHONDONTWRITEBYTECODE")}
    environment.update(changes)
    return environment


def warnings_in(log):
    return [line for line in log.splitlines() if re.search(r"warn|deprecat", line, re.I)]


@pytest.fixture(scope="module")
def stacks(tmp_path_factory):
    """(the source archive Debian's setuptools made and its log, the numpy 2
    environment's python and the log of its build)."""
    if not glob.glob(os.path.join(WHEELS, "numpy-2*.whl")):
        pytest.skip(f"no numpy 2 wheels in {os.path.abspath(WHEELS)} (CI puts shared/wheels "
                    f"beside the repository; QUELMAR_WHEELS names another folder)")
    folder = tmp_path_factory.mktemp("stacks")
    # Debian's route: its setuptools and pybind11, no isolation (its
    # pybind11 is older than the isolated build asks for).
    made = subprocess.run(
        ["/usr/bin/python3", "-P", "-m", "build", "--no-isolation", "--skip-dependency-check",
         "--sdist", "--outdir", str(folder), ROOT],
        capture_output=True, text=True, timeout=300, env=user_environment())
    assert made.returncode == 0, made.stdout + made.stderr
    archive = glob.glob(str(folder / "quelmar-*.tar.gz"))[0]
    # Today's route: a fresh environment of the wheels, the package built
    # from the archive in pip's isolated build environment.
    venv = folder / "numpy2"
    subprocess.run(["/usr/bin/python3", "-m", "venv", str(venv)], check=True, timeout=120)
    python = str(venv / "bin" / "python")
    wheels = [path for name in ("numpy", "pybind11", "setuptools")
              for path in glob.glob(os.path.join(WHEELS, f"{name}-*.whl"))]
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", *wheels],
                   check=True, timeout=300, env=user_environment())
    built = subprocess.run(
        [python, "-m", "pip", "wheel", "-v", "--no-index", "--find-links", WHEELS, "--no-deps",
         "--wheel-dir", str(folder / "wheel"), archive],
        capture_output=True, text=True, timeout=600, env=user_environment())
    assert built.returncode == 0, built.stdout[-3000:] + built.stderr[-3000:]
    wheel = glob.glob(str(folder / "wheel" / "quelmar-*.whl"))[0]
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-index", "--no-deps", wheel],
                   check=True, timeout=300, env=user_environment())
    return archive, made.stdout + made.stderr, python, built.stdout + built.stderr, wheel


def test_both_setuptools_take_the_licence_without_a_warning(stacks):
    archive, made, _, built, wheel = stacks
    assert warnings_in(made) == [] and warnings_in(built) == []
    with tarfile.open(archive) as sdist:
        info = sdist.extractfile(next(n for n in sdist.getnames() if n.endswith("/PKG-INFO")))
        assert "License: BSD-3-Clause" in info.read().decode().splitlines()
    with zipfile.ZipFile(wheel) as built_wheel:
        metadata = built_wheel.read(next(n for n in built_wheel.namelist()
                                         if n.endswith(".dist-info/METADATA"))).decode()
    assert re.search(r"^License(-Expression)?: BSD-3-Clause$", metadata, re.M), metadata


def test_the_numpy2_build_passes_the_numpy_only_tests(stacks, quelmar_batch):
    python = stacks[2]
    where = subprocess.run([python, "-c", "import numpy, quelmar; print(numpy.__version__, "
                            "quelmar.__file__)"], capture_output=True, text=True,
                           env=user_environment(), cwd="/")
    version, location = where.stdout.split()
    assert version.startswith("2.") and location.startswith(os.path.dirname(python)[:-4])
    # pytest from Debian's packages, after the environment's own (numpy 2 first).
    with open(glob.glob(os.path.join(os.path.dirname(python), "..", "lib", "python3*",
                                     "site-packages"))[0] + "/debian-pytest.pth", "w") as pth:
        pth.write(DEBIAN_PACKAGES + "\n")
    tests = subprocess.run(
        [python, "-m", "pytest", "-q", "-p", "no:cacheprovider", "tests/python/test_transform.py",
         "tests/python/test_numpy_only.py"],
        capture_output=True, text=True, timeout=300, cwd=ROOT,
        env=user_environment(PYTEST_DISABLE_PLUGIN_AUTOLOAD="1", QUELMAR_BATCH=quelmar_batch))
    assert tests.returncode == 0, tests.stdout[-3000:] + tests.stderr[-3000:]
    assert re.search(r"\b\d+ passed", tests.stdout) and "skipped" not in tests.stdout


def test_both_stacks_give_the_same_bits(stacks):
    numpy2 = subprocess.run([stacks[2], "-c", DIGEST], capture_output=True, text=True,
                            env=user_environment(), cwd="/", check=True).stdout.split()
    debian = subprocess.run([sys.executable, "-c", DIGEST], capture_output=True, text=True,
                            check=True).stdout.split()
    assert numpy2[0] == "2" and debian[0] == "1" and numpy2[1] == debian[1]


def test_a_module_built_for_numpy_1_refuses_numpy_2_in_one_line(stacks):
    # The CMake build here, with Debian's pybind11 2.10.3, as the .deb has it.
    pybind11 = subprocess.run(["/usr/bin/python3", "-c", "import pybind11; "
                               "print(*pybind11.version_info[:2])"],
                              capture_output=True, text=True, check=True).stdout.split()
    if tuple(map(int, pybind11)) >= (2, 12):
        pytest.skip(f"the CMake build's pybind11 {'.'.join(pybind11)} supports numpy 2")
    refused = subprocess.run(
        [stacks[2], "-c", "import quelmar; quelmar.format_texts([1.5])"], capture_output=True,
        text=True, env=user_environment(PYTHONPATH=CMAKE_PACKAGE), cwd="/")
    assert refused.returncode == 1, refused.stdout + refused.stderr
    assert re.fullmatch(
        r"ImportError: quelmar\._core was built with pybind11 2\.\d+\.\d+ for numpy 1, and this "
        r"Python has numpy 2\.\d+\.\d+: use numpy 1 \(Debian's python3-numpy\), or build quelmar "
        r"with pybind11 2\.12 or later \(.*\)", refused.stderr.splitlines()[-1])
