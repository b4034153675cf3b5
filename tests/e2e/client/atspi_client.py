#!/usr/bin/python3
"""An AT-SPI2 client of the native Form1 in a process of its own, as a screen reader is: it finds
the frame "Form1" under the accessibility registry's desktop and prints what it sees as
"key = value" lines, which the end-to-end test compares with the window it drives.

  tree            the application, the frame, its children and calls with wrong arguments
  hit X Y ...     GetAccessibleAtPoint on the frame, and the first child in order whose
                  extents contain the point (the walk a screen reader's mouse review does)
  hit-window X Y ...  the same in the window's coordinates
  press I ...     DoAction on the frame's child I, its state straight after, and its events
  watch COUNT     prints "ready", then waits for COUNT pressed-state events and prints them
  keys COUNT      prints "ready", then waits for COUNT key events passed on by the registry
  keep            prints "ready", keeps the frame until the program is gone, then calls it once
  enable          turns the desktop's accessibility status on (org.a11y.Status IsEnabled)
  launcher        whether the accessibility bus launcher runs on the session bus
  connections PID the number of connections process PID has on the accessibility bus
  errors PID      raw calls with wrong arguments, paths and interfaces to process PID's objects
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import pyatspi  # noqa: E402


def line(key, value):
    print(f"{key} = {value}", flush=True)


def error(e):
    message = e.message if isinstance(e, GLib.Error) else str(e)
    return "error " + (message or type(e).__name__)


def attempt(call):
    """The call's result, or "error ..." when it raises."""
    try:
        return call()
    except Exception as e:  # pylint: disable=broad-except
        return error(e)


def states(accessible):
    names = [pyatspi.stateToString(s) for s in accessible.getState().getStates()]
    return " ".join(sorted(names))


def extents(accessible, coords):
    e = accessible.queryComponent().getExtents(coords)
    return f"{e.x} {e.y} {e.width} {e.height}"


def pump(done, seconds):
    """Delivers events until done() holds or the time is up."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while not done() and time.monotonic() < deadline:
        while context.iteration(False):
            pass
        time.sleep(0.01)


def find_frame(seconds=20):
    deadline = time.monotonic() + seconds
    while True:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                for frame in app or []:
                    if frame and frame.name == "Form1" and frame.getRoleName() == "frame":
                        return desktop, app, frame
            except Exception:  # pylint: disable=broad-except
                pass  # an application going away while it is read
        if time.monotonic() >= deadline:
            return None
        time.sleep(0.1)


def tree(desktop, app, frame):
    line("app.name", app.name)
    line("app.role", app.getRoleName())
    parent = app.parent
    line("app.parent", f"{parent.getRoleName()} {parent.name}" if parent else "none")
    line("app.parent.isdesktop", parent == desktop)
    line("app.toolkit", app.get_toolkit_name())
    line("frame.role", frame.getRoleName())
    line("frame.states", states(frame))
    line("frame.extents", extents(frame, pyatspi.DESKTOP_COORDS))
    line("frame.window", extents(frame, pyatspi.WINDOW_COORDS))
    line("frame.parent", frame.parent.name)
    line("frame.application", frame.getApplication().name)
    line("frame.index", frame.getIndexInParent())
    line("count", frame.childCount)
    for i in range(frame.childCount):
        child = frame.getChildAtIndex(i)
        key = str(i)
        line(key + ".name", child.name)
        line(key + ".role", child.getRoleName())
        line(key + ".states", states(child))
        action = child.queryAction()
        names = [action.getName(n) for n in range(action.nActions)]
        line(key + ".actions", " ".join(names))
        line(key + ".action.localized", action.getLocalizedName(0))
        line(key + ".extents", extents(child, pyatspi.DESKTOP_COORDS))
        line(key + ".window", extents(child, pyatspi.WINDOW_COORDS))
        line(key + ".parent", child.parent.name)
        line(key + ".index", child.getIndexInParent())
        line(key + ".childcount", child.childCount)
        line(key + ".action1", attempt(lambda: action.doAction(1)))
    line("children", ", ".join(child.name for child in frame))


def name_or_none(accessible):
    return accessible.name if accessible else "none"


def hit(frame, numbers, coords=pyatspi.DESKTOP_COORDS):
    component = frame.queryComponent()
    for x, y in zip(numbers[0::2], numbers[1::2]):
        at = f"{x} {y}"
        line("hit " + at,
             attempt(lambda: name_or_none(
                 component.getAccessibleAtPoint(x, y, coords))))
        walked = next((child for child in frame
                       if child.queryComponent().contains(x, y, coords)), None)
        line("walk " + at, name_or_none(walked))


class Events:
    def __init__(self, kinds):
        self.seen = []
        self.kinds = kinds
        for kind in kinds:
            pyatspi.Registry.registerEventListener(self.on_event, kind)

    def on_event(self, event):
        self.seen.append(f"{event.source.name}:{event.type}:{event.detail1}")

    def since(self, start):
        return " ".join(self.seen[start:]) or "(none)"


def press(frame, numbers):
    events = Events(["object:state-changed:pressed"])
    for i in numbers:
        key = str(i)
        child = frame.getChildAtIndex(i)
        before = len(events.seen)
        line(key + ".press", attempt(lambda: child.queryAction().doAction(0)))
        line(key + ".states", states(child))
        pump(lambda: len(events.seen) > before, 5)
        pump(lambda: False, 0.2)  # room for an event too many
        line(key + ".events", events.since(before))


def watch(frame, count):
    events = Events(["object:state-changed:pressed", "object:state-changed:active",
                     "window:activate", "window:deactivate"])
    line("ready", "ok")
    pressed = lambda: [e for e in events.seen if ":object:state-changed:pressed:" in e]
    pump(lambda: len(pressed()) >= count, 20)
    pump(lambda: False, 0.2)
    line("events", " ".join(pressed()) or "(none)")
    line("window.events", " ".join(e for e in events.seen if e not in pressed()) or "(none)")
    for i in range(frame.childCount):
        line(f"{i}.states", states(frame.getChildAtIndex(i)))


def keys(count):
    seen = []

    def on_key(event):
        kind = "press" if event.type == pyatspi.KEY_PRESSED_EVENT else "release"
        seen.append(f"{kind}:{event.id}:{event.event_string}:{int(event.is_text)}")
        return False

    pyatspi.Registry.registerKeystrokeListener(
        on_key, mask=0, kind=(pyatspi.KEY_PRESSED_EVENT, pyatspi.KEY_RELEASED_EVENT),
        synchronous=True, preemptive=False)
    line("ready", "ok")
    pump(lambda: len(seen) >= count, 20)
    pump(lambda: False, 0.2)
    line("keys", " ".join(seen) or "(none)")


def keep(frame):
    line("ready", "ok")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            frame.get_name()  # uncached: asks the program
        except Exception as e:  # pylint: disable=broad-except
            line("after", error(e))
            return
        time.sleep(0.1)
    line("after", "still answering at 30 s")


def session_call(name, path, interface, method, args, auto_start=True):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    flags = Gio.DBusCallFlags.NONE if auto_start else Gio.DBusCallFlags.NO_AUTO_START
    return bus.call_sync(name, path, interface, method, args, None, flags, 5000, None)


def enable():
    session_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                 GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled",
                                        GLib.Variant("b", True))))
    line("enabled", "ok")


def launcher():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    owner = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                          "org.freedesktop.DBus", "NameHasOwner",
                          GLib.Variant("(s)", ("org.a11y.Bus",)), None,
                          Gio.DBusCallFlags.NONE, 5000, None)
    line("launcher", "running" if owner.unpack()[0] else "none")


def accessibility_bus():
    address = session_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                           auto_start=False).unpack()[0]
    return Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)


def names_of(bus, pid):
    """The unique names process pid has on the bus."""
    def daemon(method, args=None):
        return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                             "org.freedesktop.DBus", method, args, None,
                             Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]

    names = []
    for name in daemon("ListNames"):
        if not name.startswith(":"):
            continue
        try:
            if daemon("GetConnectionUnixProcessID", GLib.Variant("(s)", (name,))) == pid:
                names.append(name)
        except GLib.Error:
            pass  # gone since it was listed
    return names


def connections(pid):
    line("connections", len(names_of(accessibility_bus(), pid)))


def errors(pid):
    bus = accessibility_bus()
    names = names_of(bus, pid)
    if len(names) != 1:
        line("errors", f"the program has {len(names)} connections")
        return
    name = names[0]

    def call(path, interface, method, args, reply="((so))"):
        try:
            result = bus.call_sync(name, path, interface, method, args,
                                   GLib.VariantType(reply) if reply else None,
                                   Gio.DBusCallFlags.NONE, 5000, None)
            return "ok " + str(result.unpack()[0])
        except GLib.Error as e:
            return "error " + (Gio.DBusError.get_remote_error(e) or e.message)

    accessible = "org.a11y.atspi.Accessible"
    root = "/org/a11y/atspi/accessible/root"
    frame = call(root, accessible, "GetChildAtIndex", GLib.Variant("(i)", (0,)))
    frame_path = frame.split("'")[-2] if frame.startswith("ok") else "/none"
    button = call(frame_path, accessible, "GetChildAtIndex", GLib.Variant("(i)", (0,)))
    button_path = button.split("'")[-2] if button.startswith("ok") else "/none"
    cases = {
        "unknown.path": ("/org/a11y/atspi/accessible/nothing", accessible, "GetRole", None, "(u)"),
        "outside.path": ("/org/a11y/atspi/elsewhere", accessible, "GetRole", None, "(u)"),
        "child.past": (frame_path, accessible, "GetChildAtIndex", GLib.Variant("(i)", (2,))),
        "child.negative": (frame_path, accessible, "GetChildAtIndex",
                           GLib.Variant("(i)", (-1,))),
        "child.signature": (frame_path, accessible, "GetChildAtIndex",
                            GLib.Variant("(s)", ("0",))),
        "child.of.button": (button_path, accessible, "GetChildAtIndex",
                            GLib.Variant("(i)", (0,))),
        "extents.coords": (frame_path, "org.a11y.atspi.Component", "GetExtents",
                           GLib.Variant("(u)", (7,)), "((iiii))"),
        "action.index": (button_path, "org.a11y.atspi.Action", "DoAction",
                         GLib.Variant("(i)", (1,)), "(b)"),
        "action.on.frame": (frame_path, "org.a11y.atspi.Action", "DoAction",
                            GLib.Variant("(i)", (0,)), "(b)"),
        "unknown.method": (button_path, accessible, "Explode", None, None),
        "cache": ("/org/a11y/atspi/cache", "org.a11y.atspi.Cache", "GetItems", None,
                  "(a((so)(so)(so)iiassusau))"),
        # Past sd-bus's limit of 64 KiB on paths, which the bus daemon does not share.
        "long.path": ("/org/a11y/atspi/accessible/" + "a" * 70000, accessible, "GetRole", None,
                      "(u)"),
        "longer.path": ("/" + "/".join(["b" * 999] * 200), accessible, "GetRole", None, "(u)"),
        "state.after": (button_path, accessible, "GetState", None, "(au)"),
    }
    for key, (path, interface, method, args, *reply) in cases.items():
        line("error." + key, call(path, interface, method, args, *reply))


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    command, numbers = argv[1], [int(a) for a in argv[2:]]
    if command == "enable":
        enable()
        return 0
    if command == "launcher":
        launcher()
        return 0
    if command == "connections" and numbers:
        connections(numbers[0])
        return 0
    if command == "errors" and numbers:
        errors(numbers[0])
        return 0
    if command == "keys" and numbers:
        keys(numbers[0])
        return 0

    found = find_frame()
    if not found:
        line("object", "no frame named Form1 under the desktop")
        return 1
    desktop, app, frame = found
    line("object", "ok")
    if command == "tree":
        tree(desktop, app, frame)
    elif command == "hit":
        hit(frame, numbers)
    elif command == "hit-window":
        hit(frame, numbers, pyatspi.WINDOW_COORDS)
    elif command == "press":
        press(frame, numbers)
    elif command == "watch" and numbers:
        watch(frame, numbers[0])
    elif command == "keep":
        keep(frame)
    else:
        line("command", "unknown: " + command)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
