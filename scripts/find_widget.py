#!/usr/bin/python3
"""Prints where a widget of a running program is, as "X Y" (its centre in screen pixels), found by
role and name on the accessibility bus (AT-SPI); scripts/screenshots.sh clicks there with xdotool.
usage: find_widget.py [--app NAME] [--scale S] [--timeout SECONDS] ROLES NAME
ROLES is one AT-SPI role name such as "push button", or several separated by "|" ("table cell|tree
item"). Exits 1 when no showing widget of such a role and that name appeared in time."""
import argparse
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Enough for a window full of widgets; a large table would otherwise make a pass take seconds.
MAX_NODES = 5000


def showing(node):
    states = node.get_state_set()
    return states.contains(Atspi.StateType.SHOWING) and states.contains(Atspi.StateType.VISIBLE)


def find(app_name, roles, name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name() != app_name:
            continue
        stack, seen = [app], 0
        while stack and seen < MAX_NODES:
            node = stack.pop()
            seen += 1
            try:
                if node.get_name() == name and node.get_role_name() in roles and showing(node):
                    box = node.get_extents(Atspi.CoordType.SCREEN)
                    if box.width > 0 and box.height > 0:
                        return box
                count = node.get_child_count()
            except GLib.Error:
                continue  # the widget went away while we looked
            stack.extend(c for c in (node.get_child_at_index(k) for k in reversed(range(count))) if c)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default="Varnelo")
    # Qt gives positions in device-independent pixels; QT_SCALE_FACTOR turns them into screen ones.
    parser.add_argument("--scale", type=float, default=1.0)
    parser.add_argument("--timeout", type=float, default=10.0)
    parser.add_argument("roles")
    parser.add_argument("name")
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout
    while True:
        box = find(args.app, args.roles.split("|"), args.name)
        if box is not None:
            x = (box.x + box.width / 2) * args.scale
            y = (box.y + box.height / 2) * args.scale
            print("%d %d" % (round(x), round(y)))
            return 0
        if time.monotonic() >= deadline:
            print("no showing %s named %r in %s" % (args.roles, args.name, args.app), file=sys.stderr)
            return 1
        time.sleep(0.3)


if __name__ == "__main__":
    sys.exit(main())
