"""The package's type hints, checked by Debian's mypy --strict: a script
that makes every documented call passes, and calls the hints refuse are
each an error."""

import os
import re
import subprocess
import sys

import quelmar

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(quelmar.__file__)))
TYPING = os.path.join(os.path.dirname(os.path.abspath(__file__)), "typing")


def mypy(script):
    return subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--no-incremental", "--cache-dir", os.devnull,
         "--no-error-summary", os.path.join(TYPING, script)],
        capture_output=True, text=True, timeout=300, env=dict(os.environ, MYPYPATH=PACKAGE))


def test_every_documented_call_type_checks():
    checked = mypy("every_documented_call.py")
    assert checked.returncode == 0 and checked.stdout == "", checked.stdout + checked.stderr


def test_calls_the_hints_refuse_are_errors():
    with open(os.path.join(TYPING, "wrong_calls.py")) as script:
        wrong = {n for n, line in enumerate(script, 1) if line.rstrip().endswith("# wrong")}
    checked = mypy("wrong_calls.py")
    assert checked.returncode == 1, checked.stdout + checked.stderr
    found = {int(n) for n in re.findall(r"^[^:\n]*wrong_calls\.py:(\d+): error:", checked.stdout,
                                        re.M)}
    assert wrong and found == wrong, checked.stdout
