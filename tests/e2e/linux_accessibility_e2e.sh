#!/usr/bin/env bash
# The real program's accessibility tree, as a screen reader reads it over
# AT-SPI on a real X server: every field named after its quantity and
# labelled by its label, the "+/-" labels saying whose uncertainty they are,
# result fields read-only and not editable, input fields editable.
#
# Usage: linux_accessibility_e2e.sh QUELMAR_BINARY
# Needs xvfb-run, dbus-launch (dbus-x11), at-spi2-core and python3-pyatspi.
set -euo pipefail
binary=$1
source "$(dirname "$0")/x11_window.sh"
inside_xvfb 120 800x600x24 "$0" "$@"

eval "$(dbus-launch --sh-syntax)"
trap 'kill "$DBUS_SESSION_BUS_PID" 2>/dev/null || true' EXIT
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
"$binary" &
pid=$!
wait_for_quelmar_window "$pid" 300

status=0
/usr/bin/python3 - <<'PY' || status=$?
import sys
import time

import pyatspi

INPUTS = ["u'", "g'", "r'", "i'"] + [f"uncertainty of {b}" for b in ["u'", "g'", "r'", "i'"]]
QUANTITIES = ["U", "B", "V", "Rc", "Ic", "U-B", "B-V", "V-Rc", "Rc-Ic"]
RESULTS = QUANTITIES + [f"uncertainty of {q}" for q in QUANTITIES]


def dialog():
    for _ in range(50):
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "quelmar":
                for child in app:
                    if child is not None and child.getRoleName() == "dialog":
                        return child
        time.sleep(0.1)
    sys.exit("no Quelmar dialog in the accessibility tree")


def states(node):
    return {pyatspi.stateToString(s) for s in node.getState().getStates()}


def labelled_by(node):
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(k).name for k in range(relation.getNTargets())]
    return []


fields = {}
plus_minus = []
for node in dialog():
    if node.getRoleName() == "text":
        fields[node.name] = node
    elif node.getRoleName() == "label" and node.name.startswith("plus or minus: "):
        plus_minus.append(node.name)
failures = []
for name in INPUTS + RESULTS:
    node = fields.get(name)
    if node is None:
        failures.append(f"no field named {name!r}")
        continue
    result = name in RESULTS
    if ("editable" in states(node)) == result or ("read only" in states(node)) != result:
        failures.append(f"{name!r}: states {sorted(states(node))}")
    if len(labelled_by(node)) != 1:
        failures.append(f"{name!r}: labelled by {labelled_by(node)}")
expected = sorted(f"plus or minus: uncertainty of {q}" for q in ["u'", "g'", "r'", "i'"] + QUANTITIES)
if sorted(plus_minus) != expected:
    failures.append(f"+/- labels: {sorted(plus_minus)}")
for failure in failures:
    print("FAILED:", failure)
print(f"accessibility: {len(INPUTS) + len(RESULTS)} fields and {len(plus_minus)} +/- labels checked")
sys.exit(1 if failures else 0)
PY
kill "$pid" 2>/dev/null || true
exit "$status"
