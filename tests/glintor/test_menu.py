#!/usr/bin/python3
"""A GTK 3 window with an open menu, for the cursor-kind tests.

The window holds a menu bar with a "File" menu and, below it, a text entry that the
open menu covers. The menu's items are "Open", described "Opens a file", "Save",
described "Saves the file", and "Quit", without a description. The menu is opened at
once; once it shows, one JSON line gives the screen rectangle of each item and of
the entry, then the program runs until it is killed or its standard input closes.

Arguments (optional): the window's x and y."""

import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402
from stdin_watch import quit_when_stdin_closes  # noqa: E402

WINDOW_X = int(sys.argv[1]) if len(sys.argv) > 1 else 100
WINDOW_Y = int(sys.argv[2]) if len(sys.argv) > 2 else 80

window = Gtk.Window(title="glintor menu window")
window.set_decorated(False)
window.set_default_size(320, 240)
window.move(WINDOW_X, WINDOW_Y)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
window.add(box)
bar = Gtk.MenuBar()
file_item = Gtk.MenuItem(label="File")
menu = Gtk.Menu()
items = {}
for name, label, description in [("open", "Open", "Opens a file"), ("save", "Save", "Saves the file"),
                                 ("quit", "Quit", None)]:
    item = Gtk.MenuItem(label=label)
    if description is not None:
        item.get_accessible().set_description(description)
    menu.append(item)
    items[name] = item
file_item.set_submenu(menu)
bar.append(file_item)
box.pack_start(bar, False, False, 0)
entry = Gtk.Entry()
entry.set_size_request(-1, 120)
box.pack_start(entry, False, False, 0)


def screen_rect(widget):
    origin = widget.get_window().get_origin()
    allocation = widget.get_allocation()
    return {"x": origin.x + allocation.x, "y": origin.y + allocation.y,
            "width": allocation.width, "height": allocation.height}


def report():
    rectangles = {name: screen_rect(item) for name, item in items.items()}
    rectangles["entry"] = screen_rect(entry)
    print(json.dumps(rectangles), flush=True)
    return False


def without_standard_error(call):
    saved = os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 2)
    try:
        call()
    finally:
        os.dup2(saved, 2)
        os.close(saved)
        os.close(null)


def open_menu():
    # Opened without a pointer event, the menu makes GTK warn that it has no
    # trigger event; that warning is no fault here.
    without_standard_error(lambda: menu.popup_at_widget(file_item, 7, 1, None))  # below the bar's item
    GLib.timeout_add(300, report)
    return False


window.connect("destroy", Gtk.main_quit)
window.show_all()
window.connect("map-event", lambda *_: GLib.timeout_add(200, open_menu) and False)
quit_when_stdin_closes(Gtk.main_quit)
Gtk.main()
