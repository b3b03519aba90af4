"""The window through AT-SPI, as a screen reader sees it: the status and time values are
readable and change, Record's press action starts a recording and stops it again, and no
control in the tree is hidden or unnamed. Prints what failed; exit status 1 on a failure."""
import sys
import time

import pyatspi

INTERACTIVE = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
               pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_SPIN_BUTTON}
failures = []


def wait_for(condition, seconds=15.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.name.lower().startswith("tarnwick"):
            return app
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for child in node:
        yield from walk(child, depth + 1)


def named(app, prefix):
    for node in walk(app):
        if node.name.startswith(prefix):
            return node
    return None


# The program sets up the sound first; on a loaded machine that takes a while.
app = wait_for(find_app, 40.0)
if app is None:
    print("FAIL: Tarnwick is not on the accessibility bus")
    sys.exit(1)

status = wait_for(lambda: named(app, "Status: "))
time_label = named(app, "Time: ")
if status is None or time_label is None:
    print("FAIL: the status and time values are not readable")
    sys.exit(1)
if status.name != "Status: Ready!" or time_label.name != "Time: 00:00:00":
    failures.append(f"idle values read {status.name!r}, {time_label.name!r}")

for node in walk(app):
    states = node.getState()
    if not states.contains(pyatspi.STATE_VISIBLE):
        failures.append(f"{node.getRoleName()} {node.name!r} is hidden but in the tree")
    if node.getRole() in INTERACTIVE and not node.name.strip():
        failures.append(f"a {node.getRoleName()} has no name")

record = named(app, "Record")
if record is None:
    failures.append("no Record button")
else:
    action = record.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names and "press" not in names:
        failures.append(f"Record offers {names}, not Press")
    else:
        action.doAction(names.index("Press") if "Press" in names else names.index("press"))
        if not wait_for(lambda: named(app, "Status: ").name == "Status: Recording"):
            failures.append(f"Record's press did not start a recording: {named(app, 'Status: ').name!r}")
        if not wait_for(lambda: named(app, "Time: ").name not in ("Time: 00:00:00",)):
            failures.append("the time value does not change while recording")
        stop = named(app, "Stop recording")
        if stop is None:
            failures.append("Record is not named Stop recording while recording")
        else:
            stop_action = stop.queryAction()
            stop_names = [stop_action.getName(i) for i in range(stop_action.nActions)]
            stop_action.doAction(stop_names.index(names[0]) if names[0] in stop_names else 0)
            if not wait_for(lambda: named(app, "Status: ").name == "Status: Ready!"):
                failures.append("pressing Stop recording did not stop")

for failure in failures:
    print("FAIL:", failure)
print("checked", sum(1 for _ in walk(app)), "accessible nodes")
sys.exit(1 if failures else 0)
