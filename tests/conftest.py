"""Locations of the programs built beside the tests (quelmar-batch, the
catalogue generator), from the environment
that the test command (ctest) sets."""

import os
import shutil

import pytest


def _program(variable, name):
    path = os.environ.get(variable) or shutil.which(name)
    if not path:
        pytest.fail(f"{variable} is not set and {name} is not on PATH")
    return os.path.abspath(path)


@pytest.fixture(scope="session")
def quelmar_batch():
    return _program("QUELMAR_BATCH", "quelmar-batch")


@pytest.fixture(scope="session")
def make_catalogue():
    return _program("QUELMAR_MAKE_CATALOGUE", "make_catalogue")


@pytest.fixture(scope="session")
def quelmar_samp():
    return _program("QUELMAR_SAMP", "quelmar-samp")
