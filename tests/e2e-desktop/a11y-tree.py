#!/usr/bin/python3
# Prints, as one JSON document, the accessibility tree of one application as a screen reader reads
# it over AT-SPI: every node with its role, name, attributes, states and depth. It runs on the
# session bus named by DBUS_SESSION_BUS_ADDRESS, which must be the bus the application uses.
#
#   a11y-tree.py APPLICATION-NAME
#
# The application is found by the name AT-SPI gives it (its executable's name). Exit status 2 when
# it is not registered (yet): the caller retries.
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_NODES = 20000
STATES = {
    Atspi.StateType.FOCUSABLE: "focusable",
    Atspi.StateType.FOCUSED: "focused",
    Atspi.StateType.SHOWING: "showing",
    Atspi.StateType.VISIBLE: "visible",
    Atspi.StateType.ENABLED: "enabled",
    Atspi.StateType.SENSITIVE: "sensitive",
    Atspi.StateType.CHECKED: "checked",
    Atspi.StateType.PRESSED: "pressed",
    Atspi.StateType.SELECTED: "selected",
    Atspi.StateType.EXPANDED: "expanded",
}


def attributes(node):
    try:
        found = node.get_attributes() or {}
    except Exception:
        return {}
    # The bindings give a dictionary on newer versions and "name:value" strings on older ones.
    if isinstance(found, dict):
        return dict(found)
    return dict(item.split(":", 1) for item in found if ":" in item)


def states(node):
    try:
        state_set = node.get_state_set()
    except Exception:
        return []
    return [word for state, word in STATES.items() if state_set.contains(state)]


def text(node):
    try:
        iface = node.get_text_iface()
        if iface is None:
            return ""
        count = Atspi.Text.get_character_count(iface)
        # Children that are objects of their own stand in the text as U+FFFC; they are read there.
        return Atspi.Text.get_text(iface, 0, min(count, 400)).replace("\ufffc", "")
    except Exception:
        return ""


def walk(node, depth, out):
    if len(out) >= MAX_NODES:
        return
    try:
        role = node.get_role_name()
        name = node.get_name() or ""
        count = node.get_child_count()
    except Exception:
        return
    try:
        description = node.get_description() or ""
    except Exception:
        description = ""
    out.append(
        {
            "depth": depth,
            "role": role,
            "name": name,
            "description": description,
            "attributes": attributes(node),
            "states": states(node),
            "text": text(node),
        }
    )
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:
            continue
        if child is not None:
            walk(child, depth + 1, out)


def main():
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and (app.get_name() or "") == wanted:
            out = []
            walk(app, 0, out)
            json.dump(out, sys.stdout, ensure_ascii=False)
            return 0
    names = [(desktop.get_child_at_index(i).get_name() or "") for i in range(desktop.get_child_count())]
    print(json.dumps({"missing": wanted, "applications": names}), file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
