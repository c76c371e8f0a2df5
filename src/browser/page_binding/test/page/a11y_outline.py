#!/usr/bin/python3
# Prints how assistive technology reads named elements of a program's web page: their accessible
# role and the roles of the items they hold, read over AT-SPI from the accessibility bus the
# environment names, as a screen reader reads them.
#
# Usage: a11y_outline.py --pid PID [--timeout S] [--states] NAME...
# For each NAME, one line "NAME: OUTLINE", or "NAME: not found" once the deadline passed. OUTLINE
# is the element's role, then in brackets its children's outlines, comma-separated. Below an item
# (a tree item or a list item) only the children that are, or hold, items are shown: the text and
# pictures an item shows are its contents, not part of the tree's shape. Example:
#   Channels: tree[tree item[panel[tree item,tree item[panel[tree item]]]]]
# With --states, each line is instead "NAME: ROLE" followed by what a screen reader announces
# about how the element speaks: "live=<politeness>" when it is a live region, "modal" when it is
# a modal dialog. Example:  Information: landmark live=polite
# With --focused (and no NAME), one line "focused: ROLE|NAME|DIALOG" for the object that has the
# keyboard focus, DIALOG "<name>" of the dialog around it (empty outside one), or "focused: none"
# when no object of the program has it.
# Exit status 0 when every name was found, 1 when one was not, 2 when the bus did not answer.
import argparse
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi  # noqa: E402

ITEMS = ('tree item', 'list item')
# Bounds on what is walked: a page a hostile server fills stays a bounded walk.
MAX_DEPTH = 60
MAX_NODES = 20000


def role(node):
    try:
        return node.get_role_name()
    except Exception:  # an object gone while it was read
        return '?'


def children(node):
    try:
        count = min(node.get_child_count(), 2000)
    except Exception:
        return []
    out = []
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            child = None
        if child is not None:
            out.append(child)
    return out


def holds_item(node, depth=0):
    if depth > MAX_DEPTH:
        return False
    return any(role(c) in ITEMS or holds_item(c, depth + 1) for c in children(node))


def outline(node, depth=0):
    r = role(node)
    if depth > MAX_DEPTH:
        return r + '[...]'
    kids = children(node)
    if r in ITEMS:
        kids = [c for c in kids if role(c) in ITEMS or holds_item(c, depth + 1)]
    if not kids:
        return r + '[]'
    return r + '[' + ','.join(outline(c, depth + 1) for c in kids) + ']'


def shape(node, depth=0):
    """The upper levels below `node`, for a report of what was searched."""
    kids = children(node)
    if depth >= 7 or not kids:
        return role(node) + ('[%d]' % len(kids) if kids else '')
    return role(node) + '[' + ','.join(shape(c, depth + 1) for c in kids[:8]) + ']'


def states(node):
    words = [role(node)]
    try:
        live = (node.get_attributes() or {}).get('live')
        if live:
            words.append('live=' + live)
        if node.get_state_set().contains(Atspi.StateType.MODAL):
            words.append('modal')
    except Exception:
        words.append('?')
    return ' '.join(words)


def our_apps(pid):
    desktop = Atspi.get_desktop(0)
    apps = []
    for app in children(desktop):
        try:
            if app.get_process_id() == pid:
                apps.append(app)
        except Exception:
            pass
    return apps


def find_named(apps, names):
    """The first accessible of each name, searched breadth first below our applications."""
    found = {}
    queue = list(apps)
    seen = 0
    while queue and len(found) < len(names) and seen < MAX_NODES:
        node = queue.pop(0)
        seen += 1
        try:
            name = node.get_name()
        except Exception:
            name = None
        if name in names and name not in found:
            found[name] = node
        queue.extend(children(node))
    return found


def focused(apps):
    """The object with the keyboard focus and the dialog around it, searched below our applications."""
    queue = [(app, '') for app in apps]
    seen = 0
    # The window, its scroll pane and the page have the focus state too: the deepest one is the
    # element that has it.
    found = 'none'
    while queue and seen < MAX_NODES:
        node, dialog = queue.pop(0)
        seen += 1
        try:
            here = node.get_state_set().contains(Atspi.StateType.FOCUSED)
            name = node.get_name() or ''
        except Exception:
            continue
        if role(node) == 'dialog':
            dialog = '<' + name + '>'
        if here and role(node) not in ('application', 'frame', 'document web', 'filler', 'scroll pane'):
            found = '%s|%s|%s' % (role(node), name, dialog)
        queue.extend((c, dialog) for c in children(node))
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--pid', type=int, required=True)
    parser.add_argument('--timeout', type=float, default=30.0)
    parser.add_argument('--states', action='store_true')
    parser.add_argument('--focused', action='store_true')
    parser.add_argument('names', nargs='*')
    args = parser.parse_args()
    try:
        Atspi.init()
        Atspi.set_timeout(5000, 10000)
    except Exception as error:
        print('no accessibility bus: %s' % error)
        return 2
    if args.focused:
        print('focused: ' + focused(our_apps(args.pid)))
        sys.stdout.flush()
        return 0
    deadline = time.monotonic() + args.timeout
    found = {}
    while True:
        found = find_named(our_apps(args.pid), set(args.names))
        if len(found) == len(args.names) or time.monotonic() > deadline:
            break
        time.sleep(0.2)
    for name in args.names:
        if name not in found:
            print('%s: not found' % name)
        else:
            print('%s: %s' % (name, states(found[name]) if args.states else outline(found[name])))
    if len(found) < len(args.names):
        apps = our_apps(args.pid)
        print('searched: %d application(s) of process %d' % (len(apps), args.pid))
        for app in apps:
            print('  ' + shape(app))
    sys.stdout.flush()
    return 0 if len(found) == len(args.names) else 1


if __name__ == '__main__':
    sys.exit(main())
