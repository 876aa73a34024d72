#!/usr/bin/python3
"""A GTK 4 window for the cursor-kind tests.

It holds a text entry, a button, a check box and a label described "Close". GTK 4
cannot place its own window, so the window is moved with xdotool once it shows.
Then one JSON line gives the screen rectangle of every widget, and the program runs
until it is killed or its standard input closes.

Arguments (optional): the window's x and y."""

import json
import subprocess
import sys

import gi

gi.require_version("Gtk", "4.0")
gi.require_version("GdkX11", "4.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402
from stdin_watch import quit_when_stdin_closes  # noqa: E402

WINDOW_X = int(sys.argv[1]) if len(sys.argv) > 1 else 100
WINDOW_Y = int(sys.argv[2]) if len(sys.argv) > 2 else 80

Gtk.init()
window = Gtk.Window(title="glintor GTK 4 window")
window.set_decorated(False)
window.set_default_size(320, 240)
fixed = Gtk.Fixed()
window.set_child(fixed)
widgets = {}


def place(name, widget, x, y, width, height):
    widget.set_size_request(width, height)
    fixed.put(widget, x, y)
    widgets[name] = widget


place("entry", Gtk.Entry(), 20, 20, 200, 40)
place("button", Gtk.Button(label="Press"), 20, 80, 200, 40)
place("checkbox", Gtk.CheckButton(label="Tick"), 20, 140, 200, 30)
close_label = Gtk.Label(label="x")
close_label.update_property([Gtk.AccessibleProperty.DESCRIPTION], ["Close"])
place("closeLabel", close_label, 20, 190, 200, 30)


def report():
    xid = GdkX11.X11Surface.get_xid(window.get_surface())
    subprocess.run(["xdotool", "windowmove", "--sync", str(xid), str(WINDOW_X), str(WINDOW_Y)], check=True)
    rectangles = {}
    for name, widget in widgets.items():
        _, bounds = widget.compute_bounds(window)
        rectangles[name] = {"x": WINDOW_X + bounds.get_x(), "y": WINDOW_Y + bounds.get_y(),
                            "width": bounds.get_width(), "height": bounds.get_height()}
    print(json.dumps(rectangles), flush=True)
    return False


loop = GLib.MainLoop()
window.connect("close-request", lambda *_: loop.quit() or False)
window.present()
GLib.timeout_add(300, report)
quit_when_stdin_closes(loop.quit)
loop.run()
